#include "window_services/masked_date_box.h"

namespace ledger {

MaskedDateBox::MaskedDateBox(QWidget *parent) : QLineEdit(parent)
{
    setInputMask(QStringLiteral("00/00/0000;_"));
    setMaxLength(10);
}

bool MaskedDateBox::fitsMask(const QString &text)
{
    if (text.size() != 10)
        return false;
    for (int i = 0; i < 10; ++i) {
        const QChar c = text.at(i);
        if (i == 2 || i == 5) {
            if (c != u'/')
                return false;
        } else if (!(c == u'_' || (c >= u'0' && c <= u'9'))) {
            return false;
        }
    }
    return true;
}

QString MaskedDateBox::Text() const { return displayText(); }

bool MaskedDateBox::SetText(const QString &text)
{
    if (!fitsMask(text))
        return false;
    // The mask's blank is "_", so a text with prompts in it maps one to one.
    setText(text);
    return true;
}

} // namespace ledger
