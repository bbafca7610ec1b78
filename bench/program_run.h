#pragma once

#include "bench/common.h"

namespace bench {

// The program's first start on a file it has not opened before (no day
// indexes yet): "firstwindow", from the process's start until its first
// window is shown (the progress window of that work, or the main window),
// and "firstopen", until the main window's grid has painted.
int runFirstOpen(const QString &path, QDate today, Clock::time_point processStart);

// Start-up of the main window alone. Prints "startup".
int runStartup(const QString &path, QDate today);

// Start-up, then every command through the main window as a user drives it,
// each timed until the grid has painted its new rows. Prints every figure.
int runProgram(const QString &path, QDate today, const Targets &targets, int repeats);

} // namespace bench
