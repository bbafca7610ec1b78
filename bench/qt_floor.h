#pragma once

#include "bench/common.h"

namespace bench {

// What Qt itself costs: a bare QTableView over a QSqlQueryModel on the same
// file and statements, shown under the same platform and timed until it
// has painted. Prints the start-up and one figure per statement.
int runQtFloor(const QString &path, QDate today, const Targets &targets, int repeats, bool startupOnly);

} // namespace bench
