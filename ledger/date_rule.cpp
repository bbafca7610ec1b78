#include "ledger/date_rule.h"

#include <array>

namespace ledger {

namespace {

const QString fallbackFormat = QStringLiteral("dd/MM/yyyy");

// Separators that can stand in a GLOB pattern and an SQL literal as they are.
bool isPlainSeparator(QChar c) { return c == u'/' || c == u'.' || c == u'-'; }

// Length of the run of `letter` at `at`.
qsizetype runOf(const QString &text, qsizetype at, QChar letter)
{
    qsizetype n = 0;
    while (at + n < text.size() && text.at(at + n) == letter)
        ++n;
    return n;
}

// True for d{1,2}<sep>M{1,2}<sep>yyyy exactly; gives the separator.
bool isDayFirstNumeric(const QString &format, QChar &separator)
{
    qsizetype at = 0;
    const qsizetype days = runOf(format, at, u'd');
    if (days < 1 || days > 2)
        return false;
    at += days;
    if (at >= format.size() || !isPlainSeparator(format.at(at)))
        return false;
    const QChar sep = format.at(at++);
    const qsizetype months = runOf(format, at, u'M');
    if (months < 1 || months > 2)
        return false;
    at += months;
    if (at >= format.size() || format.at(at) != sep)
        return false;
    ++at;
    if (runOf(format, at, u'y') != 4 || at + 4 != format.size())
        return false;
    separator = sep;
    return true;
}

// Only ASCII digits: the SQL side matches [0-9], so other scripts' digits
// must not read as a date here either.
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Reads 1..maxDigits ASCII digits at `at`; moves `at` past them.
bool readNumber(const QString &text, qsizetype &at, int minDigits, int maxDigits, int &value)
{
    int n = 0;
    value = 0;
    while (n < maxDigits && at < text.size() && isAsciiDigit(text.at(at))) {
        value = value * 10 + (text.at(at).unicode() - u'0');
        ++at;
        ++n;
    }
    return n >= minDigits;
}

} // namespace

DateRule::DateRule(const QLocale &locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    QChar sep;
    if (isDayFirstNumeric(format, sep)) {
        m_format = format;
        m_separator = sep;
    } else {
        m_format = fallbackFormat;
        m_separator = u'/';
    }
}

QString DateRule::toText(QDate day) const
{
    // QDate::toString uses ASCII digits whatever the locale, so the text
    // always reads back by read().
    return day.isValid() ? day.toString(m_format) : QString();
}

QString DateRule::ddmmyyyy(QDate day)
{
    return day.isValid() ? day.toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

std::optional<QDate> DateRule::read(const QString &text) const
{
    qsizetype at = 0;
    int day = 0, month = 0, year = 0;
    if (!readNumber(text, at, 1, 2, day) || at >= text.size())
        return std::nullopt;
    const QChar sep = text.at(at++);
    if (sep != u'/' && sep != m_separator)
        return std::nullopt;
    if (!readNumber(text, at, 1, 2, month) || at >= text.size() || text.at(at++) != sep)
        return std::nullopt;
    if (!readNumber(text, at, 4, 4, year) || at != text.size())
        return std::nullopt;
    const QDate date(year, month, day);
    if (year < 1 || !date.isValid())
        return std::nullopt;
    return date;
}

QString DateRule::dayKey(QDate day) { return day.toString(QStringLiteral("yyyy-MM-dd")); }

} // namespace ledger
