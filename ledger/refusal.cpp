/*
 * Compares refusals by content and builds the common ones, leaving text, names, numbers and cause
 * to the calls chained after.
 */
#include "ledger/refusal.h"

namespace ledger {

bool Refusal::operator==(const Refusal &other) const
{
    // Refusals made apart hold different pointers, so causes are compared by content too, down the
    // chain; two null causes are equal.
    const bool sameCause = cause == other.cause || (cause && other.cause && *cause == *other.cause);
    return kind == other.kind && act == other.act && left == other.left && code == other.code && where == other.where
           && server == other.server
           && names == other.names && kept == other.kept && text == other.text && number == other.number
           && total == other.total && sameCause;
}

Refusal Refusal::of(Kind kind, const QString &where, Act act, Left left)
{
    Refusal r;
    r.kind = kind;
    r.where = where;
    r.act = act;
    r.left = left;
    return r;
}

Refusal Refusal::system(Kind kind, int err, const QString &where)
{
    Refusal r = of(kind, where);
    r.code = {Code::Source::System, err, {}};
    return r;
}

} // namespace ledger
