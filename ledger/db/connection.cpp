/*
 * Runs statements to their end on top of the engine's own next() and status().
 */
#include "ledger/db/connection.h"

namespace ledger::db {

void Query::bindAll(const QVariantList &values, int first)
{
    // With first = 3, values[0] goes to marker 3.
    for (int i = 0; i < values.size(); ++i)
        bind(first + i, values[i]);
}

Status Query::run()
{
    while (next()) {
    }
    return status();
}

Status Connection::exec(const QString &sql) { return prepare(sql)->run(); }

} // namespace ledger::db
