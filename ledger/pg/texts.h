#pragma once

#include "ledger/pg/connection.h"
#include "ledger/pg/link.h"
#include "ledger/pg/schema.h"

#include <QString>

// What the server's faults, the link's refusals and the table's deviations
// say to a person, in Portuguese, each phrase written once here.
namespace ledger::pg::texts {

// "o banco quitarel do servidor db.escritorio (porta 5432)"; a server on
// this machine, reached by its socket, is "o servidor desta máquina".
QString where(const Target &target);
// The same after "em": "no banco quitarel do servidor ...".
QString in(const Target &target);

// "Não foi possível conectar ao banco ... como usuário ...: <why>."
QString startup(const StartupFailure &failure);

// A whole sentence naming where the statement went and why it was refused.
QString refusal(const Refusal &refusal, const Target &target);

// A link file's refusal; path is the file.
QString link(const LinkRefusal &refusal, const QString &path);
// A refused connection string; subject is where it is, as the sentence's
// subject ("A conexão dada na linha de comando").
QString conninfo(const LinkRefusal &refusal, const QString &subject);

QString finding(const Finding &finding);

} // namespace ledger::pg::texts
