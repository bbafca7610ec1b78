#pragma once

#include "ledger/date_rule.h"

#include <QString>

namespace ledger::pg {

// The PostgreSQL form of DateRule::sqlDayKey(): 'yyyy-mm-dd' for a column
// value that DateRule::read() reads as a day, NULL for anything else. Built
// of immutable built-in functions only, so that an expression index on it
// is possible, and it never raises an error, whatever the text. Its result
// is collated "C", so comparisons with a bound key are byte for byte and use
// that index whatever the database's or the column's collation.
// columnSql is an already quoted column name.
QString dayKeySql(const DateRule &rule, const QString &columnSql);

} // namespace ledger::pg
