#pragma once

#include "ledger/date_rule.h"

#include <QString>

namespace ledger::sqlite {

// An SQLite expression, of built-in functions only (so that the file stays
// usable by any SQLite tool, and an index on it is possible), that gives
// 'yyyy-mm-dd' for a column value that DateRule::read() reads as a day, and
// NULL for anything else. columnSql is an already quoted column name.
QString dayKeySql(const DateRule &rule, const QString &columnSql);

} // namespace ledger::sqlite
