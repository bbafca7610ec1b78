#pragma once

#include <QString>

// The system's and SQLite's own error texts are English; these say the same
// in the user's words, as a phrase without a final period.
namespace ledger {

// An errno value.
QString systemReason(int err);
// A result code of SQLite (primary or extended).
QString engineReason(int code);

// The same for a file being made in a folder, where a refusal is the
// folder's and a file gone was there a moment before.
QString folderSystemReason(int err);
QString folderEngineReason(int code);

// Why the system would not make a new file, as a sentence with its advice,
// ending in a period.
QString createReason(int err);

// A count as the messages show it, with the thousands separator the user
// reads: "100.430".
QString countText(qint64 n);

} // namespace ledger
