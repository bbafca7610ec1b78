#pragma once

#include "ledger/pg/connection.h"
#include "ledger/pg/link.h"
#include "ledger/pg/schema.h"
#include "ledger/refusal.h"

// The session's, the link's and the table check's refusals as the ledger's
// own (ledger/refusal.h), which ledger/reasons.cpp says in Portuguese: the
// kind engine-neutral, the SQLSTATE kept in the code, the server named.
namespace ledger::pg {

ledger::Refusal::Server serverOf(const Target &target);
Target targetOf(const ledger::Refusal::Server &server);

// A statement's refusal; act: what was being done.
ledger::Refusal refusalOf(const Refusal &refusal, const Target &target, ledger::Refusal::Act act = ledger::Refusal::Act::None);
ledger::Refusal::Kind kindOf(const Refusal &refusal);
// A start-up that failed.
ledger::Refusal refusalOf(const StartupFailure &failure);
// The server's a_pagar not as a ledger's, found at the open.
ledger::Refusal refusalOf(const Finding &finding, const Target &target);
Finding findingOf(const ledger::Refusal &refusal);
// A link file refused; shown: the file as the user reads it.
ledger::Refusal refusalOf(const LinkRefusal &refusal, const QString &shown);
LinkRefusal linkRefusalOf(const ledger::Refusal &refusal);

} // namespace ledger::pg
