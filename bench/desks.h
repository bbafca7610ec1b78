#pragma once

namespace bench {

// Several desks at once on one new ledger, each a process storing `count`
// new entries and making `count` edits through the record source; prints
// the writes per second the file held and the longest wait for one write.
// Returns 0, or 1 when a desk failed.
int measureDesks(int desks, int count);

} // namespace bench
