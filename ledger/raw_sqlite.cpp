/*
 * Gives direct access to SQLite beside Qt's driver: the raw handle of a Qt connection, statements
 * on such a handle, and long reads on a thread and connection of their own. RawStatement carries
 * the last result code from call to call, so a chain of binds can be checked once at its end.
 * BackgroundRead shares m_db between its thread and cancel(), under the mutex, so that only a
 * handle still open is interrupted.
 */
#include "ledger/raw_sqlite.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlDriver>

namespace ledger {

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    // The variant is read as a raw pointer below, so its type name must match exactly; another
    // driver's handle gives nullptr. The pointer stays the driver's and must not be closed here.
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(v.constData());
}

RawStatement::RawStatement(sqlite3 *db, const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    m_code = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_st, nullptr);
    m_ok = m_code == SQLITE_OK;
}

void RawStatement::took(int rc)
{
    m_code = rc;
    m_ok = rc == SQLITE_OK;
}

void RawStatement::bind(int at, const QVariant &v)
{
    if (!m_ok)
        return;
    if (v.isNull()) {
        took(sqlite3_bind_null(m_st, at));
    } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
        // Only Int and LongLong go in as integers; an unsigned number or a double is bound as text
        // by the branch below.
        took(sqlite3_bind_int64(m_st, at, v.toLongLong()));
    } else {
        const QString text = v.toString();
        // The length is in bytes, two for each UTF-16 unit: "abc" gives 6. SQLITE_TRANSIENT makes
        // SQLite copy the text, which is gone when this block ends.
        took(sqlite3_bind_text16(m_st, at, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT));
    }
}

void RawStatement::bindUtf8(int at, const QString &text)
{
    if (!m_ok)
        return;
    const QByteArray utf8 = text.toUtf8();
    took(sqlite3_bind_text(m_st, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
}

int RawStatement::step()
{
    if (!m_ok)
        return m_code;
    m_code = sqlite3_step(m_st);
    return m_code;
}

// An earlier thread must have been waited for, since assigning over a joinable std::thread ends
// the program. done runs on the new thread and so must not call wait() or cancel(), which would
// join the thread to itself.
void BackgroundRead::start(const QByteArray &nativePath, std::function<void(sqlite3 *)> read,
                           std::function<void()> done)
{
    m_thread = std::thread([this, nativePath, read = std::move(read), done = std::move(done)] {
        run(nativePath, read);
        if (done)
            done();
    });
}

void BackgroundRead::run(const QByteArray &nativePath, const std::function<void(sqlite3 *)> &read)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(nativePath.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        // It reads each page once, one after another: a small cache does,
        // and a large ledger's pages need not be held a second time.
        sqlite3_exec(db, "PRAGMA cache_size = -512", nullptr, nullptr, nullptr);
        {
            std::lock_guard lock(m_mutex);
            // Checked under the lock that cancel() holds while it sets the flag, so an earlier
            // cancel leaves m_db null and the read is skipped.
            m_db = m_cancelled.load() ? nullptr : db;
        }
        if (m_db)
            read(db);
        std::lock_guard lock(m_mutex);
        // Cleared before the close below, so cancel() cannot interrupt a closed handle.
        m_db = nullptr;
    }
    // SQLite usually hands out a handle even when the open fails, and it has to be closed as well;
    // closing nullptr does nothing.
    sqlite3_close(db);
}

void BackgroundRead::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        m_cancelled.store(true);
        if (m_db)
            sqlite3_interrupt(m_db);
    }
    // Joined after the lock is released: run() needs the mutex to clear m_db, and waiting with it
    // held would block both threads for good.
    wait();
}

void BackgroundRead::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace ledger
