#pragma once

#include "ledger/db/connection.h"
#include "ledger/pg/secret.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace ledger::pg {

// Where a connection went, for messages: the host (or the folder of a
// local server's socket), the port, the database and the role, as libpq
// resolved them.
struct Target {
    QString host;
    QString port;
    QString database;
    QString user;
    // True when host names the folder of a Unix socket (a server on this machine).
    bool local() const { return host.startsWith(u'/') || host.startsWith(u'@'); }
};

// Why a start-up failed. libpq gives no result to read a code from, and its
// words follow the client's language, so this is told from the stage it
// reached, the server's SQLSTATE in the verbose message, the password flags
// and, for the network, what the system itself says.
enum class StartupFault {
    None,
    Refused,            // nothing listens there (or the server is stopped)
    Unreachable,        // no route to the host
    TimedOut,           // no answer within the deadline
    HostUnknown,        // the name does not resolve
    PasswordNeeded,     // the server asks for one that nobody gave
    PasswordRefused,    // wrong password, or no such role (the server does not tell)
    DatabaseMissing,
    CertificateRefused, // TLS could not be set up: the server's certificate was not accepted
    Other,
};

struct StartupFailure {
    StartupFault fault = StartupFault::None;
    Target target;
    QByteArray sqlState;   // the server's, when it refused the start-up
    int systemError = 0;   // errno of the plain connect that named a network fault
    QString detail;        // libpq's own words, in its locale: never compared
    bool failed() const { return fault != StartupFault::None; }
};

// Why the server refused a statement, by its SQLSTATE (kept as it came).
enum class RefusalKind {
    None,
    LockTimeout,           // 55P03: another desk holds the row
    StatementTimeout,      // 57014
    Interrupted,           // 57014 after cancel(): stopped on the program's own request
    Serialization,         // 40001
    InsufficientPrivilege, // 42501
    BadText,               // 22021, or a value refused before it was sent
    ConnectionLost,        // no connection (any SQLSTATE of its end is kept)
    Other,
};

struct Refusal {
    RefusalKind kind = RefusalKind::None;
    QByteArray sqlState;
    QString detail;        // the server's or libpq's words: never compared
    bool refused() const { return kind != RefusalKind::None; }
};

// How long a start-up may take, from the first packet to the session ready.
inline constexpr int ConnectDeadlineMs = 4000;

// The settings a session starts with.
struct SessionSettings {
    // Our own limit on a start-up, around the asynchronous calls; libpq's
    // connect_timeout is set from it too, for its blocking calls.
    int connectDeadlineMs = ConnectDeadlineMs;
    // How long a write waits for another desk's row lock before it is
    // refused: as long as a statement waits on a busy file.
    int lockTimeoutMs = db::BusyWaitMs;
    // The server's limit on one statement; 0 for none (long work of the
    // admin tool). Past it and a few seconds more with no answer, the
    // connection is dropped rather than left hanging.
    int statementTimeoutMs = 8000;
    // Every transaction read-only (a background reader's session).
    bool readOnly = false;
    QByteArray applicationName = "quitarel";
};

// A statement's value: UTF-8 text, or NULL.
using Value = std::optional<QString>;
using Values = QList<Value>;

class Result {
public:
    Result() = default;
    bool ok() const { return !m_refusal.refused(); }
    const Refusal &refusal() const { return m_refusal; }
    int rowCount() const;
    int columnCount() const;
    // NULL as no value.
    Value value(int row, int column) const;
    // The value, or the empty text for NULL.
    QString text(int row, int column) const { return value(row, column).value_or(QString()); }
    // Rows an INSERT, UPDATE or DELETE changed.
    qint64 affected() const;
    // The command tag ("INSERT 0 1", "COMMIT"...).
    QByteArray command() const;

private:
    friend class Connection;
    struct Clear {
        void operator()(pg_result *r) const;
    };
    std::unique_ptr<pg_result, Clear> m_result;
    Refusal m_refusal;
};

