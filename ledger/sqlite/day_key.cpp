#include "ledger/sqlite/day_key.h"

namespace ledger::sqlite {

QString dayKeySql(const DateRule &rule, const QString &columnSql)
{
    const QString &x = columnSql;
    const QString digit = QStringLiteral("[0-9]");

    // One branch per separator and per shape of day and month, the common
    // dd/mm/yyyy first: a row costs one GLOB, and the key is built from the
    // positions of that shape only. The shapes exclude each other, so the
    // branch a text enters is its only chance to be a day.
    QList<QChar> separators{u'/'};
    if (rule.separator() != u'/')
        separators.append(rule.separator());

    QString shapes;
    for (const QChar sep : separators) {
        for (const int monthDigits : {2, 1}) {
            for (const int dayDigits : {2, 1}) {
                const QString pattern = digit.repeated(dayDigits) + sep + digit.repeated(monthDigits)
                                        + sep + digit.repeated(4);
                const int monthAt = dayDigits + 2;
                const int yearAt = dayDigits + monthDigits + 3;
                const QString year = QStringLiteral("substr(%1,%2,4)").arg(x).arg(yearAt);
                const QString month = monthDigits == 1
                                          ? QStringLiteral("'0'||substr(%1,%2,1)").arg(x).arg(monthAt)
                                          : QStringLiteral("substr(%1,%2,2)").arg(x).arg(monthAt);
                const QString dayPart = dayDigits == 1 ? QStringLiteral("'0'||substr(%1,1,1)").arg(x)
                                                       : QStringLiteral("substr(%1,1,2)").arg(x);
                const QString key = QStringLiteral("%1||'-'||%2||'-'||%3").arg(year, month, dayPart);
                // With a modifier, date() carries an impossible day such as
                // 2026-02-31 over into the next month (without one it gives
                // the text back as it is), so only a key that comes back
                // unchanged is a real day. Year 0000 passes date() but is no
                // year of ours. GLOB and substr() stop at a NUL character, so
                // a text with one (more bytes than the shape) is no date.
                // SQLite's calendar is a day off around 1 March 300 (the
                // only such days in years 1 to 9999): it takes 0300-02-29
                // for a day and turns 0300-03-01 into it.
                shapes += QStringLiteral(" WHEN %1 GLOB '%2' THEN (CASE WHEN %3 <> '0000' AND "
                                         "length(CAST(%1 AS BLOB)) = %5 AND (date(%4, '+0 days') = %4 OR "
                                         "%4 = '0300-03-01') AND %4 <> '0300-02-29' THEN %4 END)")
                              .arg(x, pattern, year, key)
                              .arg(dayDigits + monthDigits + 6);
            }
        }
    }
    return QStringLiteral("(CASE%1 END)").arg(shapes);
}

} // namespace ledger::sqlite
