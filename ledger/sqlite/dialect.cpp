#include "ledger/sqlite/dialect.h"

#include "ledger/sqlite/day_key.h"

#include <QStringList>

namespace ledger::sqlite {

const Dialect &dialect()
{
    static const Dialect one;
    return one;
}

QString Dialect::asText(Column c) const { return QStringLiteral("CAST(%1 AS TEXT)").arg(name(c)); }

QString Dialect::createTable(bool ifMissing) const
{
    QStringList parts{name(Column::ID) + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT")};
    for (const Column c : columnsFrom(Column::NroDocumento))
        parts.append(name(c) + QStringLiteral(" TEXT"));
    return QStringLiteral("CREATE TABLE %1a_pagar (%2)")
        .arg(ifMissing ? QStringLiteral("IF NOT EXISTS ") : QString(), parts.join(QStringLiteral(", ")));
}


// Built-in functions only, so the file stays usable by any SQLite tool. A
// search of a text column compares its stored bytes (COLLATE BINARY,
// whatever the file declares), which a plain index of the column in that
// collation answers.
QList<Dialect::Index> Dialect::indexes(const DateRule &rule) const
{
    QList<Index> out;
    for (const Column c : columnsFrom(Column::NroDocumento)) {
        const bool day = isDateColumn(c);
        const QString key = day ? dayKey(rule, c) : name(c) + QStringLiteral(" COLLATE BINARY");
        const QString indexName = day ? dayIndexName(rule, c) : textIndexName(c);
        out.append({c, indexName, QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1\" ON a_pagar (%2)").arg(indexName, key)});
    }
    return out;
}

QString Dialect::settle() const
{
    return QStringLiteral("UPDATE a_pagar SET %1 = ? WHERE %2 = ? AND coalesce(CAST(%1 AS TEXT), '') = ''")
        .arg(name(Column::DataPagamento), name(Column::ID));
}

QString Dialect::dayKey(const DateRule &rule, Column c) const { return dayKeySql(rule, name(c)); }

// The key is built by functions, which carry no collation of the column;
// BINARY says so outright, and still matches the day index.
QString Dialect::dayComparison(const DateRule &rule, Column c, const QString &op) const
{
    return QStringLiteral("%1 COLLATE BINARY %2 ?").arg(dayKey(rule, c), op);
}

// BINARY makes the comparison exact text, byte for byte, whatever collation
// the file declares for the column (NOCASE, RTRIM); in this form, the column
// itself against the value, its plain index answers it. A column of text
// affinity (the file checks see to that) stores a number as text, so no CAST
// is needed to compare it as such; only a BLOB another tool put there is not
// found as its text.
QString Dialect::textComparison(Column c, const QString &op) const
{
    return QStringLiteral("%1 %2 ? COLLATE BINARY").arg(name(c), op);
}

// A page goes in ID order through the table itself: an index on a day key
// would make SQLite read every match first and sort them. Read whole, a
// condition goes by its own index if it has one, and the whole table by its
// smallest index rather than every row's page: the + keeps SQLite from
// walking the table for the bounds.
QString Dialect::idsAfter(const QString &condition, Order order, int limit) const
{
    const QString id = name(Column::ID);
    QString sql = QStringLiteral("SELECT %1 FROM a_pagar%2 WHERE ").arg(id, limit > 0 ? QStringLiteral(" NOT INDEXED") : QString());
    if (!condition.isEmpty())
        sql += u'(' + condition + QStringLiteral(") AND ");
    const bool byIndex = limit <= 0 && (order == Order::Any || !condition.isEmpty());
    const QString bound = byIndex ? u'+' + id : id;
    sql += QStringLiteral("%1 > ? AND %1 <= ?").arg(bound);
    if (limit > 0)
        sql += QStringLiteral(" ORDER BY %1 %2 LIMIT %3")
                   .arg(id, order == Order::Descending ? QStringLiteral("DESC") : QStringLiteral("ASC"))
                   .arg(limit);
    return sql;
}

} // namespace ledger::sqlite
