#pragma once

#include "ledger/entry.h"
#include "ledger/status.h"

#include <QDate>
#include <QHash>
#include <QVariant>
#include <QVariantList>

namespace ledger {

class DataControl;
class RowReader;
class Store;

// What Data1 writes: a new row after the last, the changed columns of a
// row, the conditional settle and a delete, each one statement in a write
// transaction of its own, and the row read back from the file after. Every
// row that changes is told through Data1's signals.
class RowWriter {
public:
    RowWriter(DataControl &face, RowReader &rows, Store &store);

    // The values given, as the file stores them (values::toStored()).
    Status storeNew(const QHash<Column, QVariant> &stored);
    Status storeChanges(int row, const QHash<Column, QVariant> &stored);
    // data_pagamento of the row set to day, only if the stored row is
    // unpaid; refused with paidOn set to the stored date when it was paid.
    Status settle(int row, const QDate &day, QString &paidOn);
    Status remove(int row);

    // A row's stored values, straight from the file (as another copy of the
    // program may have changed them).
    Status readStored(qint64 id, QVariantList &out) const;
    Status reread(int row);

private:
    // One statement; expectOneRow: a row another copy deleted is refused.
    Status write(const QString &sql, const QVariantList &binds, bool expectOneRow, qint64 *newId = nullptr);

    DataControl &m_face;
    RowReader &m_rows;
    Store &m_store;
};

} // namespace ledger
