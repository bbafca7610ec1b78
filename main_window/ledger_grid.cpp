/*
 * Overrides the view's keyboard search with an empty body, so the base version never runs.
 */
#include "main_window/ledger_grid.h"

void LedgerGrid::keyboardSearch(const QString &) {}
