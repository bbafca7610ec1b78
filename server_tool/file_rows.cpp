/*
 * Reads a_pagar in ID order and turns each cell into text or null for the server's row type. A
 * caller loops on next() until it is false, then asks bad() and status() why it stopped.
 */
#include "server_tool/file_rows.h"

#include "ledger/db/dialect.h"

#include <QStringDecoder>

#include <sqlite3.h>

namespace server_tool {

using ledger::Column;

FileRows::FileRows(ledger::sqlite::Connection &connection)
{
    const ledger::db::Dialect &sql = connection.dialect();
    m_query = connection.query(QStringLiteral("SELECT %1 FROM a_pagar ORDER BY %2").arg(sql.names(), sql.name(Column::ID)));
}

bool FileRows::next(ledger::pg::Row &row)
{
    if (m_bad || !m_query->next())
        return false;
    row.id = m_query->integer(0);
    for (int c = 1; c < ledger::ColumnCount; ++c) {
        // The ID travels apart as an integer, so column 1 lands in texts[0].
        ledger::pg::Value &v = row.texts[size_t(c - 1)];
        if (m_query->type(c) == SQLITE_NULL) {
            v.reset();
            continue;
        }
        // A text, a number or bytes: what the file holds, as bytes.
        const QByteArray bytes = m_query->bytes(c);
        // A BOM at the start is a character of the value, kept.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        const QString text = utf8.decode(bytes);
        // A NUL is valid UTF-8, so the decoder accepts it and it needs its own test. On this
        // return the row is half filled: cells from c on keep what they held.
        if (utf8.hasError() || bytes.contains('\0')) {
            m_bad = Bad{row.id, ledger::columnAt(c)};
            return false;
        }
        v = text;
    }
    return true;
}

std::optional<qint64> countRows(ledger::db::Connection &connection, ledger::Status &why)
{
    const std::unique_ptr<ledger::db::Query> q = connection.prepare(connection.dialect().count());
    if (!q->next()) {
        why = q->status();
        return std::nullopt;
    }
    return q->integer(0);
}

} // namespace server_tool
