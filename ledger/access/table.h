#pragma once

#include "ledger/entry.h"

#include <QList>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>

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

// The stages of bringing an old file over. Preparing: the new file's first
// open by the program (its indexes); Waiting: for another copy of the
// program converting the same file.
enum class ImportStage { Reading, Writing, Checking, Preparing, Waiting };
// Called now and then with how far a stage has come; returning false
// cancels the conversion.
using ImportProgress = std::function<bool(ImportStage stage, qint64 done, qint64 total)>;

// Progress is reported every this many rows.
inline constexpr int ReportEvery = 200;

} // namespace ledger
