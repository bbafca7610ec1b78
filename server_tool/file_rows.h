#pragma once

#include "ledger/pg/transfer.h"
#include "ledger/sqlite/connection.h"
#include "ledger/status.h"

#include <memory>
#include <optional>

// The rows of a ledger file as the server holds them: read in ID order
// through the file's own connection, each value's stored bytes taken as
// they are, so that a copy compares cell for cell.
namespace server_tool {

class FileRows {
public:
    explicit FileRows(ledger::sqlite::Connection &connection);

    // The next row; false at the end, when the file refused the reading
    // (status()), or at a value the server could not hold as it is (bad()).
    bool next(ledger::pg::Row &row);
    const ledger::Status &status() const { return m_query->status(); }

    // A value that is not UTF-8 text without NUL: sent, it would be
    // changed or refused.
    struct Bad {
        qint64 id = 0;
        ledger::Column column = ledger::Column::ID;
    };
    const std::optional<Bad> &bad() const { return m_bad; }

private:
    std::unique_ptr<ledger::sqlite::Query> m_query;
    std::optional<Bad> m_bad;
};

// How many rows the file's a_pagar holds, or no value when refused (why).
std::optional<qint64> countRows(ledger::db::Connection &connection, ledger::Status &why);

} // namespace server_tool