// One session with the server, over libpq. The start-up is asynchronous
// with a deadline of its own; every statement is sent with its values as
// parameters (never spelt into the SQL), one statement at a time, and is
// waited for with a deadline too, so that a cut link or a stopped server
// ends it within seconds. A lost connection stays lost until reconnect().
class Connection {
public:
    // Asked for the password when the server wants one that none of
    // libpq's own places (pgpass file, service file...) gave; no value
    // cancels. The password is kept in memory for the next start-ups of
    // this connection only.
    using PasswordHook = std::function<std::optional<Secret>(const Target &)>;
    // Called once when a statement has waited a moment (a row lock of
    // another desk, say), so that a window can show that it waits.
    using WaitHook = std::function<void()>;

    // conninfo: a libpq connection string (key=value or URI), read as it is;
    // its keywords are passed on one by one, the database name never read
    // as another connection string. Nothing is checked here: a link's
    // string is checked when it is read (link.h).
    explicit Connection(QByteArray conninfo, SessionSettings settings = {});
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void setPasswordHook(PasswordHook hook) { m_passwordHook = std::move(hook); }
    void setWaitHook(WaitHook hook) { m_waitHook = std::move(hook); }
    // Asked now and then while a statement is waited for; false cancels it
    // (refused as Interrupted). Empty: no watch.
    void setWatch(std::function<bool()> goOn) { m_goOn = std::move(goOn); }
    // From any thread: asks the server to stop the statement under way,
    // which is then refused as Interrupted. Nothing when none runs.
    void cancel();

    // The password the last start-up used, if one was asked for (a copy, in
    // memory only), for another session to the same server; and the same
    // given to this one before its start-up.
    Secret password() const { return m_password.isNull() ? Secret() : Secret::copyOf(m_password.data(), m_password.size()); }
    void setPassword(Secret password) { m_password = std::move(password); }

    StartupFailure open();
    // A new session on the same settings, after the last one was lost.
    StartupFailure reconnect() { return open(); }
    void close();
    bool isOpen() const;
    // True once an open session has gone (server stopped, link cut).
    bool lost() const;
    // Between statements: reads what the server may have sent meanwhile (its
    // goodbye when it shut down), so that lost() knows without a statement
    // being sent into a dead session. Never waits.
    void lookForGoodbye();

    // Where it connects (as far as known before the first start-up: the
    // string's own keywords).
    Target target() const;

    Result exec(const QByteArray &sql, const Values &values = {});

    // The session's TLS: in use, and its protocol ("TLSv1.3").
    bool tlsInUse() const;
    QString tlsProtocol() const;
    // The value libpq uses for a connection keyword (sslmode...), or empty.
    QByteArray option(const char *keyword) const;
    int serverVersion() const;

    // Whether the transaction with this ID (pg_current_xact_id()) was
    // committed; no value while the server cannot tell yet.
    std::optional<bool> committed(const QByteArray &xid);

private:
    struct Attempt;
    StartupFailure attempt();
    void finish();

    QByteArray m_conninfo;
    SessionSettings m_settings;
    PasswordHook m_passwordHook;
    WaitHook m_waitHook;
    std::function<bool()> m_goOn;
    Secret m_password;
    pg_conn *m_conn = nullptr;
    bool m_wasOpen = false;
    // The session's cancel request, kept for cancel() from another thread.
    std::mutex m_cancelMutex;
    pg_cancel *m_cancel = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancelled{false};
};

// Runs the statements that follow as one transaction: begun at once,
// committed by commit(), rolled back on every other way out. A write keeps
// its transaction's ID, so that a commit whose answer was lost with the
// connection can be asked about once connected again.
class Transaction {
public:
    enum class Kind {
        Write,      // READ COMMITTED, as a desk's writes must be
        Snapshot,   // REPEATABLE READ READ ONLY: one consistent view to read
    };
    explicit Transaction(Connection &connection, Kind kind = Kind::Write);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    bool ok() const { return !m_refusal.refused(); }
    const Refusal &refusal() const { return m_refusal; }
    Refusal commit();
    // The connection went while COMMIT was on its way: it may have been
    // stored. Connection::committed(xid()) tells, once connected again.
    bool commitInDoubt() const { return m_inDoubt; }
    QByteArray xid() const { return m_xid; }

private:
    Connection &m_connection;
    Refusal m_refusal;
    QByteArray m_xid;
    bool m_active = false;
    bool m_inDoubt = false;
};

// The kind a SQLSTATE stands for (the connection being still there).
RefusalKind refusalKind(const QByteArray &sqlState);

} // namespace ledger::pg
