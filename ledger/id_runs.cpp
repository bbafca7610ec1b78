/*
 * Finds, adds and removes IDs by working on whole runs. Each run stores its first ID and the place
 * after its last, so it starts where the run before ends: 5, 6, 7, 10, 11 is held as {5, 3}, {10,
 * 5}. A change of one run's length therefore shifts the ends of the runs after it. at() and
 * erase() need a place below size(), and back() a list that is not empty.
 */
#include "ledger/id_runs.h"

#include <algorithm>
#include <limits>

namespace ledger {

// The first run whose end is past place: in the example place 3 is not below end 3, so it falls in
// the second run and at(3) is 10. A place from size() on gives runs(), which is no run's index.
size_t IdRuns::runAt(size_t place) const
{
    const auto it = std::upper_bound(m_runs.begin(), m_runs.end(), place,
                                     [](size_t p, const Run &r) { return p < r.end; });
    return size_t(it - m_runs.begin());
}

qint64 IdRuns::at(size_t place) const
{
    const size_t run = runAt(place);
    return m_runs[run].first + qint64(place - startOf(run));
}

qint64 IdRuns::back() const
{
    const Run &last = m_runs.back();
    return last.first + qint64(last.end - startOf(m_runs.size() - 1)) - 1;
}

void IdRuns::push_back(qint64 id)
{
    if (!m_runs.empty() && id == back() + 1)
        ++m_runs.back().end;
    else
        m_runs.push_back({id, size() + 1});
}

void IdRuns::pushRange(qint64 first, size_t count)
{
    if (count == 0)
        return;
    if (!m_runs.empty() && first == back() + 1)
        m_runs.back().end += count;
    else
        m_runs.push_back({first, size() + count});
}

void IdRuns::append(const IdRuns &more)
{
    // Taken before anything is added, as size() then grows. Appending 7, 8, 20 to 5, 6 extends the
    // last run and gives {5, 4}, {20, 5}.
    const size_t base = size();
    for (size_t i = 0; i < more.m_runs.size(); ++i) {
        const Run &r = more.m_runs[i];
        if (i == 0 && !m_runs.empty() && r.first == back() + 1)
            m_runs.back().end = base + r.end;
        else
            m_runs.push_back({r.first, base + r.end});
    }
}

void IdRuns::prepend(const IdRuns &more)
{
    if (more.empty())
        return;
    IdRuns joined = more;
    joined.append(*this);
    swap(joined);
}

void IdRuns::shiftEnds(size_t fromRun, qint64 by)
{
    for (size_t i = fromRun; i < m_runs.size(); ++i)
        m_runs[i].end = size_t(qint64(m_runs[i].end) + by);
}

void IdRuns::erase(size_t place)
{
    const size_t run = runAt(place);
    Run &r = m_runs[run];
    const size_t start = startOf(run);
    const size_t length = r.end - start;
    const size_t offset = place - start;
    if (length == 1) {
        m_runs.erase(m_runs.begin() + qsizetype(run));
        shiftEnds(run, -1);
        // Its neighbours may now follow on from each other.
        if (run > 0 && run < m_runs.size()
            && m_runs[run].first == m_runs[run - 1].first + qint64(m_runs[run - 1].end - startOf(run - 1))) {
            m_runs[run - 1].end = m_runs[run].end;
            m_runs.erase(m_runs.begin() + qsizetype(run));
        }
        return;
    }
    if (offset == 0) {
        ++r.first;
    } else if (offset + 1 < length) {
        // Split around it: the first part ends before it.
        const Run after{r.first + qint64(offset) + 1, r.end};
        // Erasing the 6 of 5, 6, 7 leaves {5, 1}, {7, 2}. r must be changed before the insert,
        // which may move the runs and leave the reference dangling.
        r.end = place;
        m_runs.insert(m_runs.begin() + qsizetype(run) + 1, after);
        shiftEnds(run + 1, -1);
        return;
    }
    shiftEnds(run, -1);
}

size_t IdRuns::lowerBound(qint64 id) const
{
    // The first run whose last ID is id or more.
    size_t lo = 0, hi = m_runs.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const qint64 last = m_runs[mid].first + qint64(m_runs[mid].end - startOf(mid)) - 1;
        if (last < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == m_runs.size())
        return size();
    // An ID in a hole gives the start of the next run: for 8 in the example, 8 - 10 is negative,
    // so the place is 3.
    return startOf(lo) + size_t(std::max<qint64>(0, id - m_runs[lo].first));
}

size_t IdRuns::upperBound(qint64 id) const
{
    // id + 1 would overflow at the largest value, and no ID can be more than that.
    return id == std::numeric_limits<qint64>::max() ? size() : lowerBound(id + 1);
}

void IdRuns::keepFront(size_t place)
{
    if (place >= size())
        return;
    if (place == 0) {
        clear();
        return;
    }
    // Looked up by the last place kept, so that a cut at a run's end leaves no empty run behind.
    const size_t run = runAt(place - 1);
    m_runs.resize(run + 1);
    m_runs.back().end = place;
}

void IdRuns::dropFront(size_t place)
{
    if (place == 0)
        return;
    if (place >= size()) {
        clear();
        return;
    }
    const size_t run = runAt(place);
    // Done before the erase, since startOf() reads the run before. dropFront(4) on the example
    // turns {10, 5} into {11, 5}, and the shift by -4 makes it {11, 1}.
    m_runs[run].first += qint64(place - startOf(run));
    m_runs.erase(m_runs.begin(), m_runs.begin() + qsizetype(run));
    shiftEnds(0, -qint64(place));
}

std::vector<qint64> IdRuns::toVector() const
{
    std::vector<qint64> out;
    out.reserve(size());
    for (size_t i = 0; i < m_runs.size(); ++i)
        for (size_t p = startOf(i); p < m_runs[i].end; ++p)
            out.push_back(m_runs[i].first + qint64(p - startOf(i)));
    return out;
}

} // namespace ledger
