#include "ledger/pg/server_ledger.h"

#include "ledger/file_checks.h"
#include "ledger/pg/dialect.h"
#include "ledger/pg/refusals.h"
#include "ledger/pg/schema.h"

#include <sys/stat.h>

namespace ledger::pg {

using Kind = ledger::Refusal::Kind;

// LedgerQuery -------------------------------------------------------------

LedgerQuery::LedgerQuery(LedgerConnection &connection, const QString &sql) : m_connection(connection)
{
    int markers = 0;
    m_sql = numbered(sql, &markers);
    m_values.resize(markers);
}

void LedgerQuery::bind(int at, const QVariant &v)
{
    if (at < 1 || at > m_values.size())
        return;
    if (!v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isNull()))
        m_values[at - 1] = std::nullopt;
    else
        m_values[at - 1] = v.toString();
}

bool LedgerQuery::next()
{
    if (!m_status)
        return false;
    if (!m_ran) {
        m_ran = true;
        m_row = -1;
        m_changes = 0;
        m_newId = 0;
        m_status = m_connection.run(m_sql, m_values, m_result);
        if (!m_status)
            return false;
        m_changes = m_result.affected();
        // INSERT ... RETURNING "ID": its one row is the new row's ID.
        if (m_result.command().startsWith("INSERT") && m_result.rowCount() == 1 && m_result.columnCount() == 1)
            m_newId = m_result.text(0, 0).toLongLong();
    }
    return ++m_row < m_result.rowCount();
}

void LedgerQuery::reset()
{
    m_ran = false;
    m_row = -1;
    m_result = Result();
    m_status = Status::success();
}

bool LedgerQuery::isNull(int column) const { return !m_result.value(m_row, column).has_value(); }

qint64 LedgerQuery::integer(int column) const { return m_result.text(m_row, column).toLongLong(); }

QVariant LedgerQuery::text(int column) const
{
    const Value v = m_result.value(m_row, column);
    if (!v)
        return QVariant();
    return v->isEmpty() ? QString::fromLatin1("", 0) : *v;
}

// LedgerConnection --------------------------------------------------------

LedgerConnection::LedgerConnection(QByteArray conninfo, SessionSettings settings, QString shown)
    : m_session(std::move(conninfo), settings), m_shown(std::move(shown)), m_lockTimeoutMs(settings.lockTimeoutMs)
{
    m_target = m_session.target();
    m_session.setWaitHook([this] {
        if (waitHook())
            waitHook()();
    });
}

Status LedgerConnection::open()
{
    const StartupFailure f = m_session.open();
    m_target = m_session.target();
    if (f.failed()) {
        ledger::Refusal r = refusalOf(f);
        r.where = m_shown;
        return Status::refused(r);
    }
    return Status::success();
}

const db::Dialect &LedgerConnection::dialect() const { return pg::dialect(); }

std::unique_ptr<db::Query> LedgerConnection::prepare(const QString &sql)
{
    return std::make_unique<LedgerQuery>(*this, sql);
}

void LedgerConnection::watch(std::function<bool()> goOn, int)
{
    m_watched = bool(goOn);
    m_session.setWatch(std::move(goOn));
}

Status LedgerConnection::refused(const Refusal &refusal) const
{
    ledger::Refusal r = refusalOf(refusal, m_target);
    r.where = m_shown;
    return Status::refused(r);
}

// A session lost is started again before the next statement, unless a
// transaction was under way on it: that one is refused to its end, so that
// nothing of it runs on the new session outside it. One found gone between
// statements (the server restarted meanwhile) is started again before the
// statement is sent, which then runs as if nothing had happened.
Status LedgerConnection::ready()
{
    if (!m_inTransaction)
        m_session.lookForGoodbye();
    if (m_session.lost() && !m_inTransaction) {
        if (const StartupFailure f = m_session.reconnect(); f.failed()) {
            ledger::Refusal r = refusalOf(Refusal{RefusalKind::ConnectionLost, {}, f.detail}, m_target);
            r.where = m_shown;
            return Status::refused(r.because(refusalOf(f)));
        }
        m_lockTimeoutMs = -1;   // the new session starts with the settings' own
    }
    if (m_session.isOpen() && m_lockTimeoutMs != busyWait() && !m_inTransaction) {
        const Result set = m_session.exec("SELECT set_config('lock_timeout', $1, false)",
                                          {QString::number(busyWait())});
        if (!set.ok())
            return refused(set.refusal());
        m_lockTimeoutMs = busyWait();
    }
    return Status::success();
}

