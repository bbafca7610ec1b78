#pragma once

#include <QString>

class QWidget;

namespace ledger {
class MessageService;
class Store;
}

namespace app {

// Before the main window exists: finds DADOS.mdb in folder, offers to create
// it when missing, refuses (and leaves untouched) a file it cannot use.
// Returns true when store is open on the ledger.
bool openLedger(ledger::Store &store, ledger::MessageService &messages, const QString &folder);

// Qt's own dialogs in Portuguese.
void installTranslations();

} // namespace app
