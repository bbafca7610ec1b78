/*
 * Runs SQL on one SQLite file through the C API and turns SQLite's result codes into refusals.
 * Connection::open() yields a connection, query() a statement on it; values are bound, next()
 * steps, and the column readers take the current row. A failing call goes through took() and
 * Connection::refused() to kindOf(), and the statement keeps it as its status. A Query holds a
 * reference to its Connection, so it must be gone before the connection closes. SQLite calls back
 * into the Connection while it waits for a lock or works through a long statement.
 */
#include "ledger/sqlite/connection.h"

#include "ledger/sqlite/dialect.h"
#include "ledger/values.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>

namespace ledger::sqlite {

using Kind = Refusal::Kind;

Kind kindOf(int code)
{
    // Extended codes go first, as only they tell which constraint failed: SQLITE_CONSTRAINT_UNIQUE
    // is 2067, and its low byte is just 19, SQLITE_CONSTRAINT.
    switch (code) {
    case SQLITE_CONSTRAINT_NOTNULL: return Kind::NotNull;
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: return Kind::Duplicate;
    case SQLITE_CONSTRAINT_CHECK: return Kind::CheckFailed;
    case SQLITE_CONSTRAINT_FOREIGNKEY: return Kind::ForeignKey;
    case SQLITE_CONSTRAINT_TRIGGER: return Kind::TriggerRefused;
    default: break;
    }
    // The low byte is the primary code, so an extended code without a case above still finds its
    // family: SQLITE_BUSY_SNAPSHOT, 517, gives 5, SQLITE_BUSY.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Kind::Busy;
    case SQLITE_READONLY: return Kind::ReadOnly;
    case SQLITE_FULL: return Kind::Full;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return Kind::Damaged;
    case SQLITE_IOERR: return Kind::DiskError;
    case SQLITE_CANTOPEN: return Kind::CannotOpen;
    case SQLITE_PERM: return Kind::NoPermission;
    case SQLITE_AUTH: return Kind::NotAuthorized;
    case SQLITE_NOMEM: return Kind::NoMemory;
    case SQLITE_TOOBIG: return Kind::TooBig;
    case SQLITE_CONSTRAINT: return Kind::RuleRefused;
    case SQLITE_MISMATCH: return Kind::WrongType;
    case SQLITE_INTERRUPT:
    case SQLITE_ABORT: return Kind::Interrupted;
    case SQLITE_SCHEMA: return Kind::SchemaChanged;
    case SQLITE_PROTOCOL: return Kind::Incompatible;
    case SQLITE_NOLFS: return Kind::FileTooLarge;
    case SQLITE_ERROR: return Kind::BadStatement;
    case SQLITE_FORMAT: return Kind::UnknownFormat;
    default: return Kind::EngineRefused;
    }
}

Refusal refusal(int code, const QString &where)
{
    Refusal r = Refusal::of(kindOf(code), where);
    r.code = {Refusal::Code::Source::SQLite, code, {}};
    return r;
}

// Query -------------------------------------------------------------------

Query::Query(Connection &connection, const QString &sql) : m_connection(connection)
{
    const QByteArray text = sql.toUtf8();
    took(sqlite3_prepare_v2(connection.handle(), text.constData(), int(text.size()), &m_st, nullptr));
    // Kept apart from m_status, which reset() clears: a statement that did not prepare must stay
    // refused.
    m_prepared = m_status.ok();
}

Query::~Query() { sqlite3_finalize(m_st); }

void Query::took(int rc)
{
    // The first failure stays, so a later one cannot hide the cause; after a failed bind, next()
    // does not step at all.
    if (rc != SQLITE_OK && m_status.ok())
        m_status = Status::refused(m_connection.refused(rc));
}

