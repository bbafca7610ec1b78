#pragma once

#include "ledger/date_rule.h"
#include "ledger/entry.h"
#include "ledger/status.h"

#include <QVariant>

namespace ledger {

// How a value the program sets on a column becomes what the file stores,
// and how a stored value comes back. Plain rules, no database.
namespace values {

// What a value set on `column` stores: a QString (stored as TEXT exactly as
// given), or a null QVariant (no value). The empty text in a date column
// stores no value; a QDate stores its date as text. The ID column and values
// of any other type are refused.
Status toStored(Column column, const QVariant &value, const DateRule &rule, QVariant &stored);

// A stored value as the program reads it: a QString, or a null QVariant.
QVariant fromStored(const QVariant &raw);

// UTF-8 text as an engine hands it over, every character kept:
// QString::fromUtf8 would drop a leading U+FEFF as a byte order mark.
QString fromUtf8Exactly(const char *bytes, qsizetype size);

} // namespace values
} // namespace ledger
