#pragma once

#include "ledger/db/connection.h"

namespace ledger::db {

// A transaction on a connection: begun when made, committed by commit(),
// rolled back on every other way out. A write takes what it writes first,
// waiting for other copies as any statement does, so that it cannot fail
// half-way for a busy file; a read sees one state of the ledger throughout.
// Made inside a transaction already under way, it is part of that one and
// leaves its end to it.
class Transaction {
public:
    enum class Kind { Read, Write };

    Transaction(Connection &connection, Kind kind);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    // Whether it began, and why not.
    const Status &begun() const { return m_begun; }
    explicit operator bool() const { return m_begun.ok(); }

    // The changes stored; refused (and rolled back) when the engine will not.
    Status commit();
    // Undone now, rather than when the guard goes.
    void rollback();

private:
    Connection &m_connection;
    Status m_begun = Status::success();
    bool m_own = false;   // begun here, and not ended yet
};

} // namespace ledger::db
