// The main window on a server's ledger, as a user sees it: a row typed in
// the grid that another desk holds is refused after the wait, with the wait
// cursor meanwhile, and stays typed until it can be stored.

#include "engine_ledger.h"
#include "pg_cluster.h"

#include "ledger/store.h"
#include "main_window/index.h"
#include "main_window/ledger_model.h"
#include "support/scripted_messages.h"
#include "window_services/services.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QtTest/QTest>

#include <cstdlib>

using namespace ledger;

// Types into the real INDEX window while another session holds the row, and follows the edit from
// refusal to storage. EngineLedger plays the other desk: it holds and releases the row and reads
// what the server has. Leaving the edited row makes the Store wait, calling its wait hook; when
// the wait runs out, the message goes to ScriptedMessages and the text stays pending in
// LedgerModel. Once the row is released, leaving it again stores the text.
class TestPgWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void busyRowStaysTyped();

private:
    pgtest::Cluster m_cluster;
};

void TestPgWindows::initTestCase()
{
    m_cluster = pgtest::Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
    ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1);
}

void TestPgWindows::busyRowStaysTyped()
{
    auto server = EngineLedger::make(Engine::Server, &m_cluster);
    QVERIFY2(server->made(), qPrintable(server->why()));
    const qint64 id = server->insert({"1", "05/03/2026", "100,00", "7", "Boleto", "Conta", "01/03/2026", QVariant()});
    // A second row gives Key_Down somewhere to go; without it the edited row could not be left.
    server->insert({"2", "06/03/2026", "100,00", "7", "Boleto", "Outra", "01/03/2026", QVariant()});

    Store store;
    QVERIFY(store.open(server->path()));
    ScriptedMessages messages;
    FixedClock clock{QDate(2026, 3, 5)};
    DateRule dates{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    Services services{messages, clock, dates};
    // Declared after the store and services, so it is destroyed before them.
    INDEX window(store, services);
    window.show();
    window.activateWindow();
    // Until the window is active, QApplication::focusWidget() gives no editor to type into.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *grid = window.findChild<QTableView *>(QStringLiteral("DBGrid1"));
    QVERIFY(grid);
    // With "Outra" in row 1, the row edited below, row 0, is the one whose id is held.
    QCOMPARE(grid->model()->index(1, index(Column::Descricao)).data().toString(), QStringLiteral("Outra"));

    // Typed as the user does, committed with Return, then the row left.
    const auto typeAndLeave = [&](const QString &text) {
        const QModelIndex cell = grid->model()->index(0, index(Column::Descricao));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        QTest::keyClick(grid, Qt::Key_F2);
        auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        // On failure this leaves only the lambda; the test itself goes on to its next check.
        QVERIFY(editor);
        editor->selectAll();
        editor->insert(text);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Lets a queued commit and the closing of the editor run before the row is left.
        QCoreApplication::processEvents();
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Down);
        QCoreApplication::processEvents();
    };

    store.setBusyWait(300);
    // The window has set its own hook by now. It is kept and called from the test's hook, since
    // replacing it would lose the wait cursor being tested.
    const std::function<void()> windowHook = store.waitHook();
    QVERIFY(windowHook);
    bool waitShown = false;
    store.setWaitHook([&] {
        windowHook();
        // Looked at during the wait, after the window's hook has run; once typeAndLeave returns
        // the cursor is already back.
        waitShown = QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
    });
    server->holdRow(id);
    typeAndLeave(QStringLiteral("Digitada"));
    QVERIFY(waitShown);
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.last().icon, Icon::Critical);
    QCOMPARE(messages.last().title, QStringLiteral("Erro ao gravar"));
    const QString said = messages.last().text;
    QVERIFY2(said.startsWith(QStringLiteral("O lançamento está sendo gravado por outra mesa no %1, e a espera acabou.")
                                 .arg(server->named())),
             qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("A linha continua em edição")), qPrintable(said));
    // Override cursors stack for the whole application, so one left over would outlast the wait.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    auto *model = static_cast<LedgerModel *>(grid->model());
    QCOMPARE(model->index(0, index(Column::Descricao)).data().toString(), QStringLiteral("Digitada"));
    QVERIFY(model->hasPendingEdits());
    // The grid shows "Digitada" while the server still has "Conta": the edit was kept but not
    // written.
    QCOMPARE(server->row(id).value(index(Column::Descricao)).toString(), QStringLiteral("Conta"));

    // The other desk done: the same row, left again, is stored as typed.
    server->release();
    // Cleared so that the loop below sees only the second attempt's messages.
    messages.clear();
    grid->setFocus();
    // Up makes row 0 current whether or not the refused move got to row 1; Down then leaves it
    // again.
    QTest::keyClick(grid, Qt::Key_Up);
    QCoreApplication::processEvents();
    QTest::keyClick(grid, Qt::Key_Down);
    QCoreApplication::processEvents();
    for (const auto &shown : messages.shown())
        QVERIFY2(shown.icon != Icon::Critical, qPrintable(shown.text));
    QVERIFY(!model->hasPendingEdits());
    QCOMPARE(server->row(id).value(index(Column::Descricao)).toString(), QStringLiteral("Digitada"));
}

QTEST_MAIN(TestPgWindows)
#include "tst_pg_windows.moc"
