#pragma once

#include "bench/common.h"

namespace bench {

// The program's own start: Store open and the record source's first
// Refresh, on a file it has not opened before. Prints "firstopen".
int runFirstOpen(const QString &path, QDate today);

// Start-up of the main window alone. Prints "startup".
int runStartup(const QString &path, QDate today);

// Start-up, then every command through the main window as a user drives it,
// each timed until the grid has painted its new rows. Prints every figure.
int runProgram(const QString &path, QDate today, const Targets &targets, int repeats);

} // namespace bench
