// The main window at the end of a session: a new row typed into the grid and
// not yet left, then a signal as at logout. Prints "ready" once the row is
// typed, and "messages N" (how many boxes were shown) when the program ends.
//
//   session_desk <file>

#include "app/session_end.h"
#include "ledger/date_rule.h"
#include "ledger/services/services.h"
#include "ledger/store.h"
#include "main_window/index.h"
#include "main_window/ledger_model.h"
#include "support/scripted_messages.h"

#include <QApplication>
#include <QTableView>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (argc != 2)
        return 2;
    ledger::Store store;
    if (!store.open(QString::fromLocal8Bit(argv[1])))
        return 3;
    ScriptedMessages messages;
    const ledger::SystemClock clock;
    const ledger::DateRule dates(QLocale(QLocale::Portuguese, QLocale::Brazil));
    const ledger::Services services{messages, clock, dates};
    INDEX window(store, services);
    const app::SessionEnd sessionEnd([&window] { window.endSession(); });
    if (!sessionEnd.installed())
        return 4;
    window.show();

    auto *model = static_cast<LedgerModel *>(window.findChild<QTableView *>(QStringLiteral("DBGrid1"))->model());
    const int row = model->newRow();
    model->setData(model->index(row, ledger::index(ledger::Column::NroDocumento)), QStringLiteral("NF sessão"));
    model->setData(model->index(row, ledger::index(ledger::Column::Descricao)), QStringLiteral("Digitada à saída"));
    std::puts("ready");
    std::fflush(stdout);

    const int rc = application.exec();
    std::printf("messages %d\n", messages.count());
    return rc;
}
