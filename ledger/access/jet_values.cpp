#include "ledger/access/jet_values.h"

#include <QDate>

// mdbtools.h wraps its includes, glib.h among them, in extern "C"; glib must
// come first so that its C++ parts are not pulled in there.
#include <glib.h>
#include <mdbtools.h>

#include <cmath>

namespace ledger::jet {

bool convertible(int type)
{
    switch (type) {
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_DATETIME:
    case MDB_TEXT:
    case MDB_MEMO:
        return true;
    default:
        return false;
    }
}

bool integral(int type) { return type == MDB_BYTE || type == MDB_INT || type == MDB_LONGINT; }

// Windows-1252, the code page of a Brazilian Windows, for Jet 3 text. The
// five bytes it leaves undefined map to the C1 controls, as Windows does.
QString fromCp1252(const uchar *p, int n)
{
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    QString s;
    s.reserve(n);
    for (int i = 0; i < n; ++i) {
        const uchar c = p[i];
        s.append(c >= 0x80 && c < 0xA0 ? QChar(high[c - 0x80]) : QChar(c));
    }
    return s;
}

// Jet 4 text: UTF-16LE, or its compressed form (0xFF 0xFE, then runs of
// one-byte characters and of two-byte ones, each 0x00 switching between them).
bool fromJet4(const uchar *p, int n, QString &out)
{
    out.clear();
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bool compressed = true;
        for (int i = 2; i < n;) {
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                out.append(QChar(p[i]));
                ++i;
            } else {
                if (i + 1 >= n)
                    return false;
                out.append(QChar(char16_t(p[i] | (p[i + 1] << 8))));
                i += 2;
            }
        }
        return true;
    }
    if (n % 2)
        return false;
    out.reserve(n / 2);
    for (int i = 0; i < n; i += 2)
        out.append(QChar(char16_t(p[i] | (p[i + 1] << 8))));
    return true;
}

int fixedSize(int type)
{
    switch (type) {
    case MDB_BYTE: return 1;
    case MDB_INT: return 2;
    case MDB_LONGINT:
    case MDB_FLOAT: return 4;
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_DATETIME: return 8;
    default: return 0;
    }
}

QString currencyText(qint64 v)
{
    const bool negative = v < 0;
    const quint64 magnitude = negative ? quint64(0) - quint64(v) : quint64(v);
    QString s = (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / 10000);
    if (const quint64 fraction = magnitude % 10000) {
        QString digits = QString::number(fraction).rightJustified(4, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        s += QLatin1Char(',') + digits;
    }
    return s;
}

QString dateTimeText(double days)
{
    // 1 Jan 100 and 31 Dec 9999, the range of an Access date.
    if (!std::isfinite(days) || days < -657434.0 || days >= 2958466.0)
        return {};
    // Before 1899 the whole part counts days back and the fraction still
    // runs forward through the day.
    const double whole = std::trunc(days);
    qint64 day = qint64(whole);
    qint64 seconds = std::llround(std::fabs(days - whole) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    const QDate date = QDate(1899, 12, 30).addDays(day);
    if (!date.isValid() || date.year() < 100 || date.year() > 9999)
        return {};
    QString s = QStringLiteral("%1/%2/%3")
                    .arg(date.day(), 2, 10, QLatin1Char('0'))
                    .arg(date.month(), 2, 10, QLatin1Char('0'))
                    .arg(date.year(), 4, 10, QLatin1Char('0'));
    if (seconds)
        s += QStringLiteral(" %1:%2:%3")
                 .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return s;
}

namespace {

// Jet 3 text is in the code page, Jet 4 text in its own UTF-16 forms.
bool decodeText(bool jet3, const uchar *p, int n, QString &out)
{
    if (jet3) {
        out = fromCp1252(p, n);
        return true;
    }
    return fromJet4(p, n, out);
}

} // namespace

Status textUnreadable(Column column, qint64 id)
{
    return Status::refused(Refusal::of(Refusal::Kind::AccessTextUnreadable).withText(quotedName(column)).withNumbers(id));
}

Status decodeValue(int type, bool jet3, Column column, const uchar *p, int n, qint64 id, QVariant &out)
{
    const QString name = quotedName(column);
    const auto refused = [&](Refusal::Kind kind) {
        return Status::refused(Refusal::of(kind).withText(name).withNumbers(id));
    };
    out = QVariant();
    QString text;
    switch (type) {
    case MDB_TEXT:
    case MDB_MEMO:
        if (!decodeText(jet3, p, n, text))
            return textUnreadable(column, id);
        break;
    case MDB_DATETIME:
        text = dateTimeText(littleEndian<double>(p));
        if (text.isNull())
            return refused(Refusal::Kind::AccessDateOutOfRange);
        break;
    case MDB_MONEY:
        text = currencyText(littleEndian<qint64>(p));
        break;
    case MDB_BYTE: text = QString::number(p[0]); break;
    case MDB_INT: text = QString::number(littleEndian<qint16>(p)); break;
    case MDB_LONGINT: text = QString::number(littleEndian<qint32>(p)); break;
    case MDB_FLOAT:
    case MDB_DOUBLE: {
        const double v = type == MDB_FLOAT ? double(littleEndian<float>(p)) : littleEndian<double>(p);
        if (!std::isfinite(v))
            return refused(Refusal::Kind::AccessNotNumber);
        // As the old program's text conversion: significant digits of the
        // type, decimal comma, no thousands separator.
        text = v == 0 ? QStringLiteral("0")
                      : QString::number(v, 'g', type == MDB_FLOAT ? 7 : 15)
                            .replace(QLatin1Char('e'), QLatin1Char('E'))
                            .replace(QLatin1Char('.'), QLatin1Char(','));
        break;
    }
    default:
        Q_UNREACHABLE();
    }
    if (text.isEmpty() && isDateColumn(column))
        return Status::success();   // the empty text in a date column is no value
    out = text;
    return Status::success();
}

} // namespace ledger::jet
