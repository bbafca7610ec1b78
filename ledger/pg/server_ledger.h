#pragma once

#include "ledger/db/engine.h"
#include "ledger/pg/connection.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The ledger's engine for a table on a PostgreSQL server: the seam
// (ledger/db/) over a libpq session (connection.h).
namespace ledger::pg {

class LedgerConnection;

// A statement: run on the first next() with the values bound, its rows then
// read from the answer.
class LedgerQuery final : public db::Query {
public:
    LedgerQuery(LedgerConnection &connection, const QString &sql);

    void bind(int at, const QVariant &value) override;
    bool next() override;
    const Status &status() const override { return m_status; }
    void reset() override;

    bool isNull(int column) const override;
    qint64 integer(int column) const override;
    QVariant text(int column) const override;
    qint64 changes() const override { return m_changes; }
    qint64 newRowId() const override { return m_newId; }

private:
    LedgerConnection &m_connection;
    QByteArray m_sql;
    Values m_values;
    Result m_result;
    Status m_status = Status::success();
    bool m_ran = false;
    int m_row = -1;
    qint64 m_changes = 0;
    qint64 m_newId = 0;
};

// The seam's connection over one session. A session lost (server stopped,
// link cut) refuses the statement under way; the next statement outside a
// transaction starts a new session by itself. Writes are READ COMMITTED
// transactions; a read of several statements sees one snapshot.
class LedgerConnection final : public db::Connection {
public:
    LedgerConnection(QByteArray conninfo, SessionSettings settings, QString shown);

    // The start-up; a refusal says which server and why.
    Status open();
    pg::Connection &session() { return m_session; }
    Target target() const { return m_target; }

    const db::Dialect &dialect() const override;
    std::unique_ptr<db::Query> prepare(const QString &sql) override;
    bool inTransaction() const override { return m_inTransaction; }
    void interrupt() override { m_session.cancel(); }
    void watch(std::function<bool()> goOn, int everySteps = 1000) override;

    // One statement; refused as this ledger's refusal.
    Status run(const QByteArray &sql, const Values &values, Result &result);

private:
    Status begin(bool write) override;
    Status commit() override;
    void rollback() override;
    Status ready();
    Status refused(const Refusal &refusal) const;

    pg::Connection m_session;
    Target m_target;
    QString m_shown;
    bool m_inTransaction = false;
    bool m_watched = false;
    int m_lockTimeoutMs;
    QByteArray m_xid;   // the write transaction's, for a commit whose answer was lost
    QByteArray m_doubtful;   // a write whose commit went unanswered, not known stored or not
};

// The ledger on a server, named by a link file (link.h): its table checked
// as a file's is, never changed by a desk (no table, no index made).
class ServerLedger final : public db::Engine {
public:
    using PasswordHook = pg::Connection::PasswordHook;

    // linkPath: the link file it was named by, as it is now.
    ServerLedger(const QString &linkPath, QByteArray conninfo, QString shown, int busyWaitMs,
                 std::function<void()> waitHook, PasswordHook passwordHook);
    ~ServerLedger() override;

    // Connects (asking for a password if the server wants one nobody gave)
    // and checks the server's a_pagar; anything else is refused, untouched.
    Status open();

    db::Connection &connection() override { return *m_connection; }
    db::Opener readers() const override;
    // The link in the folder must still be the one opened: once the ledger
    // is brought back into a file of its own (or the link is moved), what a
    // desk would write on the server is no longer the folder's ledger.
    Status checkPresent() const override { return checkLink(false); }
    Status checkWritable() const override { return checkLink(true); }
    void interrupt() override;
    ledger::Refusal::Server server() const override;

private:
    Status checkLink(bool write) const;

    QString m_linkPath;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    QByteArray m_conninfo;
    QString m_shown;
    int m_busyWaitMs;
    std::function<void()> m_waitHook;
    PasswordHook m_passwordHook;
    std::unique_ptr<LedgerConnection> m_connection;
};

} // namespace ledger::pg
