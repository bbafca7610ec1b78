#pragma once

namespace pgtest {
class Cluster;
}

namespace bench {

// Desks at once on one new ledger, each a process of the test suite's desk
// helper adding, editing and settling through the record source for
// `seconds`: 8 on a file, and 32 on the server when there is one. Prints
// what was stored and refused (by reason) and the waits for one write, and
// checks the ledger against what each desk said it stored. Returns 0, or 1
// when a desk failed or the ledger differs.
int measureDesks(const pgtest::Cluster *cluster, int seconds);

} // namespace bench
