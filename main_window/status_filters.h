#pragma once

#include "ledger/date_rule.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <optional>

// The status filter list of the main window: its items, in list order, and
// the statement each one gives the record source.
namespace status_filters {

// The text Combo1 shows before anything is picked.
QString designText();

const QStringList &items();

// The statement of the item whose text is exactly `shown` (letters, case,
// accents and blanks), or nothing when it is none of the items. The date
// items take `today` as date as text between "#" marks.
std::optional<QString> statementFor(const QString &shown, QDate today, const ledger::DateRule &dates);

// What "X" sets, whatever was in force.
QString removeFilterStatement();

} // namespace status_filters
