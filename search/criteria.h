#pragma once

#include "ledger/entry.h"

#include <QString>
#include <array>

namespace search {

// One item of the "Buscar por:" list and the column it compares. Date
// columns compare as calendar days, the others as exact text.
struct Criterion {
    const char *item;   // text of the list item, UTF-8
    ledger::Column column;
};

inline constexpr int CriterionCount = 8;

// In list order.
const std::array<Criterion, CriterionCount> &criteria();

QString itemText(const Criterion &criterion);

// The criterion whose item is exactly text (same characters, same case);
// nullptr for any other text.
const Criterion *criterionFor(const QString &text);

// Every column of the rows whose column equals the one parameter.
QString statementFor(ledger::Column column);

} // namespace search
