/*
 * Keeps one statement, its current row and at most one row held open for a write, and passes reads
 * to the RowReader and writes to the RowWriter. Field and Recordset hold only a pointer to the
 * DataControl and forward to it, so it must outlive them. A write through them goes in order:
 * AddNew() or Edit() opens a row, setValue() converts and holds values, Update() stores them. The
 * grid's own writes skip the held row and drop it if one is open. A refused value or an unknown
 * column name also drops it, so a half-filled row cannot be stored later.
 */
#include "ledger/record_source.h"

#include "ledger/row_reader.h"
#include "ledger/row_writer.h"
#include "ledger/statement.h"
#include "ledger/store.h"
#include "ledger/values.h"

#include <algorithm>

namespace ledger {

using Kind = Refusal::Kind;

namespace {

Status noCurrentRow() { return Status::refused(Kind::NoCurrentRow); }

Status unknownColumn(const QString &name) { return Status::refused(Refusal::of(Kind::UnknownColumn).withText(name)); }

} // namespace

// Field -------------------------------------------------------------------

Field::Field(DataControl *owner, const QString &name) : m_owner(owner), m_name(name) {}

// The name is looked up at each use and not when the Field is made, so a Field with an unknown
// name can exist and is refused only when read or set.
bool Field::exists() const { return columnByName(m_name).has_value(); }

Status Field::read(QVariant &out) const
{
    // Cleared first, so a refusal leaves no old value behind; readField() also counts on it for a
    // new row's unset columns.
    out = QVariant();
    const auto column = columnByName(m_name);
    if (!column)
        return unknownColumn(m_name);
    return m_owner->readField(*column, out);
}

QVariant Field::Value() const
{
    QVariant v;
    return read(v) ? v : QVariant();
}

Status Field::setValue(const QVariant &value)
{
    const auto column = columnByName(m_name);
    if (!column) {
        // The whole open row goes, not just this value: an Update() that follows is refused with
        // NoRowOpen instead of storing a row that lacks a column.
        m_owner->clearPending();
        return unknownColumn(m_name);
    }
    return m_owner->setField(*column, value);
}

// Recordset ---------------------------------------------------------------

bool Recordset::Eof() const { return m_owner->knownRows() == 0; }
Status Recordset::AddNew() { return m_owner->openNew(); }
Status Recordset::Edit() { return m_owner->openCurrent(); }
Field Recordset::Fields(const QString &name) { return Field(m_owner, name); }
Status Recordset::Update() { return m_owner->storePending(); }
void Recordset::CancelUpdate() { m_owner->clearPending(); }
Status Recordset::Delete() { return m_owner->deleteCurrent(); }

// DataControl -------------------------------------------------------------

DataControl::DataControl(Store &store, const DateRule &rule, QObject *parent)
    : QObject(parent), m_store(store), m_rule(rule), m_reader(std::make_unique<RowReader>(*this, store)),
      m_writer(std::make_unique<RowWriter>(*this, *m_reader, store))
{
}

// Defined here because the unique_ptr members need the full RowReader and RowWriter to delete
// them, and the header only declares those.
DataControl::~DataControl() = default;

void DataControl::setRecordSource(const QString &statement, const QVariantList &params)
{
    m_statement = statement;
    m_params = params;
}

// One set of sizes for every DataControl in the process; a change through the reference reaches
// them all.
DataControl::Paging &DataControl::paging()
{
    static Paging p;
    return p;
}

Status DataControl::Refresh()
{
    // An open row is dropped even when the statement is then refused. Translating comes before the
    // reader is touched, so a bad statement leaves its rows alone.
    clearPending();
    Translation t;
    if (const Status s = Statement::translate(m_statement, m_params, m_rule, m_store.dialect(), t); !s)
        return s;
    return m_reader->refresh(t);
}

// Const, yet it may read the rest of the rows. A failure is not reported: the count is then of the
// places known so far, so call fetchAll() first where the difference matters.
int DataControl::rowCount() const
{
    (void)m_reader->fetchAll();
    return m_reader->count();
}

int DataControl::knownRows() const { return m_reader->count(); }

bool DataControl::hasMoreRows() const { return !m_reader->endKnown(); }

bool DataControl::isRead(int row) const { return m_reader->isRead(row); }

Status DataControl::fetchMore() { return m_reader->fetchMore(); }

Status DataControl::reachEnd() { return m_reader->reachEnd(); }

Status DataControl::fetchAll() { return m_reader->fetchAll(); }

void DataControl::setCurrentRow(int row)
{
    if (row < -1 || row == m_current)
        return;
    // Must come before count() and isRead(), which judge the row by what the reader knows at that
    // moment.
    m_reader->knowRow(row);
    if (row >= m_reader->count())
        return;
    // A place that could not be read is no entry to act on, and the one
    // current before is not where the user now is either.
    if (row >= 0 && !m_reader->isRead(row))
        row = -1;
    // Tested again because row may just have become -1: with no current row before, choosing an
    // unreadable place changes nothing and sends no signal.
    if (row == m_current)
        return;
    // Set before the signal, so a slot that asks currentRow() gets the new row.
    m_current = row;
    emit currentRowChanged(row);
}

qint64 DataControl::idAt(int row) const { return m_reader->id(row); }

QVariant DataControl::value(int row, Column column) const { return m_reader->value(row, column); }

Status DataControl::readField(Column column, QVariant &out) const
{
    if (m_mode != EditMode::None) {
        // contains() and not a test for null, because a null that was set means "no value" and
        // must hide the stored one.
        if (m_pending.contains(column)) {
            out = m_pending.value(column);
            return Status::success();
        }
        if (m_mode == EditMode::AddNew)
            return Status::success();   // a new row has no value yet, not even an ID
    }
    // While Edit is open the row it opened is read, not the current one, which may have moved:
    // Edit on row 3, then current row 7, still reads row 3.
    const int row = m_mode == EditMode::Edit ? m_editRow : m_current;
    if (row < 0 || row >= knownRows())
        return noCurrentRow();
    if (column == Column::ID) {
        out = QString::number(idAt(row));
        return Status::success();
    }
    // Straight from the file: a window copies what is stored now.
    QVariantList stored;
    if (const Status s = m_writer->readStored(idAt(row), stored); !s)
        return s;
    // The stored list leaves out the ID, so each column sits one place lower: index 3 is item 2.
    out = stored.at(index(column) - 1);
    return Status::success();
}

Status DataControl::setField(Column column, const QVariant &value)
{
    if (m_mode == EditMode::None)
        return Status::refused(Refusal::of(Kind::NoRowOpen, QString(), Refusal::Act::SetValue));
    QVariant stored;
    if (const Status s = values::toStored(column, value, m_rule, stored); !s) {
        // Nothing of a row with a refused value may be stored later.
        clearPending();
        return s;
    }
    // Setting the same column twice keeps the last value.
    m_pending.insert(column, stored);
    return Status::success();
}

Status DataControl::openNew()
{
    clearPending();
    m_mode = EditMode::AddNew;
    return Status::success();
}

Status DataControl::openCurrent()
{
    // Done before the check, so a refused Edit() also leaves no earlier row open.
    clearPending();
    if (m_current < 0)
        return noCurrentRow();
    m_mode = EditMode::Edit;
    m_editRow = m_current;
    // The ID is kept with the row number so that storePending() can tell whether the place still
    // holds the same entry.
    m_editId = idAt(m_current);
    return Status::success();
}

void DataControl::clearPending()
{
    m_mode = EditMode::None;
    m_pending.clear();
    m_editRow = -1;
    m_editId = 0;
}

Status DataControl::storePending()
{
    const EditMode mode = m_mode;
    const QHash<Column, QVariant> pending = m_pending;
    const int row = m_editRow;
    const qint64 id = m_editId;
    // The copies above are needed because this empties the members. Clearing before the write
    // means that a refused Update() leaves nothing open: the caller must open the row and set its
    // values again.
    clearPending();

    switch (mode) {
    case EditMode::None:
        return Status::refused(Refusal::of(Kind::NoRowOpen, QString(), Refusal::Act::Write));
    case EditMode::AddNew:
        return m_writer->storeNew(pending);
    case EditMode::Edit:
        // If Edit opened row 5 with ID 12 and row 5 now holds ID 13, the write is refused rather
        // than made to another entry.
        if (idAt(row) != id)
            return noCurrentRow();
        return m_writer->storeChanges(row, pending);
    }
    return Status::refused(Kind::Refused);
}

// Stops at the first value refused, leaving stored partly filled, so callers must not use it then.
// A QHash has no fixed order: of two bad values, either may be the one named.
Status DataControl::toStored(const QHash<Column, QVariant> &values, QHash<Column, QVariant> &stored) const
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        QVariant v;
        if (const Status s = values::toStored(it.key(), it.value(), m_rule, v); !s)
            return s;
        stored.insert(it.key(), v);
    }
    return Status::success();
}

