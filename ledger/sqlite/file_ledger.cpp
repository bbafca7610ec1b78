#include "ledger/sqlite/file_ledger.h"

#include "ledger/sqlite/page_check.h"

#include "ledger/db/transaction.h"
#include "ledger/file_checks.h"
#include "ledger/reasons.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <sqlite3.h>

#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace ledger::sqlite {

using file_checks::native;
using Kind = Refusal::Kind;
using Act = Refusal::Act;
using Left = Refusal::Left;

namespace {

bool isRoot() { return ::geteuid() == 0; }

// Write permission as the file itself says it, so that a file made
// read-only is refused even for root, who could write it anyway.
bool hasWriteBit(const struct stat &st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

bool canWrite(const QString &path, const struct stat &st)
{
    return hasWriteBit(st) && (isRoot() || ::access(native(path).constData(), W_OK) == 0);
}

} // namespace

FileLedger::FileLedger(const QString &path, db::OpenProgress &progress, int busyWaitMs, std::function<void()> waitHook)
    : m_path(path), m_shown(file_checks::shown(path)), m_progress(progress), m_busyWaitMs(busyWaitMs),
      m_waitHook(std::move(waitHook))
{
}

FileLedger::~FileLedger() { closeConnection(); }

Refusal FileLedger::atOpen(Kind kind, Left left) const { return Refusal::of(kind, m_shown, Act::Open, left); }

// What SQLite refused at the open: said as refused at the open, the file
// untouched.
Status FileLedger::atOpen(const Status &engine) const
{
    if (engine)
        return engine;
    Refusal r = engine.refusal();
    r.act = Act::Open;
    r.left = Left::Untouched;
    return Status::refused(r);
}

void FileLedger::interrupt()
{
    if (m_connection)
        m_connection->interrupt();
}

void FileLedger::closeConnection()
{
    m_pageCheck.reset();
    m_connection.reset();
    m_device = m_inode = 0;
}

Status FileLedger::connect()
{
    Status why = Status::success();
    m_connection = Connection::open(native(m_path), Connection::Access::ReadWrite, m_shown, why);
    if (!m_connection)
        return why;
    m_connection->setBusyWait(m_busyWaitMs);
    m_connection->setWaitHook(m_waitHook);
    m_connection->setExplain([this](Refusal &r) { explainFull(r); });
    return why;
}

db::Opener FileLedger::readers() const
{
    return [path = native(m_path), where = m_shown](Status &why) -> std::unique_ptr<db::Connection> {
        std::unique_ptr<Connection> c = Connection::open(path, Connection::Access::ReadOnly, where, why);
        // A reader reads each page once, one after another: a small cache
        // does, and a large ledger's pages need not be held a second time.
        if (c)
            (void)c->exec(QStringLiteral("PRAGMA cache_size = -512"));
        return c;
    };
}

Status FileLedger::open()
{
    if (const Status s = checkPermissions(); !s)
        return s;

    // The window of a recovery's steps closes however the open ends.
    const auto stepsOver = qScopeGuard([this] {
        if (std::exchange(m_stepsReported, false))
            m_progress.tell(1, 1);
    });
    file_checks::Arrival arrival;
    arrival.setProgress([this](qint64 done, qint64 total) { reportStep(m_progress.work(), done, total); });
    m_progress.setWork(db::Work::CopyAside);
    switch (arrival.look(m_path)) {
    case file_checks::Arrival::Found::Short:
        return Status::refused(atOpen(Kind::Damaged));
    case file_checks::Arrival::Found::Foreign:
    case file_checks::Arrival::Found::Failed:
        return Status::refused(arrival.refusal());
    case file_checks::Arrival::Found::Sound:
    case file_checks::Arrival::Found::Hot:
        break;
    }
    if (const Status s = openChecked(arrival); !s)
        return s;
    remember();
    return Status::success();
}

// A file that had a journal played back is checked whole before it is used,
// inside one write transaction (though nothing is written) so that no other
// copy writes, or starts a journal of its own, meanwhile; when it is not
// sound, it and its journal are put back as they were before that ends.
Status FileLedger::openChecked(file_checks::Arrival &arrival)
{
    Status s = atOpen(connect());
    bool recovering = arrival.recovering() && s;
    std::optional<db::Transaction> hold;
    if (recovering) {
        hold.emplace(*m_connection, db::Transaction::Kind::Write);
        if (!*hold) {
            s = atOpen(hold->begun());
            // Kept waiting by another copy: the journal was not played back.
            recovering = !hold->begun().is(Kind::Busy);
        }
    }
    if (!s && arrival.recovering() && !recovering) {
        arrival.forget();
        hold.reset();
        closeConnection();
        return s;
    }
    if (s)
        s = checkSchema();
    if (s && recovering) {
        if (!file_checks::lengthAsDeclared(m_connection->handle()) || !checkRecovered())
            s = Status::refused(atOpen(Kind::Damaged));
        else
            m_pagesChecked = true;
    }
    if (!s && arrival.recovering()) {
        // Back as they were, while this transaction still keeps other copies out.
        Refusal r = s.refusal();
        m_progress.setWork(db::Work::Restore);
        r.left = arrival.restore(m_connection->handle(), r.kept);
        hold.reset();
        closeConnection();
        arrival.release();
        return Status::refused(r);
    }
    if (recovering) {
        m_notice = recoveryNotice(m_shown, arrival.undone());
        (void)hold->commit();
        arrival.release();
    }
    const bool tableMissing = m_needsTable;
    if (s)
        s = setUp();
    if (!s && tableMissing && !m_needsTable) {
        // The empty table was made before the refusal came.
        Refusal r = s.refusal();
        if (r.left == Left::Untouched)
            r.left = Left::TableCreated;
        s = Status::refused(r);
    }
    if (!s) {
        closeConnection();
        m_notice.clear();
    }
    return s;
}

Status FileLedger::create()
{
    m_notice.clear();
    // O_EXCL: if another copy made the file meanwhile, it is not ours to
    // overwrite. SQLite takes an empty file as a new database.
    const int fd = ::open(native(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return Status::refused(Refusal::system(Kind::CannotCreate, errno, m_shown));
    ::close(fd);

    m_needsTable = true;
    m_pagesChecked = true;   // ours, and empty
    Status s = connect();
    if (s)
        s = setUp();
    if (!s) {
        closeConnection();
        // Nothing of a half-made file is left behind: the next start asks again.
        QFile::remove(m_path);
        QFile::remove(m_path + QStringLiteral("-journal"));
        return s;
    }
    remember();
    return Status::success();
}

Status FileLedger::checkPermissions() const
{
    struct stat st {};
    if (::stat(native(m_path).constData(), &st) != 0 || !canWrite(m_path, st))
        return Status::refused(atOpen(Kind::ReadOnly));
    // The rollback journal is made beside the file while a change is stored.
    const QString folder = QFileInfo(m_path).path();
    if (!isRoot() && ::access(native(folder).constData(), W_OK | X_OK) != 0)
        return Status::refused(atOpen(Kind::FolderNotWritable).withNames({file_checks::shown(folder)}));
    return Status::success();
}

void FileLedger::remember()
{
    struct stat st {};
    if (::stat(native(m_path).constData(), &st) == 0) {
        m_device = quint64(st.st_dev);
        m_inode = quint64(st.st_ino);
    }
}

// The file in the folder must still be the one opened: a deleted or replaced
// file stays reachable through the open handle, and what is written there is
// lost.
Status FileLedger::checkSameFile(struct stat &st, bool write) const
{
    const Act act = write ? Act::Write : Act::Read;
    const Left left = write ? Left::NothingWritten : Left::Unsaid;
    if (!m_connection)
        return Status::refused(Refusal::of(Kind::NotOpen, m_shown, act, left));
    if (::stat(native(m_path).constData(), &st) != 0)
        return Status::refused(Refusal::of(Kind::Gone, m_shown, act, left));
    if (quint64(st.st_dev) != m_device || quint64(st.st_ino) != m_inode)
        return Status::refused(Refusal::of(Kind::Replaced, m_shown, act, left));
    return Status::success();
}

Status FileLedger::checkWritable() const
{
    struct stat st {};
    if (const Status s = checkSameFile(st, true); !s)
        return s;
    if (!canWrite(m_path, st))
        return Status::refused(Refusal::of(Kind::ReadOnly, m_shown, Act::Write, Left::NothingWritten));
    return checkPages(false);
}

Status FileLedger::checkPresent() const
{
    struct stat st {};
    return checkSameFile(st, false);
}

// SQLite says "full" also when a table with AUTOINCREMENT has used its
// largest ID, and the user would free disk space in vain.
void FileLedger::explainFull(Refusal &r) const
{
    if (r.kind != Kind::Full)
        return;
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    const auto atLargest = [this](const QString &sql) {
        const std::unique_ptr<db::Query> q = m_connection->prepare(sql);
        return q->next() && q->integer(0) == largest;
    };
    if (atLargest(QStringLiteral("SELECT max(\"ID\") FROM a_pagar"))
        || atLargest(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'a_pagar'"))) {
        r.kind = Kind::IdsExhausted;
        r.number = largest;
    }
}

} // namespace ledger::sqlite
