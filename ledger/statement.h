#pragma once

#include "ledger/date_rule.h"
#include "ledger/status.h"

#include <QString>
#include <QVariantList>

namespace ledger {

namespace db {
class Dialect;
}

// A statement of the program's own dialect turned into a condition on
// a_pagar in the engine's SQL (its db::Dialect), with its values bound,
// never pasted.
//
// Accepted (keywords in any case, column names exact, optionally in [ ]):
//   a_pagar
//   SELECT * FROM a_pagar
//   SELECT * FROM a_pagar WHERE <column> IS [NOT] NULL
//   SELECT * FROM a_pagar WHERE <column> <op> <operand>
// with <op> one of = < > <= >= <> and <operand> a date literal #text#
// (read by the DateRule, so in the program's date-as-text form) or a
// parameter marker ?, whose value (a QString or a QDate) comes from params.
// Date columns compare as calendar days by the DateRule; text columns as
// exact text.
struct Translation {
    QString condition;    // empty: every row
    QVariantList binds;   // in the order of the ? in condition
    bool dayKey = false;  // a comparison of a date column's day key
    bool textKey = false; // a comparison of a text column, which its index answers
};

class Statement {
public:
    // On success fills out; on refusal says why.
    static Status translate(const QString &statement, const QVariantList &params, const DateRule &rule,
                            const db::Dialect &sql, Translation &out);
};

} // namespace ledger
