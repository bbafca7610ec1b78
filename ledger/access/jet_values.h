#pragma once

#include "ledger/entry.h"
#include "ledger/status.h"

#include <QString>
#include <QVariant>
#include <QtGlobal>

#include <bit>
#include <type_traits>

// Values as Jet (the engine of the old Access files) stores them, turned into
// the text the old program showed.
namespace ledger::jet {

// Jet stores numbers little-endian, whatever the machine. Plain C++, so the
// reading process may use it too.
template <typename T>
T littleEndian(const uchar *p)
{
    using Bits = std::conditional_t<sizeof(T) == 2, quint16, std::conditional_t<sizeof(T) == 4, quint32, quint64>>;
    static_assert(sizeof(Bits) == sizeof(T));
    Bits v = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        v = Bits(v << 8) | p[i];
    return std::bit_cast<T>(v);
}

// A type whose values the ledger's text columns can take.
bool convertible(int type);
// A type an ID can be.
bool integral(int type);
// Bytes of a fixed-size value; 0 for the others.
int fixedSize(int type);

QString fromCp1252(const uchar *p, int n);
bool fromJet4(const uchar *p, int n, QString &out);

// Currency, in ten-thousandths: decimal comma, no thousands separator, no
// trailing zeros.
QString currencyText(qint64 tenThousandths);
// Date/Time, days since 30/12/1899: "dd/mm/yyyy", with " hh:mm:ss" when it
// is not midnight; a null QString outside years 100-9999.
QString dateTimeText(double days);

// The refusal of a text of column in row id that cannot be read.
Status textUnreadable(Column column, qint64 id);

// One stored value of column in row id, as the old program showed it; a
// null QVariant for the empty text in a date column. Refuses a value that
// cannot be shown as text.
Status decodeValue(int type, bool jet3, Column column, const uchar *p, int n, qint64 id, QVariant &out);

} // namespace ledger::jet
