#pragma once

#include "bench/common.h"

namespace bench {

// What Qt itself costs: a bare QTableView over a QSqlQueryModel on the same
// file and statements, shown under the same platform and timed until it
// has painted. Prints the start-up and one figure per statement.
// The same view on every entry as a program of its own, for the start-up
// seen from outside: shown, then left to the event loop until it is ended.
int showQtView(const QString &path);

int runQtFloor(const QString &path, QDate today, const Targets &targets, int repeats, bool startupOnly);

} // namespace bench
