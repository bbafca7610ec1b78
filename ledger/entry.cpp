/*
 * Holds the fixed table that describes the columns and answers every lookup from it. A Column's
 * number is its place in the table, so names, captions and the date flag come by direct index,
 * while a search by name walks the table.
 */
#include "ledger/entry.h"

namespace ledger {

const std::array<ColumnInfo, ColumnCount> &columns()
{
    // The rows must stand in the enum's order, because info() indexes by the enum's value and does
    // not look at the column field.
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

// From DataLancamento (7) it gives places 7 and 8, the last two columns.
QList<Column> columnsFrom(Column first)
{
    QList<Column> out;
    for (int i = index(first); i < ColumnCount; ++i)
        out.append(columnAt(i));
    return out;
}

} // namespace ledger
