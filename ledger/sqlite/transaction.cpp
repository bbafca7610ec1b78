// SQLite's part of db::Transaction: a write takes the whole file's write
// lock at once (IMMEDIATE), waiting on another copy as any statement does,
// so that it never fails half-way for a busy file.

#include "ledger/sqlite/connection.h"

namespace ledger::sqlite {

Status Connection::begin(bool write) { return exec(write ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")); }

Status Connection::commit() { return exec(QStringLiteral("COMMIT")); }

void Connection::rollback()
{
    if (inTransaction())
        (void)exec(QStringLiteral("ROLLBACK"));
}

} // namespace ledger::sqlite
