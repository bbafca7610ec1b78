#pragma once

#include "bench/common.h"

namespace bench {

// The same statements the program runs, through the bare SQLite API on the
// same file: each query stepped to completion plus one screenful of rows
// read, each write in its own transaction. Prints one figure per step.
int runFloor(const QString &path, QDate today, const Targets &targets, int repeats, bool startupOnly);

} // namespace bench
