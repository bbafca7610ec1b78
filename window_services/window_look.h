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

// Run once a window's form is set up and its size fixed, for what a form
// cannot keep: a control's "pointSizeF" property becomes its font's size
// (Designer keeps whole points only), an editable combo box keeps its design
// text with no item current and no completer, and the window is placed
// centred on its owner's screen (on its own screen when it has no owner).
void prepareForm(QWidget *window);

} // namespace ledger
