#include "ledger/pg/day_key.h"

namespace ledger::pg {

QString dayKeySql(const DateRule &rule, const QString &columnSql)
{
    // The column under the "C" collation: regular expressions and the key's
    // comparisons then mean bytes, not the database's language. [0-9] is
    // ASCII digits only, as in read().
    const QString x = QStringLiteral("(%1 COLLATE \"C\")").arg(columnSql);

    QList<QChar> separators{u'/'};
    if (rule.separator() != u'/')
        separators.append(rule.separator());

    QString shapes;
    for (const QChar sep : separators) {
        // The separator in brackets stands for itself in the pattern ('.' and
        // '-' included) without a backslash, which standard_conforming_strings
        // = off would read differently. The pattern fixes the same separator
        // twice and the digits of each part, so split_part() then gives day,
        // month and year, and the casts cannot fail.
        const QString part = QStringLiteral("split_part(%1, '%2', %3)").arg(x, QString(sep));
        const QString day = part.arg(1), month = part.arg(2), year = part.arg(3);
        const QString d = day + QStringLiteral("::integer"), m = month + QStringLiteral("::integer"),
                      y = year + QStringLiteral("::integer");
        // A real day of the proleptic Gregorian calendar (as QDate's), years
        // 0001 to 9999: arithmetic rather than a cast to date, which raises
        // an error on an impossible day.
        const QString lastDay =
            QStringLiteral("CASE WHEN %1 IN (4, 6, 9, 11) THEN 30 WHEN %1 = 2 THEN CASE WHEN %2 % 4 = 0 AND "
                           "(%2 % 100 <> 0 OR %2 % 400 = 0) THEN 29 ELSE 28 END ELSE 31 END")
                .arg(m, y);
        shapes += QStringLiteral(" WHEN %1 ~ '^[0-9]{1,2}[%2][0-9]{1,2}[%2][0-9]{4}$' THEN (CASE WHEN %3 >= 1 AND "
                                 "%4 BETWEEN 1 AND 12 AND %5 BETWEEN 1 AND (%6) THEN %7 || '-' || lpad(%8, 2, '0') "
                                 "|| '-' || lpad(%9, 2, '0') END)")
                      .arg(x, QString(sep), y, m, d, lastDay, year, month, day);
    }
    return QStringLiteral("(CASE%1 END)").arg(shapes);
}

} // namespace ledger::pg
