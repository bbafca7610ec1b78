#pragma once

#include <QLineEdit>

namespace ledger {

// A date box with the mask "##/##/####" and the prompt "_". Its Text() is
// the whole text, literals and prompts included: an empty box reads
// "__/__/____".
class MaskedDateBox : public QLineEdit {
    Q_OBJECT
public:
    explicit MaskedDateBox(QWidget *parent = nullptr);

    static QString blankMask() { return QStringLiteral("__/__/____"); }
    // Ten characters, "/" at the third and sixth, a digit or "_" elsewhere.
    static bool fitsMask(const QString &text);

    QString Text() const;
    // Shows a text that fits the mask; any other text is refused and the box
    // stays as it was.
    bool SetText(const QString &text);
};

} // namespace ledger
