#pragma once

#include "ledger/db/connection.h"

#include <QString>

#include <functional>

namespace ledger::db {

// The one-time work an open may do on a large ledger.
enum class Work { DayIndexes, CopyAside, Check, Restore };

// What a long open tells the user as it goes: which work, and how far
// (done of total, total at the end).
class OpenProgress {
public:
    using Report = std::function<void(qint64 done, qint64 total)>;
    void setReport(Report report) { m_report = std::move(report); }
    bool wanted() const { return bool(m_report); }
    Work work() const { return m_work; }
    void setWork(Work work) { m_work = work; }
    void tell(qint64 done, qint64 total) const
    {
        if (m_report)
            m_report(done, total);
    }

private:
    Report m_report;
    Work m_work = Work::DayIndexes;
};

// One way of keeping the ledger, once open (the store owns one): its
// connection, the connections of the readers that work on other threads,
// and the checks that keep what is read and written the ledger that was
// opened.
class Engine {
public:
    virtual ~Engine() = default;

    virtual Connection &connection() = 0;
    // Opens, on any thread, a read-only connection of its own.
    virtual Opener readers() const = 0;
    // Before a read: still the ledger opened. A file deleted or replaced
    // stays readable through the open handle, and would show rows that are
    // no longer in the folder.
    virtual Status checkPresent() const = 0;
    // Before a write: the same, writable, and sound.
    virtual Status checkWritable() const = 0;
    // A check of the whole ledger that waits until the program waits for the
    // user; the first write waits for it.
    virtual void startIdleCheck() {}
    // Said once after the open, if anything.
    virtual QString notice() const { return {}; }
    // From any thread: the statement under way stops (also during the open).
    virtual void interrupt() = 0;
    // The server a refusal names, for a ledger on one.
    virtual Refusal::Server server() const { return {}; }
};

} // namespace ledger::db
