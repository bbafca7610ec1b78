#pragma once

#include "ledger/db/engine.h"
#include "ledger/file_checks.h"
#include "ledger/pg/secret.h"
#include "ledger/status.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ledger {

namespace db {
class Dialect;
}

// The ledger behind DADOS.mdb. It finds what the file is, opens it through
// the engine that keeps it (db::Engine), and owns that engine and with it
// the program's one connection: an SQLite file is the ledger itself; a link
// file (ledger/pg/link.h) names a ledger on a PostgreSQL server.
class Store {
public:
    Store();
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    static QString fileName() { return QStringLiteral("DADOS.mdb"); }

    // Reads only the file's first bytes; never writes.
    static FileKind inspect(const QString &path) { return file_checks::classify(path); }

    // Asked for the password of a server's ledger when the server wants one
    // that none of libpq's own places gave; no value gives up the open. The
    // answer is kept in memory for this session only.
    using PasswordHook = std::function<std::optional<pg::Secret>(const Refusal::Server &server)>;
    void setPasswordHook(PasswordHook hook) { m_passwordHook = std::move(hook); }

    // Opens an existing ledger read-write and shared. One that is not a
    // usable ledger is refused, with a reason that names the file, says
    // what is wrong and what to do, and is left untouched; an SQLite file
    // without a_pagar gets it, and a_pagar gets the indexes of its filters
    // and searches. A large file is checked page by page later
    // (startPageCheck()), before its first write at the latest.
    Status open(const QString &path);
    // Makes a new file holding an empty a_pagar; refuses if the path exists.
    Status create(const QString &path);
    void close();

    bool isOpen() const { return bool(m_engine); }
    // The program's one connection; only while open.
    db::Connection &connection() const;
    // The SQL of the engine open (SQLite's while none is).
    const db::Dialect &dialect() const;
    // Read-only connections of their own, for readers on other threads.
    db::Opener readers() const;
    QString path() const { return m_path; }
    // The server a ledger on one is kept by (nothing for a file), as a
    // refusal names it.
    Refusal::Server server() const { return m_engine ? m_engine->server() : Refusal::Server{}; }
    // Said once after a successful open, if anything: an interrupted change
    // that was undone, and where the copy from before is.
    QString openNotice() const;

    // Starts the page-by-page check of a large file on a read-only
    // connection of its own, for when the program waits for the user; the
    // first write waits for it (or, without it, checks the pages itself).
    void startPageCheck();

    // Before a write: the file must still be the one opened, be there, and
    // not have been made read-only. Cheap (one stat), except for the first
    // write to a large file while its pages are still being checked.
    Status checkWritable() const;
    // Before a read: the file must still be there and be the one opened. A
    // file deleted or replaced stays readable through the open handle, and
    // would show rows that are no longer in the folder.
    Status checkPresent() const;

    // Told, during open(), how far the one-time work on a large file has
    // gone: done of total, total at the end. The first report comes before
    // the work starts.
    using Progress = db::OpenProgress::Report;
    void setProgress(Progress progress) { m_progress.setReport(std::move(progress)); }
    // What the reports are about: the day indexes, or the steps of undoing a
    // change that was interrupted (its journal left beside the file).
    using Work = db::Work;
    Work work() const { return m_progress.work(); }
    // Stops the statement under way, also during open() (its one-time work
    // then rolls back).
    void interrupt();

    // How long a statement waits on a file another copy holds before it is
    // refused as busy (db::BusyWaitMs unless changed).
    void setBusyWait(int ms);
    int busyWait() const { return m_busyWaitMs; }
    // Called once when a statement starts waiting on a busy file, so the
    // windows can show that the program is waiting and not frozen.
    void setWaitHook(std::function<void()> hook);
    const std::function<void()> &waitHook() const { return m_waitHook; }
    // How many statements were refused because the file stayed busy for the
    // whole wait. A caller that sees it grow during an operation knows that
    // another statement now would most likely only wait as long in vain.
    int waitsRunOut() const;

private:
    template <class E>
    Status adopt(std::unique_ptr<E> engine, Status (E::*open)());

    QString m_path;
    db::OpenProgress m_progress;
    int m_busyWaitMs = db::BusyWaitMs;
    std::function<void()> m_waitHook;
    PasswordHook m_passwordHook;
    db::Engine *m_opening = nullptr;   // while open() runs
    std::unique_ptr<db::Engine> m_engine;
};

} // namespace ledger
