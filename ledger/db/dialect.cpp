/*
 * Builds the SQL for a_pagar that engines share, leaving text conversion and day keys to each
 * engine's overrides. Markers follow the order of the columns given, so values must be bound in
 * that same order. Statements that read whole rows share selectList(), which keeps their column
 * positions alike.
 */
#include "ledger/db/dialect.h"

#include <QCryptographicHash>

#include <QStringList>

namespace ledger::db {

namespace {

QString markers(qsizetype n, const QString &separator)
{
    QStringList marks;
    for (qsizetype i = 0; i < n; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(separator);
}

} // namespace

QString Dialect::name(Column c) const { return quotedName(c); }

namespace {

// The column's part of its index's name, in plain letters.
QLatin1String indexPart(Column c)
{
    // The entries must stand in the order in which index() numbers the columns.
    static const char *const names[ColumnCount] = {"",          "documento",  "vencimento", "valor",    "fornecedor",
                                                   "tipo",      "descricao",  "lancamento", "pagamento"};
    return QLatin1String(names[index(c)]);
}

} // namespace

QString Dialect::dayIndexName(const DateRule &rule, Column c) const
{
    // Eight hex digits keep the name short however long the key expression is.
    const QByteArray hash = QCryptographicHash::hash(dayKey(rule, c).toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    return QStringLiteral("a_pagar_dia_%1_%2").arg(indexPart(c), QLatin1String(hash));
}

QString Dialect::textIndexName(Column c) { return QStringLiteral("a_pagar_texto_%1").arg(indexPart(c)); }

QString Dialect::names(Column first) const
{
    QStringList out;
    for (const Column c : columnsFrom(first))
        out.append(name(c));
    return out.join(QStringLiteral(", "));
}

QString Dialect::selectList() const
{
    // ID stays unconverted as result column 0; the text columns follow from 1.
    QStringList parts{name(Column::ID)};
    for (const Column c : columnsFrom(Column::NroDocumento))
        parts.append(asText(c));
    return parts.join(QStringLiteral(", "));
}

QString Dialect::insert(const QList<Column> &set) const
{
    // Without columns the form below would give "() VALUES ()", so a row of defaults has its own
    // statement.
    if (set.isEmpty())
        return QStringLiteral("INSERT INTO a_pagar DEFAULT VALUES");
    QStringList spelt;
    for (const Column c : set)
        spelt.append(name(c));
    return QStringLiteral("INSERT INTO a_pagar (%1) VALUES (%2)")
        .arg(spelt.join(QStringLiteral(", ")), markers(set.size(), QStringLiteral(", ")));
}

QString Dialect::update(const QList<Column> &set) const
{
    QStringList sets;
    for (const Column c : set)
        sets.append(name(c) + QStringLiteral(" = ?"));
    // Two columns give "SET a = ?, b = ? WHERE id = ?", so the ID is bound at 3. An empty set
    // would leave SET with nothing to assign.
    return QStringLiteral("UPDATE a_pagar SET %1 WHERE %2 = ?").arg(sets.join(QStringLiteral(", ")), name(Column::ID));
}

QString Dialect::remove() const { return QStringLiteral("DELETE FROM a_pagar WHERE %1 = ?").arg(name(Column::ID)); }

QString Dialect::row() const
{
    return QStringLiteral("SELECT %1 FROM a_pagar WHERE %2 = ?").arg(selectList(), name(Column::ID));
}

QString Dialect::rows(int count) const
{
    // A count of 3 gives IN (?,?,?). Without an ORDER BY, the rows need not come in the order of
    // the IDs bound.
    return QStringLiteral("SELECT %1 FROM a_pagar WHERE %2 IN (%3)")
        .arg(selectList(), name(Column::ID), markers(count, QStringLiteral(",")));
}

QString Dialect::idsWhere(const QString &condition, int limit) const
{
    // The limit is written in as a number, so the only markers are those of the condition.
    return QStringLiteral("SELECT %1 FROM a_pagar WHERE %2 LIMIT %3").arg(name(Column::ID), condition).arg(limit);
}

QString Dialect::idBounds() const
{
    // One subselect each, since engines such as SQLite can take a lone min or max from one end of
    // an index. Both are NULL for an empty table.
    return QStringLiteral("SELECT (SELECT min(%1) FROM a_pagar), (SELECT max(%1) FROM a_pagar)").arg(name(Column::ID));
}

QString Dialect::count() const { return QStringLiteral("SELECT count(*) FROM a_pagar"); }

QString Dialect::countUpTo() const
{
    // A row whose ID equals the bound one counts here and not in countPast().
    return QStringLiteral("SELECT count(*) FROM a_pagar WHERE %1 <= ?").arg(name(Column::ID));
}

QString Dialect::countPast() const
{
    return QStringLiteral("SELECT count(*) FROM a_pagar WHERE %1 > ?").arg(name(Column::ID));
}

} // namespace ledger::db
