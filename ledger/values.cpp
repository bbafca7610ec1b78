#include "ledger/values.h"

#include <QDate>
#include <QStringDecoder>

namespace ledger::values {

namespace {

// A QString that is empty but not null: Qt binds a null QString as NULL,
// and an empty text column must store ''.
QString emptyText() { return QString::fromLatin1("", 0); }

} // namespace

Status toStored(Column column, const QVariant &value, const DateRule &rule, QVariant &stored)
{
    if (column == Column::ID)
        return Status::refused(Refusal::Kind::IdNotWritable);

    // A null variant (Field::Value() of an empty column) is no value.
    if (!value.isValid() || value.isNull()) {
        stored = QVariant();
        return Status::success();
    }

    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.isEmpty()) {
            // A new unpaid entry writes "" as its payment date; storing no
            // value makes "Não Pagas" and the settle test agree it is unpaid.
            stored = isDateColumn(column) ? QVariant() : QVariant(emptyText());
        } else {
            stored = text;
        }
        return Status::success();
    }
    case QMetaType::QDate: {
        const QDate day = value.toDate();
        if (!day.isValid())
            return Status::refused(Refusal::of(Refusal::Kind::InvalidDate).withText(columnName(column)));
        stored = rule.toText(day);
        return Status::success();
    }
    default:
        break;
    }
    return Status::refused(Refusal::of(Refusal::Kind::NotTextOrDate).withText(columnName(column)));
}

QVariant fromStored(const QVariant &raw)
{
    if (raw.isNull() || !raw.isValid())
        return QVariant();
    if (raw.typeId() == QMetaType::QString) {
        const QString text = raw.toString();
        return text.isNull() ? QVariant(emptyText()) : QVariant(text);
    }
    return raw.toString();
}

QString fromUtf8Exactly(const char *bytes, qsizetype size)
{
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return QString(decode(QByteArrayView(bytes, size)));
}

} // namespace ledger::values
