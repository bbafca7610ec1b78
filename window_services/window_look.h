#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace ledger {

// The forms name Windows faces ("Arial", "MS Sans Serif", "Trebuchet MS").
// Each is drawn with one free face of nearly the same widths, installed with
// the program, whatever else the machine has: a face found by chance (or by
// a fontconfig alias) would move every caption.
QString faceFor(const QString &formFace);

// The face every control without a font of its own uses: MS Sans Serif's
// stand-in at 8.25 pt, as the old forms had.
QFont defaultFont();

// Run once a window's form is set up, before anything is sized to its text:
// every control is drawn in its chosen face, and a push button with the
// focus takes Enter (Return or the keypad's) as it takes Space.
void dressWindow(QWidget *window);

} // namespace ledger
