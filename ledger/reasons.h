#pragma once

#include "ledger/refusal.h"

#include <QString>

// Everything the ledger says to the user, in Portuguese, each phrase once:
// its refusals, the notice of an interrupted change undone, and the
// system's and the engines' own words, which are English, said in the
// user's.
namespace ledger {

// A refusal as the user reads it.
QString reasonText(const Refusal &refusal);
// The same for a conversion's or an Access file's refusal (reasons_access.cpp).
QString accessReasonText(const Refusal &refusal);

// What became of the file, as a refusal says it (empty: it says nothing of it).
QString leftText(const Refusal &refusal);

// Said once after an open that undid an interrupted change to file; copy:
// where a copy of it as it was is still kept, if anywhere.
QString recoveryNotice(const QString &file, const QString &copy);

// An errno value, as a phrase without a final period.
QString systemReason(int err);
// The same for a file being made in a folder, where a refusal is the
// folder's and a file gone was there a moment before.
QString folderSystemReason(int err);
// Why the system would not make a new file, as a sentence with its advice,
// ending in a period.
QString createReason(int err);

// What an engine refused (a refusal of one of the engine's kinds), as a
// phrase without a final period; and the same said of a new file in a folder.
QString enginePhrase(const Refusal &failure);
QString folderEnginePhrase(const Refusal &failure);

// A ledger on a server as the messages name it, without its article:
// "banco quitarel do servidor db.escritorio (porta 5432)"; a server on this
// machine, reached by its socket, is "o servidor desta máquina".
QString serverPlace(const Refusal::Server &server);

// A count as the messages show it, with the thousands separator the user
// reads: "100.430".
QString countText(qint64 n);

} // namespace ledger
