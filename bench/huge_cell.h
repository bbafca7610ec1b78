#pragma once

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

namespace bench {

// One 10 MB text in one cell of a small ledger: every grid action timed in
// the main window until it has painted, and the peak memory beside that of
// the same ledger without the huge text.

// Child: the main window on path. Prints one figure per action and "memory".
int runHugeCell(const QString &path, QDate today, int repeats);

// Parent: makes both ledgers in dir, runs a child on each through runChild
// and prints the rows of the table.
void reportHugeCell(const QString &dir, QDate today, int repeats,
                    const std::function<QHash<QString, double>(const QStringList &)> &runChild);

} // namespace bench
