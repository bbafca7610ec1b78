// What every ledger file gets once it is open: the rollback journal, its
// table, and the indexes its filters and searches go by; and the progress
// the long part of that work, on a large file, tells the user.

#include "ledger/sqlite/file_ledger.h"

#include "ledger/db/dialect.h"
#include "ledger/db/transaction.h"
#include "ledger/entry.h"

#include <QFileInfo>
#include <QLocale>
#include <QStringList>

#include <sqlite3.h>

#include <algorithm>

namespace ledger::sqlite {

using Kind = Refusal::Kind;

namespace {

// How many SQLite steps go between two reports of the work.
constexpr int StepsPerReport = 100000;
// Files from this size on report their start-up work (a tenth of a second
// or so of it).
constexpr qint64 ReportFromBytes = 2 * 1024 * 1024;
// SQLite steps per row of one index as it is made, measured: the day key
// is an expression of a few dozen steps, a text column is copied as it is.
constexpr qint64 DayStepsPerRow = 52;
constexpr qint64 TextStepsPerRow = 9;

} // namespace

// Reports how far a long statement has gone, from SQLite's own count of
// steps against an estimate; only for a file large enough for it to take a
// while.
class FileLedger::IndexProgress {
public:
    // Some long statement, of about that many SQLite steps.
    IndexProgress(FileLedger &ledger, db::Work work, qint64 steps) : m_ledger(ledger)
    {
        if (!m_ledger.reportsWork())
            return;
        m_ledger.m_progress.setWork(work);
        m_total = std::max<qint64>(2, steps / StepsPerReport);
        m_ledger.m_progress.tell(0, m_total);
    }
    // The indexes, of about that many SQLite steps a row.
    IndexProgress(FileLedger &ledger, qint64 stepsPerRow) : m_ledger(ledger)
    {
        if (!m_ledger.reportsWork())
            return;
        m_ledger.m_progress.setWork(db::Work::DayIndexes);
        // The span of the IDs for the rows: a count would read the whole
        // table once more before the work starts.
        const std::unique_ptr<db::Query> q = m_ledger.m_connection->prepare(
            QStringLiteral("SELECT (SELECT max(\"ID\") FROM a_pagar) - (SELECT min(\"ID\") FROM a_pagar) + 1"));
        const qint64 rows = q->next() ? q->integer(0) : 0;
        m_total = std::max<qint64>(1, rows * stepsPerRow / StepsPerReport);
        m_ledger.m_progress.tell(0, m_total);
    }
    ~IndexProgress() { stop(); }
    IndexProgress(const IndexProgress &) = delete;
    IndexProgress &operator=(const IndexProgress &) = delete;