Status LedgerConnection::run(const QByteArray &sql, const Values &values, Result &result)
{
    if (const Status s = ready(); !s)
        return s;
    // A refused statement ends the server's transaction, where the file's
    // goes on without it: a watched one (which the watch may stop, for the
    // caller to try another way in the same transaction) runs within a
    // savepoint that its refusal rolls back to.
    const bool guarded = m_watched && m_inTransaction;
    if (guarded) {
        if (const Result saved = m_session.exec("SAVEPOINT watched"); !saved.ok())
            return refused(saved.refusal());
    }
    result = m_session.exec(sql, values);
    if (guarded && m_session.isOpen())
        (void)m_session.exec(result.ok() ? QByteArrayLiteral("RELEASE SAVEPOINT watched")
                                         : QByteArrayLiteral("ROLLBACK TO SAVEPOINT watched"));
    if (result.ok())
        return Status::success();
    if (result.refusal().kind == RefusalKind::LockTimeout)
        waitRanOut();
    return refused(result.refusal());
}

Status LedgerConnection::begin(bool write)
{
    if (const Status s = ready(); !s)
        return s;
    // The server stored, after all, a write whose commit went unanswered:
    // this one, most likely the same tried again, is not made.
    if (write && !m_doubtful.isEmpty()) {
        const std::optional<bool> stored = m_session.committed(m_doubtful);
        if (stored)
            m_doubtful.clear();
        if (stored.value_or(false)) {
            ledger::Refusal r = ledger::Refusal::of(Kind::EarlierStored, m_shown, ledger::Refusal::Act::Write,
                                                    ledger::Refusal::Left::NothingWritten);
            r.code.source = ledger::Refusal::Code::Source::PostgreSQL;
            r.server = serverOf(m_target);
            return Status::refused(r);
        }
    }
    Result r;
    if (const Status s = run(write ? QByteArrayLiteral("BEGIN ISOLATION LEVEL READ COMMITTED")
                                   : QByteArrayLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"),
                             {}, r);
        !s)
        return s;
    m_inTransaction = true;
    m_xid.clear();
    if (write) {
        // Its ID, to ask about a commit whose answer the connection lost.
        if (const Status s = run("SELECT pg_current_xact_id()::text", {}, r); !s) {
            rollback();
            return s;
        }
        m_xid = r.text(0, 0).toLatin1();
    }
    return Status::success();
}

Status LedgerConnection::commit()
{
    Result r;
    const bool sent = m_session.isOpen();
    const Status s = run("COMMIT", {}, r);
    const QByteArray xid = std::exchange(m_xid, {});
    m_inTransaction = false;
    if (!s) {
        // Lost on the way: stored or not, the server tells once reached again.
        if (sent && s.is(Kind::ConnectionLost) && !xid.isEmpty()) {
            const std::optional<bool> stored = ready() ? m_session.committed(xid) : std::nullopt;
            if (stored.value_or(false))
                return Status::success();
            if (!stored) {
                // Not reached again: said so, so that nobody stores it twice,
                // and asked about before the next write.
                m_doubtful = xid;
                ledger::Refusal doubt = s.refusal();
                doubt.left = ledger::Refusal::Left::MayBeWritten;
                return Status::refused(doubt);
            }
        }
        return s;
    }
    // A refused statement had ended the transaction: the server answers
    // the COMMIT with ROLLBACK.
    if (r.command() != "COMMIT")
        return refused(Refusal{RefusalKind::Other, {}, QStringLiteral("the transaction had been aborted")});
    return Status::success();
}

void LedgerConnection::rollback()
{
    // A lost session has nothing to roll back: the server did on its own.
    if (m_inTransaction && m_session.isOpen())
        (void)m_session.exec("ROLLBACK");
    m_inTransaction = false;
    m_xid.clear();
}

