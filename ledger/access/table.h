#pragma once

#include "ledger/entry.h"

#include <QList>
#include <QStringList>
#include <QVariant>

#include <array>

namespace ledger {

// One row of a_pagar brought over from an old file: the ID and the other
// columns in the order of Column, each a QString or a null QVariant (no value).
struct ImportedRow {
    qint64 id = 0;
    std::array<QVariant, ColumnCount - 1> values;
};

struct ImportedTable {
    QList<ImportedRow> rows;    // in the order they are stored
    QStringList extraColumns;   // columns of a_pagar that the ledger has no place for
};

// Progress is reported every this many rows.
inline constexpr int ReportEvery = 200;

} // namespace ledger
