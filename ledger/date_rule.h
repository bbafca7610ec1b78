#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <optional>

namespace ledger {

// "Today" is asked of a clock so that tests can pin it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDate today() const = 0;
};

class SystemClock final : public Clock {
public:
    QDate today() const override { return QDate::currentDate(); }
};

class FixedClock final : public Clock {
public:
    explicit FixedClock(QDate day) : m_day(day) {}
    QDate today() const override { return m_day; }
    void set(QDate day) { m_day = day; }

private:
    QDate m_day;
};

// How the program writes dates as text and how it reads a stored text as a
// calendar day. Both directions agree, so every date the program writes
// reads back on the same day.
class DateRule {
public:
    // The locale's short date form when it is numeric, day first, with a
    // four-digit year; pt_BR's "dd/MM/yyyy" otherwise.
    explicit DateRule(const QLocale &locale = QLocale::system());

    // Qt pattern of the date as text, e.g. "dd/MM/yyyy".
    const QString &textFormat() const { return m_format; }
    // The separator between the parts of the date as text ('/' for pt_BR).
    QChar separator() const { return m_separator; }

    // Date as text.
    QString toText(QDate day) const;
    // The pattern "dd/mm/yyyy": two-digit day and month, four-digit year, "/".
    static QString ddmmyyyy(QDate day);

    // The store's date rule: d/m/yyyy or dd/mm/yyyy (also with the date as
    // text's separator), a real calendar day with a year from 0001 to 9999.
    // Anything else (blank mask, partly typed, "31/02/2026", blanks around
    // it) is no date.
    std::optional<QDate> read(const QString &text) const;

    // The 'yyyy-mm-dd' key of a day, to compare with an engine's day key
    // of a column (db::Dialect::dayKey()).
    static QString dayKey(QDate day);

private:
    QString m_format;
    QChar m_separator;
};

} // namespace ledger
