/*
 * Opens, creates and closes the ledger, and passes later calls on to the engine that holds it.
 * open() classifies the file, refuses what is no ledger, and picks a server engine for a link or a
 * file engine otherwise; create() uses the file engine. Both go through adopt(), which keeps an
 * engine only if its opening succeeds. Wait settings live in the Store, so they reach the engine
 * open now and those built later. With no engine, most calls give a NotOpen refusal or a neutral
 * answer, but connection() needs an open ledger.
 */
#include "ledger/store.h"

#include "ledger/pg/link.h"
#include "ledger/pg/refusals.h"
#include "ledger/pg/server_ledger.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/sqlite/file_ledger.h"

namespace ledger {

using Kind = Refusal::Kind;
using Act = Refusal::Act;
using Left = Refusal::Left;

Store::Store() = default;

Store::~Store() { close(); }

void Store::close() { m_engine.reset(); }

// What DADOS.mdb is decides the engine that keeps the ledger: an SQLite
// file is the ledger itself, unless it is a link to a server's. Anything
// else is refused here, before any engine touches it.
Status Store::open(const QString &path)
{
    // The ledger open before is given up even if this path is then refused; there is no going back
    // to it.
    close();
    // As given: a relative path reaches the folder through the current
    // directory, whatever bytes its name is made of.
    m_path = path;
    const QString file = file_checks::shown(path);
    const auto refused = [&](Kind kind, Left left) { return Status::refused(Refusal::of(kind, file, Act::Open, left)); };
    switch (file_checks::classify(path)) {
    case FileKind::Missing: return refused(Kind::Missing, Left::Unsaid);
    case FileKind::Empty: return refused(Kind::Empty, Left::Untouched);
    case FileKind::DanglingLink:
        return Status::refused(
            Refusal::of(Kind::DanglingLink, file, Act::Open, Left::LinkUntouched).withNames({file_checks::linkTarget(path)}));
    case FileKind::LinkLoop: return refused(Kind::LinkLoop, Left::NothingChanged);
    case FileKind::Unreadable: return refused(Kind::Unreadable, Left::Untouched);
    case FileKind::Jet: return refused(Kind::OldAccess, Left::Untouched);
    case FileKind::Ace: return refused(Kind::NewAccess, Left::Untouched);
    case FileKind::Other: return refused(Kind::NotSQLite, Left::Untouched);
    case FileKind::SQLite: break;
    }
    // A link file is itself classified as SQLite, so it has to be told apart here, before
    // FileLedger would open it as a ledger.
    const pg::LinkRead link = pg::readLink(path);
    if (link.kind == pg::LinkRead::Kind::Refused)
        return Status::refused(pg::refusalOf(link.refusal, file));
    if (link.kind == pg::LinkRead::Kind::Link) {
        // Stays empty when no hook is set. Otherwise it holds its own copy of the hook, so a later
        // setPasswordHook() counts only from the next open.
        pg::ServerLedger::PasswordHook ask;
        if (m_passwordHook)
            ask = [hook = m_passwordHook](const pg::Target &t) { return hook(pg::serverOf(t)); };
        auto engine = std::make_unique<pg::ServerLedger>(path, link.conninfo, file, m_busyWaitMs, m_waitHook,
                                                          std::move(ask));
        return adopt(std::move(engine), &pg::ServerLedger::open);
    }
    return adopt(std::make_unique<sqlite::FileLedger>(path, m_progress, m_busyWaitMs, m_waitHook), &sqlite::FileLedger::open);
}

// Takes the concrete engine and the member to run, so that open and create share the same
// handling.
template <class E>
Status Store::adopt(std::unique_ptr<E> engine, Status (E::*open)())
{
    // Lets interrupt() reach an engine that m_engine does not own yet. It must be cleared before
    // returning, since a failed engine is destroyed with the parameter.
    m_opening = engine.get();
    const Status s = ((*engine).*open)();
    m_opening = nullptr;
    if (s)
        m_engine = std::move(engine);
    return s;
}

Status Store::create(const QString &path)
{
    close();
    m_path = path;
    // Anything but Missing counts as existing, including an empty file or a dangling link.
    if (file_checks::classify(path) != FileKind::Missing)
        return Status::refused(Refusal::of(Kind::Exists, file_checks::shown(path)));
    return adopt(std::make_unique<sqlite::FileLedger>(path, m_progress, m_busyWaitMs, m_waitHook),
                 &sqlite::FileLedger::create);
}

// Precondition: isOpen(). The engine pointer is followed unchecked.
db::Connection &Store::connection() const { return m_engine->connection(); }

const db::Dialect &Store::dialect() const { return m_engine ? m_engine->connection().dialect() : sqlite::dialect(); }

// The opener can be called even when nothing is open: it then returns null and puts the reason in
// why.
db::Opener Store::readers() const
{
    if (m_engine)
        return m_engine->readers();
    return [](Status &why) -> std::unique_ptr<db::Connection> {
        why = Status::refused(Refusal::of(Kind::NotOpen, QString(), Act::Read));
        return nullptr;
    };
}

QString Store::openNotice() const { return m_engine ? m_engine->notice() : QString(); }

void Store::startPageCheck()
{
    if (m_engine)
        m_engine->startIdleCheck();
}

Status Store::checkWritable() const
{
    // m_path outlives a refused open or a close, so the refusal can still name the file.
    if (!m_engine)
        return Status::refused(Refusal::of(Kind::NotOpen, file_checks::shown(m_path), Act::Write, Left::NothingWritten));
    return m_engine->checkWritable();
}

Status Store::checkPresent() const
{
    if (!m_engine)
        return Status::refused(Refusal::of(Kind::NotOpen, file_checks::shown(m_path), Act::Read));
    return m_engine->checkPresent();
}

void Store::interrupt()
{
    // The opening engine comes first: m_engine is empty until adopt() succeeds. With neither, the
    // call does nothing.
    if (m_opening)
        m_opening->interrupt();
    else if (m_engine)
        m_engine->connection().interrupt();
}

void Store::setBusyWait(int ms)
{
    m_busyWaitMs = ms;
    if (m_engine)
        m_engine->connection().setBusyWait(ms);
}

void Store::setWaitHook(std::function<void()> hook)
{
    m_waitHook = std::move(hook);
    // Passes the member, because hook has been moved from.
    if (m_engine)
        m_engine->connection().setWaitHook(m_waitHook);
}

// Falls back to 0 once closed, so compare two readings only while the same ledger stays open.
int Store::waitsRunOut() const { return m_engine ? m_engine->connection().waitsRunOut() : 0; }

} // namespace ledger
