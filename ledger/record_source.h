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

class QSqlQuery;

namespace ledger {

class Store;
class DataControl;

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

// Data1: the statement, the rows it yields, one current row. Rows are read
// from the file in batches as they are asked for; only their IDs are held,
// and of the whole table only the first rows' until a row past them (or
// rowCount()) is asked for.
class DataControl : public QObject {
    Q_OBJECT
public:
    enum class EditMode { None, Edit, AddNew };

    DataControl(Store &store, const DateRule &rule, QObject *parent = nullptr);
    ~DataControl() override;

    // Takes effect at the next Refresh(). params: values of the ? markers.
    void setRecordSource(const QString &statement, const QVariantList &params = {});
    const QString &recordSource() const { return m_statement; }
    const QVariantList &parameters() const { return m_params; }

    // Reruns the statement; the first row, if any, becomes current. On a
    // refusal no row is held.
    Status Refresh();

    ::ledger::Recordset &recordset() { return m_recordset; }

    // For the grid and the bound box. rowCount() is every row, read now if
    // need be; knownRows() those read so far, which hasMoreRows() says are
    // not all of them until fetchMore() has read the rest.
    int rowCount() const;
    int knownRows() const;
    bool hasMoreRows() const;
    Status fetchMore();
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
    // The rest of the statement's rows, after the first ones (count may be
    // 0): every row is known after them.
    void aboutToFetch(int first, int count);
    void fetched(int first, int count);
    void currentRowChanged(int row);

private:
    friend class Field;
    friend class ::ledger::Recordset;
    struct Rows;

    Status readField(Column column, QVariant &out) const;
    Status setField(Column column, const QVariant &value);
    Status openNew();
    Status openCurrent();
    Status storePending();
    Status deleteCurrent();
    void clearPending();
    Status toStored(const QHash<Column, QVariant> &values, QHash<Column, QVariant> &stored) const;
    Status storeChanges(int row, const QHash<Column, QVariant> &stored);
    Status storeNew(const QHash<Column, QVariant> &stored);
    Status write(const QString &sql, const QVariantList &binds, bool expectOneRow, qint64 *newId = nullptr);
    Status readStored(qint64 id, QVariantList &out) const;
    void reloadRow(int row);
    void knowRow(int row) const;
    Status selectIds(const QString &condition, const QVariantList &binds);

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
    std::unique_ptr<Rows> m_rows;
};

} // namespace ledger