// Positions count from 1. Types other than int and qint64, a double or a bool too, are bound as
// their text.
void Query::bind(int at, const QVariant &v)
{
    if (!m_prepared)
        return;
    // A null QString is no value, as Qt's own driver binds it.
    if (!v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isNull())) {
        took(sqlite3_bind_null(m_st, at));
    } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
        took(sqlite3_bind_int64(m_st, at, v.toLongLong()));
    } else {
        // As UTF-8: SQLite reads a leading U+FEFF or U+FFFE of UTF-16 as a
        // byte order mark, dropping it (and swapping what follows).
        const QByteArray utf8 = v.toString().toUtf8();
        // SQLITE_TRANSIENT has SQLite copy the bytes at once, as utf8 is gone before the statement
        // runs.
        took(sqlite3_bind_text(m_st, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
    }
}

// Unlike bind(), a null QString is stored here as empty text, not as NULL.
void Query::bindUtf8(int at, const QString &text)
{
    if (!m_prepared)
        return;
    const QByteArray utf8 = text.toUtf8();
    took(sqlite3_bind_text(m_st, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
}

// False means either no more rows or a failure; only status() tells which.
bool Query::next()
{
    if (!m_status)
        return false;
    const int rc = sqlite3_step(m_st);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        took(rc);
    return false;
}

void Query::reset()
{
    if (!m_prepared)
        return;
    // The bound values survive this. SQLite returns the last step's error again here, so the
    // result is not passed to took().
    sqlite3_reset(m_st);
    m_status = Status::success();
}

bool Query::isNull(int column) const { return sqlite3_column_type(m_st, column) == SQLITE_NULL; }

// NULL reads as 0, so ask isNull() where the difference matters.
qint64 Query::integer(int column) const { return sqlite3_column_int64(m_st, column); }

QVariant Query::text(int column) const
{
    if (sqlite3_column_type(m_st, column) == SQLITE_NULL)
        return QVariant();
    // The bytes as stored (UTF-8), decoded whole: SQLite's own UTF-16 turns
    // U+FFFE and U+FFFF into U+FFFD.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_st, column));
    // Asked after sqlite3_column_text(), so that it counts the UTF-8 bytes p points to.
    const int n = sqlite3_column_bytes(m_st, column);
    // Empty text comes back as a non-null string, which bind() would store as text again rather
    // than as NULL.
    return n > 0 ? values::fromUtf8Exactly(p, n) : QString::fromLatin1("", 0);
}

// Counted per connection, not per statement: read it before another statement changes rows.
qint64 Query::changes() const { return sqlite3_changes64(m_connection.handle()); }

qint64 Query::newRowId() const { return sqlite3_last_insert_rowid(m_connection.handle()); }

int Query::type(int column) const { return sqlite3_column_type(m_st, column); }

// NULL and an empty blob both give an empty array; type() tells them apart.
QByteArray Query::bytes(int column) const
{
    const auto *p = static_cast<const char *>(sqlite3_column_blob(m_st, column));
    return QByteArray(p, sqlite3_column_bytes(m_st, column));
}

// Connection --------------------------------------------------------------

namespace {

// SQLite counts every allocation under a lock of its own unless told not to
// before its first use; the program reads no such count, and making a large
// file's indexes allocates for every row (a third of that work, measured).
void skipMemoryCounts()
{
    static const bool once = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
    (void)once;
}

} // namespace

Connection::Connection(sqlite3 *db, const QString &where) : m_db(db), m_where(where) {}

std::unique_ptr<Connection> Connection::open(const QByteArray &path, Access access, const QString &where, Status &why)
{
    // Must come before the first open: once SQLite is initialized, sqlite3_config() is refused.
    skipMemoryCounts();
    sqlite3 *db = nullptr;
    const int flags = access == Access::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    const int rc = sqlite3_open_v2(path.constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still leaves a handle, which holds the finer code and must be
        // closed; read the code before closing.
        why = Status::refused(refusal(db ? sqlite3_extended_errcode(db) : rc, where));
        sqlite3_close(db);
        return nullptr;
    }
    // Without this, later calls return primary codes only and the first switch of kindOf() would
    // not match.
    sqlite3_extended_result_codes(db, 1);
    std::unique_ptr<Connection> c(new Connection(db, where));
    // The program's own wait, so the windows hear that it started.
    sqlite3_busy_handler(db, &Connection::onBusy, c.get());
    why = Status::success();
    return c;
}

Connection::~Connection()
{
    // Both handlers carry a pointer to this object, so they go before the handle is closed.
    sqlite3_busy_handler(m_db, nullptr, nullptr);
    sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    sqlite3_close(m_db);
}

const db::Dialect &Connection::dialect() const { return sqlite::dialect(); }

std::unique_ptr<db::Query> Connection::prepare(const QString &sql) { return query(sql); }

std::unique_ptr<Query> Connection::query(const QString &sql) { return std::make_unique<Query>(*this, sql); }

bool Connection::inTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

void Connection::interrupt() { sqlite3_interrupt(m_db); }

void Connection::watch(std::function<bool()> goOn, int everySteps)
{
    m_goOn = std::move(goOn);
    if (m_goOn)
        sqlite3_progress_handler(m_db, everySteps, &Connection::onProgress, this);
    else
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
}

int Connection::onProgress(void *connection)
{
    auto *self = static_cast<Connection *>(connection);
    // A nonzero result makes SQLite stop the statement with SQLITE_INTERRUPT, which kindOf() gives
    // as Interrupted.
    return self->m_goOn && !self->m_goOn() ? 1 : 0;
}

Refusal Connection::refused(int code) const
{
    Refusal r = refusal(code, m_where);
    // The explaining function may run queries on this connection, and their failures come back
    // here; the flag keeps that from recursing without end.
    if (m_explain && !m_explaining) {
        m_explaining = true;
        m_explain(r);
        m_explaining = false;
    }
    return r;
}

int Connection::onBusy(void *connection, int attempts)
{
    auto *self = static_cast<Connection *>(connection);
    // SQLite counts attempts from 0 for each wait, so the clock starts and the hook runs once per
    // wait. Time spent in the hook counts against the wait.
    if (attempts == 0) {
        self->m_waiting.start();
        if (self->waitHook())
            self->waitHook()();
    }
    const qint64 left = self->busyWait() - self->m_waiting.elapsed();
    if (left <= 0) {
        self->waitRanOut();
        return 0;
    }
    // Short steps first: most writes of another copy take a few ms.
    static const int steps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
    // The eleven short steps add up to 228 ms; after them each step is 100 ms.
    const int step = attempts < int(std::size(steps)) ? steps[attempts] : 100;
    // The last sleep is cut to the time left: with 30 ms to go, a step of 100 sleeps 30.
    sqlite3_sleep(int(std::min<qint64>(step, left)));
    return 1;
}

} // namespace ledger::sqlite