Status DataControl::updateRow(int row, const QHash<Column, QVariant> &values)
{
    clearPending();
    m_reader->knowRow(row);
    if (row < 0 || row >= knownRows())
        return noCurrentRow();
    QHash<Column, QVariant> stored;
    // Every value is converted before the writer is called, so one bad value means that none is
    // written.
    if (const Status s = toStored(values, stored); !s)
        return s;
    return m_writer->storeChanges(row, stored);
}

Status DataControl::appendRow(const QHash<Column, QVariant> &values)
{
    clearPending();
    QHash<Column, QVariant> stored;
    if (const Status s = toStored(values, stored); !s)
        return s;
    return m_writer->storeNew(stored);
}

// Unlike the writes, this leaves a row held open as it is.
Status DataControl::reread(int row)
{
    m_reader->knowRow(row);
    if (row < 0 || row >= knownRows())
        return noCurrentRow();
    return m_writer->reread(row);
}

Status DataControl::settleCurrent(const QDate &day, QString &paidOn)
{
    clearPending();
    // Emptied first, so a date left from an earlier call is not taken for this entry's.
    paidOn.clear();
    if (m_current < 0)
        return noCurrentRow();
    return m_writer->settle(m_current, day, paidOn);
}

Status DataControl::deleteCurrent()
{
    clearPending();
    if (m_current < 0)
        return noCurrentRow();
    const int row = m_current;
    // On a refusal the current row stays and no change of it is signalled.
    if (const Status s = m_writer->remove(row); !s)
        return s;
    m_reader->knowRow(row);   // the next row becomes current, if there is one
    // The same number now means the next entry. Of 5 rows, removing row 1 keeps 1 current;
    // removing row 4 gives min(4, 3) = 3; removing the only row gives -1.
    m_current = knownRows() == 0 ? -1 : std::min(row, knownRows() - 1);
    // Sent even when the number is the same, as the entry under it is another.
    emit currentRowChanged(m_current);
    return Status::success();
}

} // namespace ledger
