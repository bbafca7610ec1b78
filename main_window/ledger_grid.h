#pragma once

#include <QTableView>

// The ledger grid. A printable key always starts editing the current cell
// with that key: the view's keyboard search, which would move to another
// row whose cell starts with the letter typed, is left out. A click only
// makes a cell current (the form gives no edit on a click of the selected
// cell, whose delayed editor would open wherever keys typed meanwhile had
// moved), so what is typed lands in the cell the user picked.
class LedgerGrid : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;

    void keyboardSearch(const QString &search) override;
};
