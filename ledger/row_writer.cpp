#include "ledger/row_writer.h"

#include "ledger/db/dialect.h"
#include "ledger/db/transaction.h"
#include "ledger/record_source.h"
#include "ledger/row_reader.h"
#include "ledger/store.h"
#include "ledger/values.h"

#include <QScopeGuard>

namespace ledger {

using Kind = Refusal::Kind;

namespace {

// server: where the ledger is, if on a server, for the message to name.
Status rowGone(const Refusal::Server &server, Refusal::Act act = Refusal::Act::Write,
               Refusal::Left left = Refusal::Left::NothingWritten)
{
    Refusal r = Refusal::of(Kind::RowGone, QString(), act, left);
    r.server = server;
    return Status::refused(r);
}

} // namespace

RowWriter::RowWriter(DataControl &face, RowReader &rows, Store &store) : m_face(face), m_rows(rows), m_store(store) {}

// A write transaction takes the write lock first (waiting a few seconds for
// another copy), so the change cannot fail half-way for a busy file.
Status RowWriter::write(const QString &sql, const QVariantList &binds, bool expectOneRow, qint64 *newId)
{
    if (const Status s = m_store.checkWritable(); !s)
        return s;
    // A reader still at the rest of the rows would hold the file until it
    // is done: the write goes first, the reading starts again after it.
    const bool reading = m_rows.stopRest();
    const auto again = qScopeGuard([this, reading] {
        if (reading)
            m_rows.readRestLater();
    });
    db::Transaction transaction(m_store.connection(), db::Transaction::Kind::Write);
    if (!transaction)
        return transaction.begun();
    const std::unique_ptr<db::Query> q = m_store.connection().prepare(sql);
    q->bindAll(binds);
    if (const Status s = q->run(); !s)
        return s;
    if (expectOneRow && q->changes() != 1)
        return rowGone(m_store.server());
    if (newId)
        *newId = q->newRowId();
    return transaction.commit();
}

Status RowWriter::readStored(qint64 id, QVariantList &out) const
{
    const std::unique_ptr<db::Query> q = m_store.connection().prepare(m_store.dialect().row());
    q->bind(1, id);
    if (!q->next()) {
        if (!q->status())
            return q->status();
        return rowGone(m_store.server(), Refusal::Act::None, Refusal::Left::Unsaid);
    }
    out.clear();
    for (int i = 1; i < ColumnCount; ++i)
        out.append(values::fromStored(q->text(i)));
    return Status::success();
}

Status RowWriter::storeChanges(int row, const QHash<Column, QVariant> &stored)
{
    if (stored.isEmpty())
        return Status::success();
    const qint64 id = m_rows.id(row);
    QList<Column> set;
    QVariantList binds;
    for (const Column c : columnsFrom(Column::NroDocumento)) {   // in column order, only those set
        if (stored.contains(c)) {
            set.append(c);
            binds.append(stored.value(c));
        }
    }
    binds.append(id);
    if (const Status s = write(m_store.dialect().update(set), binds, true); !s)
        return s;
    m_rows.reloadValues(id, [&](QVariantList &values) { return readStored(id, values); });
    emit m_face.rowChanged(row);
    return Status::success();
}

Status RowWriter::storeNew(const QHash<Column, QVariant> &stored)
{
    // A new row goes after the statement's last row, so its place must be
    // known first.
    if (const Status s = m_rows.reachEnd(); !s) {
        Refusal r = s.refusal();
        r.left = Refusal::Left::NothingWritten;
        return Status::refused(r);
    }
    // Every column is written, one left untyped as no value: a DEFAULT the
    // file declares must not fill in what the user never typed (a payment
    // date, say).
    const QList<Column> set = columnsFrom(Column::NroDocumento);
    QVariantList binds;
    for (const Column c : set)
        binds.append(stored.value(c));
    qint64 newId = 0;
    if (const Status s = write(m_store.dialect().insert(set), binds, false, &newId); !s)
        return s;
    const int row = m_rows.count();
    emit m_face.aboutToAppend(row);
    m_rows.appendRow(newId);
    emit m_face.appended(row);
    return Status::success();
}

Status RowWriter::reread(int row)
{
    if (const Status s = m_store.checkPresent(); !s)
        return s;
    const qint64 id = m_rows.id(row);
    QVariantList stored;
    if (const Status s = readStored(id, stored); !s)
        return s;
    m_rows.keepValues(id, stored);
    emit m_face.rowChanged(row);
    return Status::success();
}

Status RowWriter::settle(int row, const QDate &day, QString &paidOn)
{
    const qint64 id = m_rows.id(row);
    QVariant text;
    if (const Status s = values::toStored(Column::DataPagamento, day, m_face.dateRule(), text); !s)
        return s;
    const Status s = write(m_store.dialect().settle(), {text, id}, true);
    // Stored, or the row did not match: it shows what is stored now. (A
    // busy file would only make the user wait a second time.)
    QVariantList stored;
    if ((s || s.is(Kind::RowGone)) && readStored(id, stored)) {
        m_rows.keepValues(id, stored);
        if (!s)
            paidOn = stored.at(index(Column::DataPagamento) - 1).toString();
    }
    emit m_face.rowChanged(row);
    return s;
}

Status RowWriter::remove(int row)
{
    const qint64 id = m_rows.id(row);
    if (const Status s = write(m_store.dialect().remove(), {id}, true); !s)
        return s;
    emit m_face.aboutToRemove(row);
    m_rows.removeRow(row);
    emit m_face.removed(row);
    return Status::success();
}

} // namespace ledger
