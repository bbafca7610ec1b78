/*
 * Ties the texts of the search list to ledger columns and builds the SELECT for a chosen one:
 * criterionFor turns a text into a table entry, and statementFor turns its column into a statement
 * with one placeholder.
 */
#include "search/criteria.h"

namespace search {

using ledger::Column;

const std::array<Criterion, CriterionCount> &criteria()
{
    static const std::array<Criterion, CriterionCount> table{{
        {"Nº do documento", Column::NroDocumento},
        {"Data de Vencimento", Column::DataVencimento},
        {"Valor do Documento", Column::ValorDocumento},
        {"Cód. do Fornecedor", Column::CodFornecedor},
        {"Tipo de Documento", Column::TipoDocumento},
        {"Descrição", Column::Descricao},
        {"Data de Lançamento", Column::DataLancamento},
        {"Data de Pagamento", Column::DataPagamento},
    }};
    return table;
}

QString itemText(const Criterion &criterion) { return QString::fromUtf8(criterion.item); }

const Criterion *criterionFor(const QString &text)
{
    // Iterates by reference: the pointer returned aims into the static table and stays valid after
    // the call.
    for (const auto &c : criteria())
        if (text == itemText(c))
            return &c;
    return nullptr;
}

QString statementFor(Column column)
{
    // Brackets keep names with accents whole, as Jet writes them.
    return QStringLiteral("SELECT * FROM a_pagar WHERE [%1] = ?").arg(ledger::columnName(column));
}

} // namespace search
