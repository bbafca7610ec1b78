#pragma once

#include "ledger/status.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>

// The one way the ledger talks to its engine: a connection, its prepared
// statements and its transactions (ledger/db/transaction.h), whatever the
// engine. An engine implements Connection and Query (and a Dialect for its
// SQL); nothing above this folder and the engine's own sees the engine.
namespace ledger::db {

class Dialect;

// How long a statement waits for another copy of the program (or another
// desk) that holds what it needs, before it is refused as busy.
inline constexpr int BusyWaitMs = 5000;

// One prepared statement. A statement that could not be prepared is kept:
// what follows does nothing, and status() says why.
class Query {
public:
    virtual ~Query() = default;
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    // The value of the ? at `at` (from 1): a null QVariant (or a null
    // QString) for no value, an integer, or else the value's text, exactly.
    virtual void bind(int at, const QVariant &value) = 0;
    // values from the marker at `first` on.
    void bindAll(const QVariantList &values, int first = 1);

    // One step: true with a row to read; false at the end, or when refused
    // (status() says which).
    virtual bool next() = 0;
    virtual const Status &status() const = 0;
    // Back to the start, the values kept; a read holds the data until then.
    virtual void reset() = 0;

    // The current row's columns, from 0.
    virtual bool isNull(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
    // The value as text, or a null QVariant for no value.
    virtual QVariant text(int column) const = 0;

    // After a write: the rows it changed, and the ID of the row it added.
    virtual qint64 changes() const = 0;
    virtual qint64 newRowId() const = 0;

    // Steps to the end, the rows left unread.
    Status run();
    // Steps to the end, each row to f.
    template <class F>
    Status each(F &&f)
    {
        while (next())
            f(static_cast<const Query &>(*this));
        return status();
    }

protected:
    Query() = default;
};

class Connection {
public:
    virtual ~Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    virtual const Dialect &dialect() const = 0;
    virtual std::unique_ptr<Query> prepare(const QString &sql) = 0;
    // A statement without values, run to its end.
    Status exec(const QString &sql);

    virtual bool inTransaction() const = 0;
    // From any thread: the statement under way stops, refused as
    // interrupted; a statement started later runs.
    virtual void interrupt() = 0;
    // goOn is asked now and then (every so many of the engine's steps)
    // while a statement works; false stops it, refused as interrupted. An
    // empty function stops the watch.
    virtual void watch(std::function<bool()> goOn, int everySteps = 1000) = 0;

    // How long a statement waits on another copy's lock (BusyWaitMs unless
    // changed), and what is called once when it starts waiting, so that the
    // windows can show that the program waits and is not frozen.
    void setBusyWait(int ms) { m_busyWaitMs = ms; }
    int busyWait() const { return m_busyWaitMs; }
    void setWaitHook(std::function<void()> hook) { m_waitHook = std::move(hook); }
    const std::function<void()> &waitHook() const { return m_waitHook; }
    // How many statements were refused because what they waited for stayed
    // held for the whole wait.
    int waitsRunOut() const { return m_waitsRunOut.load(); }

protected:
    Connection() = default;
    void waitRanOut() { ++m_waitsRunOut; }

private:
    friend class Transaction;
    // Only through a Transaction.
    virtual Status begin(bool write) = 0;
    virtual Status commit() = 0;
    virtual void rollback() = 0;

    int m_busyWaitMs = BusyWaitMs;
    std::function<void()> m_waitHook;
    std::atomic<int> m_waitsRunOut{0};
};

// Opens a connection of its own (on any thread), or gives why it cannot.
using Opener = std::function<std::unique_ptr<Connection>(Status &why)>;

} // namespace ledger::db
