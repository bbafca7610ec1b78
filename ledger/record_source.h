#pragma once

#include "ledger/date_rule.h"
#include "ledger/entry.h"
#include "ledger/status.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <vector>

namespace ledger {

class Store;
class DataControl;
class RowReader;
class RowWriter;

// One column of the current row (or of the pending row while one is open).
class Field {
public:
    Field(DataControl *owner, const QString &name);

    bool exists() const;
    const QString &name() const { return m_name; }

    // The value: a QString, or a null QVariant for no value. During AddNew or
    // Edit, a value set since is read back. Refused: unknown name, no row.
    Status read(QVariant &out) const;
    // Convenience: the value, or a null QVariant when read() refuses.
    QVariant Value() const;
    // Holds a value for the pending row: a QString (written as text; the
    // empty text in a date column becomes no value), a QDate (written as its
    // date as text), or a null QVariant (no value). Refused: unknown name,
    // ID, no pending row, a value of another type.
    Status setValue(const QVariant &value);

private:
    DataControl *m_owner;
    QString m_name;
};

// The recordset view of the data control: the operations the windows use.
class Recordset {
public:
    explicit Recordset(DataControl *owner) : m_owner(owner) {}

    bool Eof() const;              // no row at all (EOF is a C macro)
    Status AddNew();               // opens an empty pending row
    Status Edit();                 // opens the current row for change
    Field Fields(const QString &name);
    Status Update();               // stores the pending row in one transaction
    void CancelUpdate();           // drops the pending row
    Status Delete();               // removes the current row

private:
    DataControl *m_owner;
};

// Data1: the statement, the rows it yields, one current row, and the row
// held open for a write: the face the windows rely on. Its rows are read by
// a RowReader (a Refresh reads the first rows only; the rest of the IDs come
// in pages as the grid scrolls, or all at once from a reader on a connection
// of its own, and Ctrl+End reads the last page rather than every ID) and
// written by a RowWriter.
class DataControl : public QObject {
    Q_OBJECT
public:
    enum class EditMode { None, Edit, AddNew };

    DataControl(Store &store, const DateRule &rule, QObject *parent = nullptr);
    ~DataControl() override;

    // How many IDs are read at a time; tests make them small.
    struct Paging {
        int firstRows = 4096;      // of the whole table, at a Refresh
        int firstMatches = 40;     // of a statement with a condition: a few screenfuls
        int pageRows = 1024;       // as the grid scrolls, and at the end
        int probeRows = 4096;      // a day-key comparison with no more matches is read whole
        bool inBackground = true;  // the rest read by a reader of its own
    };
    static Paging &paging();

    // Takes effect at the next Refresh(). params: values of the ? markers.
    void setRecordSource(const QString &statement, const QVariantList &params = {});
    const QString &recordSource() const { return m_statement; }
    const QVariantList &parameters() const { return m_params; }

    // Reruns the statement; the first row, if any, becomes current. On a
    // refusal the rows shown and the current row stay as they were.
    Status Refresh();

    ::ledger::Recordset &recordset() { return m_recordset; }

    // For the grid and the bound box. knownRows() is the places the grid
    // shows: until the end is known (hasMoreRows()), the rows read so far;
    // then every row, some places of which may not be read yet (isRead()).
    // fetchMore() reads the next page, reachEnd() the last one, fetchAll()
    // every row; rowCount() is every row, read now if need be.
    int rowCount() const;
    int knownRows() const;
    bool hasMoreRows() const;
    bool isRead(int row) const;
    Status fetchMore();
    Status reachEnd();
    Status fetchAll();
    int currentRow() const { return m_current; }   // -1: none
    void setCurrentRow(int row);
    qint64 idAt(int row) const;
    // The stored value: QString, or null QVariant for no value (and for a row
    // that could not be read).
    QVariant value(int row, Column column) const;
    // Writes changed columns of one row, or a new row at the end, as the grid
    // does; ID may not be among them. Same rules and refusals as Update().
    Status updateRow(int row, const QHash<Column, QVariant> &values);
    Status appendRow(const QHash<Column, QVariant> &values);
    // Reads the row's stored values afresh from the file, as another copy
    // of the program may have changed them; refused when it is gone.
    Status reread(int row);
    // Sets data_pagamento of the current row to day, only if the stored row
    // is unpaid (no value or the empty text): the check and the write are one
    // statement, so two copies settle an entry once. Refused with paidOn set
    // to the stored date when it was already paid.
    Status settleCurrent(const QDate &day, QString &paidOn);

    EditMode editMode() const { return m_mode; }
    const DateRule &dateRule() const { return m_rule; }
    Store &store() const { return m_store; }

signals:
    void aboutToReset();
    void reset();
    void rowChanged(int row);
    void aboutToAppend(int row);
    void appended(int row);
    void aboutToRemove(int row);
    void removed(int row);
    // count places inserted at first (may be 0); end: the last row is
    // known after them.
    void aboutToFetch(int first, int count, bool end);
    void fetched(int first, int count, bool end);
    // Places already shown now read: their values changed.
    void rowsRead(int first, int count);
    void currentRowChanged(int row);

private:
    friend class Field;
    friend class ::ledger::Recordset;
    friend class RowReader;
    friend class RowWriter;

    Status readField(Column column, QVariant &out) const;
    Status setField(Column column, const QVariant &value);
    Status openNew();
    Status openCurrent();
    Status storePending();
    Status deleteCurrent();
    void clearPending();
    Status toStored(const QHash<Column, QVariant> &values, QHash<Column, QVariant> &stored) const;

    Store &m_store;
    const DateRule &m_rule;
    QString m_statement = QStringLiteral("a_pagar");
    QVariantList m_params;
    int m_current = -1;
    EditMode m_mode = EditMode::None;
    QHash<Column, QVariant> m_pending;   // as it will be stored
    int m_editRow = -1;                  // the row Edit opened, and its ID
    qint64 m_editId = 0;
    ::ledger::Recordset m_recordset{this};
    std::unique_ptr<RowReader> m_reader;
    std::unique_ptr<RowWriter> m_writer;
};

} // namespace ledger
