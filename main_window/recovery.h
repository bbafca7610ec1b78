#pragma once

#include "ledger/entry.h"

#include <QHash>
#include <QString>

#include <optional>

// A grid row the file refused when the session ended, kept in a small file
// beside the ledger so that it can be offered back at the next start.
namespace recovery {

struct Row {
    qint64 id = 0;   // the entry that was being changed; 0: a new entry
    QHash<ledger::Column, QString> values;   // the typed cells
};

// Beside the ledger at ledgerPath.
QString pathFor(const QString &ledgerPath);

// Written whole or not at all.
bool save(const QString &path, const Row &row);
// Nothing when there is no such file or it cannot be read.
std::optional<Row> load(const QString &path);

} // namespace recovery
