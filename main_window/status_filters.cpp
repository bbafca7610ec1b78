#include "main_window/status_filters.h"

namespace status_filters {

namespace {

enum class Kind { DueToday, Overdue, Paid, Unpaid, All };

struct Item {
    const char *text; // UTF-8
    Kind kind;
};

constexpr Item table[] = {
    {"Vencendo Hoje", Kind::DueToday},
    {"Vencidas", Kind::Overdue},
    {"Pagas", Kind::Paid},
    {"Não Pagas", Kind::Unpaid},
    {": REMOVER FILTRO :", Kind::All},
};

QString statement(Kind kind, QDate today, const ledger::DateRule &dates)
{
    switch (kind) {
    case Kind::DueToday:
        return QStringLiteral("SELECT * FROM a_pagar WHERE data_vencimento = #") + dates.toText(today)
               + QLatin1Char('#');
    case Kind::Overdue:
        return QStringLiteral("SELECT * FROM a_pagar WHERE data_vencimento < #") + dates.toText(today)
               + QLatin1Char('#');
    case Kind::Paid:
        return QStringLiteral("SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL");
    case Kind::Unpaid:
        return QStringLiteral("SELECT * FROM a_pagar WHERE data_pagamento IS NULL");
    case Kind::All:
        break;
    }
    return removeFilterStatement();
}

} // namespace

QString designText() { return QStringLiteral("Selecione..."); }

const QStringList &items()
{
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
    return std::nullopt;
}

QString removeFilterStatement() { return QStringLiteral("SELECT * FROM a_pagar"); }

} // namespace status_filters
