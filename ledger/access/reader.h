#pragma once

#include "ledger/access/table.h"
#include "ledger/status.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace ledger {

// Reads a_pagar from the Access file at path. libmdb does the reading in a
// child process forked for it, which sends the table over a pipe; its crash,
// its silence for stallLimitMs, or a stream that makes no sense is taken as
// a damaged file. The code that runs in the child is all in reader.cpp.
Status readAccessTable(const QString &path, ImportedTable &out, const ImportProgress &progress,
                       int stallLimitMs);

// Every row of any table of the Access file at path, read the same way: the
// named columns (text or memo) as stored, a null QString for no value. For
// files whose table is not a_pagar, as the test files Access itself wrote.
Status readAccessText(const QString &path, const QString &table, const QStringList &columns,
                      QList<QStringList> &rows);

} // namespace ledger
