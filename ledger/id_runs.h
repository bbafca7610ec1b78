#pragma once

#include <QtGlobal>

#include <vector>

namespace ledger {

// A list of IDs by place, held as runs of consecutive IDs. A ledger's IDs
// are nearly all consecutive (SQLite numbers them one after the other, and
// only deletions leave holes), so a million IDs take a few runs instead of
// eight megabytes. Lookup by place is a binary search over the runs.
class IdRuns {
public:
    size_t size() const { return m_runs.empty() ? 0 : m_runs.back().end; }
    bool empty() const { return m_runs.empty(); }
    size_t runs() const { return m_runs.size(); }

    qint64 at(size_t place) const;
    qint64 front() const { return m_runs.front().first; }
    qint64 back() const;

    void push_back(qint64 id);
    // The count IDs from first on, one after the other.
    void pushRange(qint64 first, size_t count);
    void append(const IdRuns &more);
    void prepend(const IdRuns &more);
    void erase(size_t place);
    void clear() { m_runs.clear(); }
    void swap(IdRuns &other) noexcept { m_runs.swap(other.m_runs); }

    // Of a list in ascending order: the first place whose ID is at least
    // (lowerBound) or more than (upperBound) id.
    size_t lowerBound(qint64 id) const;
    size_t upperBound(qint64 id) const;
    // Keeps the places before `place` / from `place` on.
    void keepFront(size_t place);
    void dropFront(size_t place);

    std::vector<qint64> toVector() const;

private:
    struct Run {
        qint64 first;   // the run's first ID
        size_t end;     // the place after its last ID
    };
    size_t startOf(size_t run) const { return run == 0 ? 0 : m_runs[run - 1].end; }
    size_t runAt(size_t place) const;
    void shiftEnds(size_t fromRun, qint64 by);

    std::vector<Run> m_runs;
};

} // namespace ledger
