#include "app/program.h"

#include "app/session_end.h"
#include "app/startup.h"
#include "ledger/date_rule.h"
#include "ledger/services/services.h"
#include "ledger/services/window_look.h"
#include "ledger/store.h"
#include "main_window/index.h"

#include <QApplication>

namespace app {

int run(ledger::MessageService &shown)
{
    QApplication::setApplicationName(QStringLiteral("Quitarel"));
    installTranslations();
    // Message boxes and tooltips too, not only the windows.
    QApplication::setFont(ledger::defaultFont());

    SessionEnd session(QCoreApplication::instance());
    SessionMessages messages(shown);
    const ledger::SystemClock clock;
    const ledger::DateRule dates(QLocale::system());
    ledger::Store store;
    // The current folder by its relative name: its own name may not be valid
    // UTF-8, and the system resolves "." whatever it is.
    if (!openLedger(store, messages, QStringLiteral(".")) || SessionEnd::ended())
        return session.status();

    const ledger::Services services{messages, clock, dates};
    INDEX window(store, services);
    session.setMainWindow(&window, [&window] { return window.endSession(); },
                          [&window](QSessionManager &manager) { window.commitData(manager); });
    window.show();
    window.offerRecovery();
    if (SessionEnd::ended())
        return session.status();
    checkPagesWhenIdle(store, &window);
    const int status = QApplication::exec();
    return SessionEnd::ended() ? session.status() : status;
}

} // namespace app
