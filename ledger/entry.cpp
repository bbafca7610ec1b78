#include "ledger/entry.h"

#include <QStringList>

namespace ledger {

const std::array<ColumnInfo, ColumnCount> &columns()
{
    static const std::array<ColumnInfo, ColumnCount> table{{
        {Column::ID, "ID", "ID", false, 345},
        {Column::NroDocumento, "nro_documento", "Nr. Documento", false, 1545},
        {Column::DataVencimento, "data_vencimento", "Data Vencimento", true, 1545},
        {Column::ValorDocumento, "valor_documento", "Valor Documento", false, 1545},
        {Column::CodFornecedor, "cod_fornecedor", "Cod.Fornecedor", false, 1545},
        {Column::TipoDocumento, "tipo_documento", "Tipo Documento", false, 1545},
        {Column::Descricao, "Descrição", "Descrição", false, 1545},
        {Column::DataLancamento, "data_lançamento", "Data lançamento", true, 1545},
        {Column::DataPagamento, "data_pagamento", "Data Pagamento", true, 1545},
    }};
    return table;
}

const ColumnInfo &info(Column c) { return columns()[static_cast<size_t>(c)]; }

QString columnName(Column c) { return QString::fromUtf8(info(c).name); }
QString columnCaption(Column c) { return QString::fromUtf8(info(c).caption); }
bool isDateColumn(Column c) { return info(c).isDate; }

std::optional<Column> columnByName(const QString &name)
{
    for (const auto &ci : columns())
        if (name == QString::fromUtf8(ci.name))
            return ci.column;
    return std::nullopt;
}

QString quotedName(Column c) { return u'"' + columnName(c) + u'"'; }

QList<Column> columnsFrom(Column first)
{
    QList<Column> out;
    for (int i = index(first); i < ColumnCount; ++i)
        out.append(columnAt(i));
    return out;
}

QString columnList(Column first)
{
    QStringList names;
    for (const Column c : columnsFrom(first))
        names.append(quotedName(c));
    return names.join(QStringLiteral(", "));
}

QString selectList()
{
    QStringList parts{quotedName(Column::ID)};
    for (const Column c : columnsFrom(columnAt(index(Column::ID) + 1)))
        parts.append(QStringLiteral("CAST(%1 AS TEXT)").arg(quotedName(c)));
    return parts.join(QStringLiteral(", "));
}

QString createTableSql()
{
    QStringList parts{quotedName(Column::ID) + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT")};
    for (const Column c : columnsFrom(columnAt(index(Column::ID) + 1)))
        parts.append(quotedName(c) + QStringLiteral(" TEXT"));
    return QStringLiteral("CREATE TABLE a_pagar (%1)").arg(parts.join(QStringLiteral(", ")));
}

QString insertSql(const QList<Column> &set)
{
    if (set.isEmpty())
        return QStringLiteral("INSERT INTO a_pagar DEFAULT VALUES");
    QStringList names, marks;
    for (const Column c : set) {
        names.append(quotedName(c));
        marks.append(QStringLiteral("?"));
    }
    return QStringLiteral("INSERT INTO a_pagar (%1) VALUES (%2)")
        .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

QString updateSql(const QList<Column> &set)
{
    QStringList sets;
    for (const Column c : set)
        sets.append(quotedName(c) + QStringLiteral(" = ?"));
    return QStringLiteral("UPDATE a_pagar SET %1 WHERE %2 = ?").arg(sets.join(QStringLiteral(", ")), quotedName(Column::ID));
}

} // namespace ledger
