/*
 * Turns a picked filter caption into a SELECT over a_pagar. One table serves both directions:
 * items() hands out its captions, and statementFor() looks the shown text up among them and has
 * statement() build the SQL for the matching kind. The caller supplies today's date and the date
 * format.
 */
#include "main_window/status_filters.h"

#include "ledger/entry.h"

namespace status_filters {

namespace {

enum class Kind { DueToday, Overdue, Paid, Unpaid, All };

struct Item {
    const char *text; // UTF-8
    Kind kind;
};

// Row order is list order, and each text is also the lookup key.
constexpr Item table[] = {
    {"Vencendo Hoje", Kind::DueToday},
    {"Vencidas", Kind::Overdue},
    {"Pagas", Kind::Paid},
    {"Não Pagas", Kind::Unpaid},
    {": REMOVER FILTRO :", Kind::All},
};

QString statement(Kind kind, QDate today, const ledger::DateRule &dates)
{
    using ledger::Column;
    const auto where = [](Column c, const QString &test) {
        return QStringLiteral("SELECT * FROM a_pagar WHERE %1 %2").arg(ledger::columnName(c), test);
    };
    const QString day = u'#' + dates.toText(today) + u'#';
    switch (kind) {
    case Kind::DueToday: return where(Column::DataVencimento, QStringLiteral("= ") + day);
    // Strictly before today, so an entry due today matches only DueToday.
    case Kind::Overdue: return where(Column::DataVencimento, QStringLiteral("< ") + day);
    case Kind::Paid: return where(Column::DataPagamento, QStringLiteral("IS NOT NULL"));
    case Kind::Unpaid: return where(Column::DataPagamento, QStringLiteral("IS NULL"));
    // No WHERE clause: falls out to the same statement that "X" sets.
    case Kind::All: break;
    }
    return removeFilterStatement();
}

} // namespace

QString designText() { return QStringLiteral("Selecione..."); }

const QStringList &items()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QStringList list = [] {
        QStringList l;
        for (const Item &i : table)
            l.append(QString::fromUtf8(i.text));
        return l;
    }();
    return list;
}

std::optional<QString> statementFor(const QString &shown, QDate today, const ledger::DateRule &dates)
{
    for (const Item &i : table)
        if (shown == QString::fromUtf8(i.text))
            return statement(i.kind, today, dates);
    // The design text ends here too, as it is not in the table.
    return std::nullopt;
}

QString removeFilterStatement() { return QStringLiteral("SELECT * FROM a_pagar"); }

} // namespace status_filters
