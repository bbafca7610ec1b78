#pragma once

#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class QSqlDatabase;

namespace ledger {

// SQLite's own handle of an open Qt connection, for what the driver does not
// offer (busy and progress handlers, raw reads); nullptr when there is none.
sqlite3 *sqliteHandle(const QSqlDatabase &db);

// One prepared statement on a raw handle, finalized when it goes. A failed
// prepare or bind is kept, and what follows it does nothing; ok() stays true
// after a failed step(), whose code() says what went wrong.
class RawStatement {
public:
    RawStatement(sqlite3 *db, const QString &sql);
    ~RawStatement() { sqlite3_finalize(m_st); }
    RawStatement(const RawStatement &) = delete;
    RawStatement &operator=(const RawStatement &) = delete;

    bool ok() const { return m_ok; }
    // SQLite's result code of the last call.
    int code() const { return m_code; }
    sqlite3_stmt *get() const { return m_st; }

    // A null, an integer, or else the value's text.
    void bind(int at, const QVariant &v);
    // The text as UTF-8, so that it is stored exactly as its bytes compare.
    void bindUtf8(int at, const QString &text);
    // One step: SQLITE_ROW, SQLITE_DONE, or the failure's code.
    int step();
    void reset() { sqlite3_reset(m_st); }

    // Steps to the end, handing each row to f; false on an error.
    template <class F>
    bool each(F &&f)
    {
        if (!m_ok)
            return false;
        while ((m_code = sqlite3_step(m_st)) == SQLITE_ROW)
            f(m_st);
        m_ok = m_code == SQLITE_DONE;
        return m_ok;
    }

private:
    void took(int rc);

    sqlite3_stmt *m_st = nullptr;
    int m_code = SQLITE_OK;
    bool m_ok = false;
};

// A read of the file on a read-only connection and a thread of their own,
// for a long read the window need not wait for. cancel() interrupts the
// statement under way and waits for the thread; so does the destructor.
class BackgroundRead {
public:
    BackgroundRead() = default;
    ~BackgroundRead() { cancel(); }
    BackgroundRead(const BackgroundRead &) = delete;
    BackgroundRead &operator=(const BackgroundRead &) = delete;

    // Opens the file read-only on a new thread and runs read(db) there,
    // unless the open failed or cancel() came first; then done(), if given,
    // in any case.
    void start(const QByteArray &nativePath, std::function<void(sqlite3 *)> read, std::function<void()> done = {});
    void cancel();
    void wait();
    bool cancelled() const { return m_cancelled.load(); }

private:
    void run(const QByteArray &nativePath, const std::function<void(sqlite3 *)> &read);

    std::mutex m_mutex;
    sqlite3 *m_db = nullptr;
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread;
};

} // namespace ledger
