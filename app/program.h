#pragma once

namespace ledger {
class MessageService;
}

namespace app {

// The program on the DADOS.mdb of the current folder, from its first
// question to its end, its boxes shown through messages; the application
// exists, and the signals are caught (SessionEnd::catchSignals). Gives the
// exit status.
int run(ledger::MessageService &messages);

} // namespace app
