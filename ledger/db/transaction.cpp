/*
 * Guards a connection's transaction with one ownership flag, so that only the guard that began it
 * commits it or rolls it back.
 */
#include "ledger/db/transaction.h"

namespace ledger::db {

Transaction::Transaction(Connection &connection, Kind kind) : m_connection(connection)
{
    if (m_connection.inTransaction())
        return;
    m_begun = m_connection.begin(kind == Kind::Write);
    m_own = m_begun.ok();
}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit()
{
    if (!m_begun || !m_own)
        return m_begun;
    // Cleared first, so the destructor does not roll back a second time.
    m_own = false;
    const Status s = m_connection.commit();
    if (!s)
        m_connection.rollback();
    return s;
}

void Transaction::rollback()
{
    if (m_own)
        m_connection.rollback();
    m_own = false;
}

} // namespace ledger::db
