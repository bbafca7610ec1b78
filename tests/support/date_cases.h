/*
 * Tables for tests to loop over: texts with the day a locale must read them as, and locales and
 * days to be crossed so that a date written as text is read back unchanged. Each call builds a new
 * list, so a test may change or keep its own. An invalid expected day means that the text must be
 * turned down, not that the case is left open.
 */
#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QVariant>

// The date rule's cases: a text under a locale's rule, and the day it reads
// as (an invalid QDate: no date). Every engine's day key must agree with
// them.
struct DateCase {
    const char *name;
    QString locale;
    // A variant, so that a NULL can stand beside an empty text as a case of its own.
    QVariant text;
    QDate day;
};

inline QList<DateCase> dateRuleCases()
{
    const QDate none;
    // Both 5 and 3 can be a month, so a reader that swaps day and month gives 3 May and fails the
    // comparison.
    const QDate march5(2026, 3, 5);
    const QString br = QStringLiteral("pt_BR");
    // The leap years follow the Gregorian rule in early centuries too: 2000 divides by 400 and has
    // a 29 February, while 1900 and 300 divide by 100 only and have none.
    return {
        {"dd/mm/yyyy", br, QVariant("05/03/2026"), march5},
        {"d/m/yyyy", br, QVariant("5/3/2026"), march5},
        {"dd/m/yyyy", br, QVariant("05/3/2026"), march5},
        {"d/mm/yyyy", br, QVariant("5/03/2026"), march5},
        {"day after twelve", br, QVariant("25/12/2025"), QDate(2025, 12, 25)},
        {"blank mask", br, QVariant("__/__/____"), none},
        {"partly typed day", br, QVariant("3_/12/2025"), none},
        {"partly typed year", br, QVariant("05/03/202_"), none},
        {"31 February", br, QVariant("31/02/2026"), none},
        {"31 April", br, QVariant("31/04/2026"), none},
        {"leap day", br, QVariant("29/02/2024"), QDate(2024, 2, 29)},
        {"leap day in 2000", br, QVariant("29/02/2000"), QDate(2000, 2, 29)},
        {"no leap day in 2025", br, QVariant("29/02/2025"), none},
        {"no leap day in 1900", br, QVariant("29/02/1900"), none},
        {"day 0", br, QVariant("00/03/2026"), none},
        {"month 0", br, QVariant("05/00/2026"), none},
        {"month 13", br, QVariant("05/13/2026"), none},
        {"day 32", br, QVariant("32/01/2026"), none},
        {"year 0000", br, QVariant("01/01/0000"), none},
        {"year 0001", br, QVariant("01/01/0001"), QDate(1, 1, 1)},
        {"1 March 300", br, QVariant("1/3/0300"), QDate(300, 3, 1)},
        {"no leap day in 300", br, QVariant("29/02/0300"), none},
        {"year 9999", br, QVariant("31/12/9999"), QDate(9999, 12, 31)},
        {"two-digit year", br, QVariant("05/03/26"), none},
        {"five-digit year", br, QVariant("05/03/20260"), none},
        {"three-digit day", br, QVariant("005/03/2026"), none},
        {"blank before", br, QVariant(" 05/03/2026"), none},
        {"blank after", br, QVariant("05/03/2026 "), none},
        {"line break after", br, QVariant("05/03/2026\n"), none},
        {"sign", br, QVariant("+5/3/2026"), none},
        {"ISO form", br, QVariant("2026-03-05"), none},
        {"dashes under pt_BR", br, QVariant("05-03-2026"), none},
        {"dots under pt_BR", br, QVariant("05.03.2026"), none},
        {"Arabic-Indic digits", br, QVariant(QString::fromUtf8("٠٥/٠٣/٢٠٢٦")), none},
        {"fullwidth digits", br, QVariant(QString::fromUtf8("０５/０３/２０２６")), none},
        {"empty text", br, QVariant(""), none},
        {"NULL", br, QVariant(), none},
        {"words", br, QVariant("cinco de março"), none},

        {"nl_NL own separator", QStringLiteral("nl_NL"), QVariant("5-3-2026"), march5},
        {"nl_NL slash", QStringLiteral("nl_NL"), QVariant("05/03/2026"), march5},
        {"nl_NL mixed separators", QStringLiteral("nl_NL"), QVariant("05/03-2026"), none},
        {"nl_NL dots", QStringLiteral("nl_NL"), QVariant("05.03.2026"), none},
        {"ru_RU own separator", QStringLiteral("ru_RU"), QVariant("05.03.2026"), march5},
        {"ru_RU impossible", QStringLiteral("ru_RU"), QVariant("30.02.2026"), none},
        {"ru_RU blank mask", QStringLiteral("ru_RU"), QVariant("__.__.____"), none},
    };
}

// Locales and days whose date as text must read back as the same day.
inline QList<const char *> roundTripLocales()
{
    // These differ in order and separator, as pt_BR with the day first and en_US with the month
    // first.
    return {"pt_BR", "nl_NL", "ru_RU", "fi_FI", "C", "en_US", "ar_EG", "hi_IN"};
}

inline QList<QDate> roundTripDays()
{
    // Years 1 and 45 need their leading zeros: 45 cut to two digits could come back in another
    // century. 1 and 9999 are also the ends of the four-digit range.
    return {QDate(2026, 3, 5), QDate(2026, 12, 31), QDate(2024, 2, 29), QDate(1, 1, 1), QDate(9999, 12, 31),
            QDate(45, 7, 9)};
}
