#pragma once

#include "ledger/entry.h"
#include "ledger/record_source.h"
#include "ledger/status.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QVariant>

#include <vector>

// The grid's view of Data1: one row per row of the record source, read from
// it as the view asks, plus a blank row at the end for a new entry. Cell edits
// are held here until the row is committed, which the window does when the
// current row moves or before a command runs.
class LedgerModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit LedgerModel(ledger::DataControl &data1, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    // Ctrl+End: the true last row, read without the rows before it.
    void reachEnd();
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The blank row after the last row of the record source.
    int newRow() const;
    // Also the second blank row that shows while the new row is typed.
    bool isNewRow(int row) const { return row >= newRow(); }

    bool hasPendingEdits() const { return m_pendingRow >= 0; }
    const QHash<ledger::Column, QVariant> &pendingEdits() const { return m_pending; }
    int pendingRow() const { return m_pendingRow; }
    // Stores the held edits: changed columns of a row, or the typed columns
    // of a new entry. On a refusal the edits stay held and shown, so that
    // nothing typed is lost: the next commit tries again, dropPending()
    // undoes them.
    ledger::Status commitPending();
    void dropPending();
    // The held row was refused by the store and not typed into since.
    bool pendingRefused() const { return m_refused; }

    // A cell of the row was painted: once read, the user has seen it, and
    // it takes typing.
    void painted(int row) const;

    // The grid's current row, marked in the record selectors.
    void setSelectorRow(int row);
    int selectorRow() const { return m_selectorRow; }

signals:
    // A cell of ID was changed; the store numbers rows, so it is refused.
    // othersKept: the row holds other edits, which stay.
    void idEditRefused(bool othersKept);

private:
    bool holds(const QModelIndex &index) const;
    // A place not read yet, or shown so and not painted since it was read.
    bool unseen(int row) const;
    bool typingNewRow() const;
    QString storedText(int row, ledger::Column column) const;
    void rowsChangedAt(int row);
    void headerChangedAt(int row);

    ledger::DataControl &m_data;
    int m_pendingRow = -1;
    QHash<ledger::Column, QVariant> m_pending;
    int m_selectorRow = -1;
    bool m_appendingOwnRow = false;
    bool m_inserting = false;
    bool m_fetching = false;
    bool m_fetchQueued = false;
    bool m_refused = false;
    mutable std::vector<int> m_shownUnread;   // places painted before they were read
};

// Installed on the grid: Ctrl+End goes to the last row, and on a large table
// the last page is read before, so that it is the true last row and not the
// last one read so far.
class ReadAllBeforeEnd : public QObject {
public:
    ReadAllBeforeEnd(LedgerModel &model, QObject *parent) : QObject(parent), m_model(model) {}
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    LedgerModel &m_model;
};
