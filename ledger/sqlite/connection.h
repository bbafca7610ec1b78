#pragma once

#include "ledger/db/connection.h"

#include <QElapsedTimer>

#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

// The ledger's engine for a file of its own: SQLite, through its C API
// alone (no other layer between the program and the file).
namespace ledger::sqlite {

// SQLite's result code (primary or extended) as a refusal, naming the file
// where.
Refusal::Kind kindOf(int code);
Refusal refusal(int code, const QString &where);

class Connection;

class Query final : public db::Query {
public:
    Query(Connection &connection, const QString &sql);
    ~Query() override;

    void bind(int at, const QVariant &value) override;
    // The text as UTF-8, so that it is stored exactly as its bytes compare.
    void bindUtf8(int at, const QString &text);
    bool next() override;
    const Status &status() const override { return m_status; }
    void reset() override;

    bool isNull(int column) const override;
    qint64 integer(int column) const override;
    QVariant text(int column) const override;
    qint64 changes() const override;
    qint64 newRowId() const override;

    // What only SQLite says of a value: its storage class (SQLITE_TEXT, ...)
    // and its bytes as stored.
    int type(int column) const;
    QByteArray bytes(int column) const;

private:
    void took(int rc);

    Connection &m_connection;
    sqlite3_stmt *m_st = nullptr;
    Status m_status = Status::success();
    bool m_prepared = false;
};

class Connection final : public db::Connection {
public:
    enum class Access { ReadWrite, ReadOnly };

    // Opens the file at path (the name's bytes as the system has them),
    // never making one; where: the file as a refusal names it. Null, with
    // why, when SQLite will not open it.
    static std::unique_ptr<Connection> open(const QByteArray &path, Access access, const QString &where, Status &why);
    ~Connection() override;

    const db::Dialect &dialect() const override;
    std::unique_ptr<db::Query> prepare(const QString &sql) override;
    // The same, with what only SQLite's statements offer.
    std::unique_ptr<Query> query(const QString &sql);
    bool inTransaction() const override;
    void interrupt() override;
    void watch(std::function<bool()> goOn, int everySteps = 1000) override;

    // SQLite's own handle, for what only SQLite has (its file, its
    // configuration); nothing outside this engine holds it.
    sqlite3 *handle() const { return m_db; }
    const QString &where() const { return m_where; }

    // A refusal of code naming this connection's file, told first to what
    // the owner set (a full file may be a file out of IDs).
    Refusal refused(int code) const;
    void setExplain(std::function<void(Refusal &)> explain) { m_explain = std::move(explain); }

private:
    Connection(sqlite3 *db, const QString &where);
    static int onBusy(void *connection, int attempts);
    static int onProgress(void *connection);
    Status begin(bool write) override;
    Status commit() override;
    void rollback() override;

    sqlite3 *m_db;
    QString m_where;
    QElapsedTimer m_waiting;
    std::function<bool()> m_goOn;
    std::function<void(Refusal &)> m_explain;
    mutable bool m_explaining = false;
};

} // namespace ledger::sqlite
