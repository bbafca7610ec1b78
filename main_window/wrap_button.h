#pragma once

#include <QPushButton>

// A push button whose caption wraps onto more lines when it does not fit,
// as the old program's buttons did ("Novo" over "Lançamento"). The text
// itself is unchanged, for screen readers and tests alike.
class WrapButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *event) override;
};
