#pragma once

#include "bench/common.h"

namespace bench {

// The same statements the program runs, through the bare SQLite API on the
// same file: each query stepped to completion plus one screenful of rows
// read, each write in its own transaction. Prints one figure per step.
int runFloor(const QString &path, QDate today, const Targets &targets, int repeats, bool startupOnly);

// What the text indexes cost: the pages of the table and of each kind of
// index ("size:table", "size:day", "size:text", in MB), and the same writes
// timed on the file and on a copy without the text indexes, in turns
// ("with:new", "without:new", ...).
int runIndexCost(const QString &path, QDate today, int repeats);

} // namespace bench