    void follow()
    {
        if (m_total == 0)
            return;
        m_ledger.m_connection->watch([this] {
            // Short of the end until it is there: the estimate may be low.
            m_done = std::min(m_done + 1, m_total - 1);
            m_ledger.m_progress.tell(m_done, m_total);
            return true;
        }, StepsPerReport);
    }
    void stop()
    {
        if (m_total > 0 && m_ledger.m_connection)
            m_ledger.m_connection->watch({});
    }
    void done()
    {
        if (m_total > 0)
            m_ledger.m_progress.tell(m_total, m_total);
    }

private:
    FileLedger &m_ledger;
    qint64 m_total = 0;   // 0: nothing reported
    qint64 m_done = 0;
};

bool FileLedger::reportsWork() const { return m_progress.wanted() && QFileInfo(m_path).size() >= ReportFromBytes; }

void FileLedger::reportStep(db::Work work, qint64 done, qint64 total)
{
    if (!reportsWork())
        return;
    m_progress.setWork(work);
    m_stepsReported = true;
    // Short of the end: the recovery's end closes the window.
    m_progress.tell(std::min(done, total - 1), std::max<qint64>(total, 1));
}

// Every page and index of a file that had a journal played back, told to the
// progress window as it goes (about this many SQLite steps a page).
bool FileLedger::checkRecovered()
{
    constexpr qint64 StepsPerPage = 150;
    qint64 pages = 0;
    {
        const std::unique_ptr<db::Query> q = m_connection->prepare(QStringLiteral("PRAGMA page_count"));
        pages = q->next() ? q->integer(0) : 0;
    }
    IndexProgress progress(*this, db::Work::Check, pages * StepsPerPage);
    if (reportsWork())
        m_stepsReported = true;
    progress.follow();
    const std::unique_ptr<db::Query> q = m_connection->prepare(QStringLiteral("PRAGMA integrity_check(1)"));
    const bool sound = q->next() && q->text(0).toString() == QLatin1String("ok");
    progress.stop();
    return sound;
}

Status FileLedger::setUp()
{
    Status s = configure();
    if (s)
        s = ensureTable();
    if (s)
        s = ensureIndexes();
    return s;
}

Status FileLedger::configure()
{
    // A misspelt or missing column in a statement must be an error, not the
    // string literal SQLite would otherwise take a double-quoted name for.
    sqlite3_db_config(m_connection->handle(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(m_connection->handle(), SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);

    // The rollback journal, not WAL: safe on a shared folder.
    {
        const std::unique_ptr<db::Query> q = m_connection->prepare(QStringLiteral("PRAGMA journal_mode=DELETE"));
        if (!q->next()) {
            if (!q->status())
                return q->status();
            return Status::refused(Refusal::of(Kind::NotShared, m_shown));
        }
        if (q->text(0).toString().compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
            return Status::refused(Refusal::of(Kind::NotShared, m_shown));
    }
    return m_connection->exec(QStringLiteral("PRAGMA synchronous=FULL"));
}

Status FileLedger::ensureTable()
{
    if (!m_needsTable)
        return Status::success();
    if (const Status s = checkPages(true); !s)
        return s;
    db::Transaction write(*m_connection, db::Transaction::Kind::Write);
    if (!write)
        return write.begun();
    // Another copy may have made it while we waited for the lock.
    if (const Status s = m_connection->exec(m_connection->dialect().createTable(true)); !s)
        return s;
    if (const Status s = write.commit(); !s)
        return s;
    m_needsTable = false;
    return Status::success();
}

// Date filters and searches compare a day key computed from the stored text;
// an index on that very expression lets SQLite find the rows without
// computing the key for each of them, and a search of a text column goes by
// a plain index of it. An index that cannot be made now (another copy is
// writing) is only speed lost: the comparison works without it, and the next
// start tries again.
Status FileLedger::ensureIndexes()
{
    QStringList present;
    {
        const std::unique_ptr<db::Query> q =
            m_connection->prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'"));
        if (const Status s = q->each([&](const db::Query &row) { present.append(row.text(0).toString()); }); !s)
            return atOpen(s);
    }
    QStringList missing;
    qint64 stepsPerRow = 0;
    for (const db::Dialect::Index &index : m_connection->dialect().indexes(DateRule(QLocale::system()))) {
        if (present.contains(index.name))
            continue;
        missing.append(index.sql);
        stepsPerRow += isDateColumn(index.column) ? DayStepsPerRow : TextStepsPerRow;
    }
    if (missing.isEmpty())
        return Status::success();

    // One transaction: a program stopped half-way leaves the file as it was.
    IndexProgress progress(*this, stepsPerRow);
    // Never a change to a damaged file.
    if (const Status s = checkPages(true); !s)
        return s;
    db::Transaction write(*m_connection, db::Transaction::Kind::Write);
    if (!write)
        return Status::success();
    progress.follow();
    for (const QString &sql : missing) {
        if (const Status s = m_connection->exec(sql); !s) {
            progress.stop();
            write.rollback();
            if (s.is(Kind::Damaged))
                return Status::refused(atOpen(Kind::Damaged, Refusal::Left::IndexUndone));
            return Status::success();
        }
    }
    progress.stop();
    (void)write.commit();
    progress.done();
    return Status::success();
}

} // namespace ledger::sqlite
