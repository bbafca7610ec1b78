#pragma once

#include "ledger/date_rule.h"

#include <QLocale>

// The date rule of the program's own users, whatever the test machine's
// locale: dates as "dd/MM/yyyy".
inline const ledger::DateRule &brazilianDates()
{
    static const ledger::DateRule rule{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    return rule;
}
