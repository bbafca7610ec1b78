#include "app/session_end.h"
#include "app/startup.h"
#include "ledger/date_rule.h"
#include "ledger/services/messages.h"
#include "ledger/services/services.h"
#include "ledger/store.h"
#include "ledger/services/window_look.h"
#include "main_window/index.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quitarel"));
    app::installTranslations();
    // Message boxes and tooltips too, not only the windows.
    QApplication::setFont(ledger::defaultFont());

    ledger::DialogMessageService messages;
    const ledger::SystemClock clock;
    const ledger::DateRule dates(QLocale::system());
    ledger::Store store;
    // The current folder by its relative name: its own name may not be valid
    // UTF-8, and the system resolves "." whatever it is.
    if (!app::openLedger(store, messages, QStringLiteral(".")))
        return 0;

    const ledger::Services services{messages, clock, dates};
    INDEX window(store, services);
    // Logout or shutdown: a typed row is stored, if the file takes it.
    const app::SessionEnd sessionEnd([&window] { window.endSession(); });
    window.show();
    window.offerRecovery();
    app::checkPagesWhenIdle(store, &window);
    return application.exec();
}