// ServerLedger ------------------------------------------------------------

ServerLedger::ServerLedger(const QString &linkPath, QByteArray conninfo, QString shown, int busyWaitMs,
                           std::function<void()> waitHook, PasswordHook passwordHook)
    : m_linkPath(linkPath), m_conninfo(std::move(conninfo)), m_shown(std::move(shown)), m_busyWaitMs(busyWaitMs),
      m_waitHook(std::move(waitHook)), m_passwordHook(std::move(passwordHook))
{
    struct stat st {};
    if (::stat(file_checks::native(m_linkPath).constData(), &st) == 0) {
        m_device = quint64(st.st_dev);
        m_inode = quint64(st.st_ino);
    }
}

Status ServerLedger::checkLink(bool write) const
{
    using Kind = ledger::Refusal::Kind;
    const auto act = write ? ledger::Refusal::Act::Write : ledger::Refusal::Act::Read;
    const auto left = write ? ledger::Refusal::Left::NothingWritten : ledger::Refusal::Left::Unsaid;
    struct stat st {};
    if (::stat(file_checks::native(m_linkPath).constData(), &st) != 0)
        return Status::refused(ledger::Refusal::of(Kind::Gone, m_shown, act, left));
    if (quint64(st.st_dev) != m_device || quint64(st.st_ino) != m_inode)
        return Status::refused(ledger::Refusal::of(Kind::Replaced, m_shown, act, left));
    return Status::success();
}

ServerLedger::~ServerLedger() = default;

Status ServerLedger::open()
{
    SessionSettings settings;
    settings.lockTimeoutMs = m_busyWaitMs;
    m_connection = std::make_unique<LedgerConnection>(m_conninfo, settings, m_shown);
    m_connection->setBusyWait(m_busyWaitMs);
    m_connection->setWaitHook(m_waitHook);
    m_connection->session().setPasswordHook(m_passwordHook);
    if (const Status s = m_connection->open(); !s) {
        m_connection.reset();
        return s;
    }
    const Target target = m_connection->target();
    const ShapeCheck shape = checkTable(m_connection->session());
    Status s = Status::success();
    if (shape.refusal.refused()) {
        ledger::Refusal r = refusalOf(shape.refusal, target, ledger::Refusal::Act::Open);
        r.where = m_shown;
        r.left = ledger::Refusal::Left::Untouched;
        s = Status::refused(r);
    } else if (!shape.findings.isEmpty()) {
        ledger::Refusal r = refusalOf(shape.findings.first(), target);
        r.where = m_shown;
        s = Status::refused(r);
    }
    if (s) {
        // A role that may not do what a desk does would be refused at its
        // first read or write: said now, once.
        const Rights rights = checkRights(m_connection->session());
        if (rights.refusal.refused() || !rights.deskRights()) {
            ledger::Refusal r = refusalOf(rights.refusal.refused() ? rights.refusal
                                                                   : Refusal{RefusalKind::InsufficientPrivilege, "42501", {}},
                                          target, ledger::Refusal::Act::Open);
            r.where = m_shown;
            r.left = ledger::Refusal::Left::NothingChanged;
            s = Status::refused(r);
        }
    }
    if (!s)
        m_connection.reset();
    return s;
}

// The readers' sessions use the password this one was given, if any, and
// never write.
db::Opener ServerLedger::readers() const
{
    auto password = std::make_shared<Secret>(m_connection ? m_connection->session().password() : Secret());
    return [conninfo = m_conninfo, shown = m_shown, password](Status &why) -> std::unique_ptr<db::Connection> {
        SessionSettings settings;
        settings.readOnly = true;
        auto c = std::make_unique<LedgerConnection>(conninfo, settings, shown);
        if (!password->isNull())
            c->session().setPassword(Secret::copyOf(password->data(), password->size()));
        why = c->open();
        if (!why)
            return nullptr;
        return c;
    };
}

void ServerLedger::interrupt()
{
    if (m_connection)
        m_connection->interrupt();
}

ledger::Refusal::Server ServerLedger::server() const
{
    return m_connection ? serverOf(m_connection->target()) : ledger::Refusal::Server{};
}

} // namespace ledger::pg
