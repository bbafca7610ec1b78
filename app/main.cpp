#include "app/program.h"
#include "app/session_end.h"
#include "ledger/services/messages.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Logout or shutdown may come at any moment, also during the first
    // question.
    app::SessionEnd::catchSignals();
    QApplication application(argc, argv);
    ledger::DialogMessageService messages;
    return app::run(messages);
}
