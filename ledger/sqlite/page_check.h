#pragma once

#include "ledger/db/background_read.h"
#include "ledger/sqlite/file_ledger.h"

#include <atomic>

namespace ledger::sqlite {

// PRAGMA quick_check on a read-only connection and a thread of its own.
class FileLedger::PageCheck {
public:
    explicit PageCheck(const db::Opener &open)
    {
        m_read.start(open, [this](db::Connection &c) { check(c); }, [this] { m_done.store(true); });
    }
    PageCheck(const PageCheck &) = delete;
    PageCheck &operator=(const PageCheck &) = delete;

    enum class Outcome { Sound, Damaged, Unknown };
    bool done() const { return m_done.load(); }
    Outcome wait()
    {
        m_read.wait();
        return m_outcome;
    }

private:
    void check(db::Connection &c)
    {
        const std::unique_ptr<db::Query> q = c.prepare(QStringLiteral("PRAGMA quick_check(1)"));
        if (q->next())
            m_outcome = q->text(0).toString() == QLatin1String("ok") ? Outcome::Sound : Outcome::Damaged;
        else if (q->status().is(Refusal::Kind::Damaged))
            m_outcome = Outcome::Damaged;
    }

    Outcome m_outcome = Outcome::Unknown;   // Unknown: checked again in the write's own thread
    std::atomic<bool> m_done{false};
    db::BackgroundRead m_read;   // last: stopped before the rest goes
};

} // namespace ledger::sqlite
