// The whole file checked page by page (PRAGMA quick_check) before anything
// writes to it: at the open for a small file, and for a large one on a
// read-only connection of its own while the program waits for the user,
// which a write that comes first waits for.

#include "ledger/sqlite/page_check.h"

namespace ledger::sqlite {

using Kind = Refusal::Kind;
using Act = Refusal::Act;
using Left = Refusal::Left;

void FileLedger::startIdleCheck()
{
    if (!m_pagesChecked && !m_pageCheck && m_connection)
        m_pageCheck = std::make_unique<PageCheck>(readers());
}

// Once. At the open a failure is told as a refusal to open; before a write,
// as a refusal to write.
Status FileLedger::checkPages(bool atOpen) const
{
    if (m_pagesChecked)
        return Status::success();
    if (m_pageCheck) {
        // A large file takes a few tenths of a second: the windows show that
        // the program waits, as for a busy file.
        if (!m_pageCheck->done() && m_connection->waitHook())
            m_connection->waitHook()();
        const PageCheck::Outcome outcome = m_pageCheck->wait();
        m_pageCheck.reset();
        if (outcome == PageCheck::Outcome::Damaged)
            return Status::refused(this->atOpen(Kind::Damaged));
        if (outcome == PageCheck::Outcome::Sound) {
            m_pagesChecked = true;
            return Status::success();
        }
    }
    const std::unique_ptr<db::Query> q = m_connection->prepare(QStringLiteral("PRAGMA quick_check(1)"));
    if (!q->next()) {
        if (q->status().ok())
            return Status::refused(this->atOpen(Kind::Damaged));
        if (atOpen || q->status().is(Kind::Damaged))
            return this->atOpen(q->status());
        Refusal r = q->status().refusal();
        r.act = Act::Check;
        r.left = Left::NothingWritten;
        return Status::refused(r);
    }
    if (q->text(0).toString() != QLatin1String("ok"))
        return Status::refused(this->atOpen(Kind::Damaged));
    m_pagesChecked = true;
    return Status::success();
}

} // namespace ledger::sqlite
