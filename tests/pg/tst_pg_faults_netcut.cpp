// A desk cut off from the server while its window is open: the server in a
// network namespace of the fixture's own, nftables dropping every packet of
// its link. The command under way ends within seconds as a lost
// connection, what was typed stays, nothing is stored; once the link is
// back the next try works by itself.

#include "engine_ledger.h"
#include "lock_wait.h"
#include "pg_cluster.h"
#include "server_view.h"

#include "support/desk_process.h"
#include "support/entry_fixture.h"
#include "support/main_window_fixture.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <cstdlib>

using ledger::Column;

namespace {

enum class Cmd { GridEdit, Novo, Filter };

// The longest a window may stay inside one command during the cut: the
// session gives a silent link up after a few seconds (TCP keepalives and
// user timeout), a statement the server does not answer after its
// statement_timeout and a grace, a new session after its start-up deadline.
constexpr qint64 WindowDeadlineMs = 12000;

} // namespace

Q_DECLARE_METATYPE(Cmd)

class TestPgFaultsNetcut : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cutMidCommand_data();
    void cutMidCommand();
    void cutWhileTheCommitIsAnswered();
    void startedDuringTheCut();

private:
    pgtest::Cluster m_net;
};

void TestPgFaultsNetcut::initTestCase()
{
    m_net = pgtest::Cluster::load(QStringLiteral(QUITAREL_PG_NETNS_ENV));
    PG_REQUIRE(m_net);
    ::setenv("PGPASSFILE", m_net.factBytes("QPG_PASSFILE").constData(), 1);
}

void TestPgFaultsNetcut::cutMidCommand_data()
{
    QTest::addColumn<Cmd>("cmd");
    QTest::newRow("grid edit") << Cmd::GridEdit;
    QTest::newRow("NOVO") << Cmd::Novo;
    QTest::newRow("status filter") << Cmd::Filter;
}

void TestPgFaultsNetcut::cutMidCommand()
{
    QFETCH(Cmd, cmd);
    auto ledger = EngineLedger::make(Engine::Server, &m_net);
    QVERIFY2(ledger->made(), qPrintable(ledger->why()));
    ledger->insert(entry("1", "05/03/2026"));
    ledger->insert(entry("2", "06/03/2026"));
    const ServerView server{m_net, databaseOf(*ledger)};
    const QStringList before = server.rows();

    MainWindow m;
    m.open(ledger->path());
    const auto restore = qScopeGuard([this] { m_net.cut(false); });
    const QString typed = QStringLiteral("digitado no corte");
    QElapsedTimer clock;
    qint64 inCommand = -1;
    QString lost;
    // One command as the user gives it; run again once the link is back.
    const auto give = [&](bool cutOff) {
        switch (cmd) {
        case Cmd::GridEdit:
            if (cutOff) {
                m.click(0, Column::Descricao);
                m.type(typed);
                MainWindow::key(Qt::Key_Return);
                QVERIFY(m_net.cut(true));
            }
            clock.start();
            MainWindow::key(Qt::Key_Down);
            inCommand = clock.elapsed();
            QCoreApplication::processEvents();
            if (cutOff) {
                QVERIFY(m.model()->hasPendingEdits());
                QCOMPARE(m.cell(0, Column::Descricao), typed);
            }
            break;
        case Cmd::Novo:
            QTimer::singleShot(0, [&] {
                auto *w = qobject_cast<QDialog *>(QApplication::activeModalWidget());
                if (!w) {
                    lost = QStringLiteral("no window came up");
                    return;
                }
                typeNewEntry(*w, typed);
                if (!m_net.cut(true))
                    lost = QStringLiteral("not cut");
                clock.start();
                QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);
                inCommand = clock.elapsed();
                if (!w->isVisible())
                    lost = QStringLiteral("window closed");
                else if (box(*w, "Text1")->text() != QLatin1String("NF 9") || box(*w, "Text6")->text() != typed)
                    lost = QStringLiteral("text lost");
                // The same click once the link is back.
                if (lost.isEmpty() && m_net.cut(false))
                    QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);
                if (w->isVisible())
                    w->close();
            });
            m.button(1)->click();
            break;
        case Cmd::Filter:
            if (cutOff)
                QVERIFY(m_net.cut(true));
            m.combo()->setFocus();
            clock.start();
            // "Vencendo Hoje", then back to the whole ledger.
            QTest::keyClick(m.combo(), cutOff ? Qt::Key_Down : Qt::Key_Up);
            inCommand = clock.elapsed();
            break;
        }
    };

    give(true);
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    qInfo("the window was inside the command for %lld ms", inCommand);
    QVERIFY2(inCommand < WindowDeadlineMs, qPrintable(QString::number(inCommand)));
    const QStringList said = critical(m.messages);
    QVERIFY2(!said.isEmpty(), "no refusal");
    for (const QString &text : said)
        qInfo("said: %s", qPrintable(text));
    QVERIFY2(said.first().startsWith(QStringLiteral("A conexão com o %1 caiu").arg(ledger->named())),
             qPrintable(said.first()));
    QCOMPARE(said.size(), 1);
    if (cmd == Cmd::Novo) {
        QCOMPARE(server.rows(), before + QStringList{QStringLiteral("NF 9 %1 -").arg(typed)});
        return;
    }
    QCOMPARE(server.rows(), before);

    QVERIFY(m_net.cut(false));
    m.messages.clear();
    give(false);
    QVERIFY2(critical(m.messages).isEmpty(), qPrintable(critical(m.messages).join(u'|')));
    if (cmd == Cmd::GridEdit) {
        QVERIFY(!m.model()->hasPendingEdits());
        QCOMPARE(server.rows().first(), QStringLiteral("1 %1 -").arg(typed));
    } else {
        QCOMPARE(m.data1().rowCount(), 2);
    }
}

// The link is cut after the server took NOVO's COMMIT and before its answer
// came back (a commit that takes a moment on the server: a deferred check
// of the office's own). The server stores the entry; the desk cannot know
// it, and says so; and once the link is back, the same click again is not
// stored a second time.
void TestPgFaultsNetcut::cutWhileTheCommitIsAnswered()
{
    auto ledger = EngineLedger::make(Engine::Server, &m_net);
    QVERIFY2(ledger->made(), qPrintable(ledger->why()));
    ledger->insert(entry("1", "05/03/2026"));
    const ServerView server{m_net, databaseOf(*ledger)};
    const QStringList stored = server.rows() + QStringList{QStringLiteral("NF 9 confirmada no corte -")};

    MainWindow m;
    m.open(ledger->path());
    const auto restore = qScopeGuard([this] { m_net.cut(false); });
    {
        const pgtest::Conn admin = server.admin();
        const QString made = pgtest::run(admin.get(), R"(
            CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS
                $$ BEGIN PERFORM pg_sleep(1.5); RETURN NULL; END $$;
            CREATE CONSTRAINT TRIGGER slow_commit AFTER INSERT ON a_pagar DEFERRABLE INITIALLY DEFERRED
                FOR EACH ROW EXECUTE FUNCTION slow_commit())");
        QVERIFY2(made.isEmpty(), qPrintable(made));
    }
    WhenLockWaited cutOff(m_net, [this] { m_net.cut(true); }, 10000, "wait_event = 'PgSleep' AND query = 'COMMIT'");

    QString lost;
    QTimer::singleShot(0, [&] {
        auto *w = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!w) {
            lost = QStringLiteral("no window came up");
            return;
        }
        typeNewEntry(*w, QStringLiteral("confirmada no corte"));
        QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);
        if (!cutOff.join() || !m_net.cut(false))
            lost = QStringLiteral("not cut");
        else if (!w->isVisible() || box(*w, "Text6")->text() != QLatin1String("confirmada no corte"))
            lost = QStringLiteral("text lost");
        else if (server.rows() != stored)
            lost = QStringLiteral("not stored by the server: ") + server.rows().join(u';');
        else   // as a user would, whatever the box said
            QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);
        if (w->isVisible())
            w->close();
    });
    m.button(1)->click();
    QVERIFY2(lost.isEmpty(), qPrintable(lost));
    const QString place = ledger->named();
    QCOMPARE(critical(m.messages),
             QStringList({QStringLiteral("A conexão com o %1 caiu enquanto o servidor confirmava a gravação, e não se "
                                         "sabe se ela foi gravada. Confira nos lançamentos se ela já está lá antes de "
                                         "gravar de novo, para que nada seja gravado duas vezes.")
                              .arg(place),
                          QStringLiteral("A gravação anterior, que ficou sem confirmação quando a conexão com o %1 "
                                         "caiu, foi feita, sim: confira os lançamentos antes de gravar de novo, para "
                                         "que nada fique gravado duas vezes. Nada foi gravado.")
                              .arg(place)}));
    QCOMPARE(server.rows(), stored);

    // The write after that one is made as any other.
    m.messages.clear();
    m.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m.window.get()));
    m.button(6)->click();
    QCOMPARE(m.data1().rowCount(), 2);
    m.click(1, Column::Descricao);
    m.type(QStringLiteral("conferida"));
    MainWindow::key(Qt::Key_Return);
    MainWindow::key(Qt::Key_Up);
    QVERIFY2(critical(m.messages).isEmpty(), qPrintable(critical(m.messages).join(u'|')));
    QCOMPARE(server.rows().last(), QStringLiteral("NF 9 conferida -"));
}

// The program started while the link is cut: its start-up gives up at its
// deadline and says the server did not answer; the program ends as without
// a ledger.
void TestPgFaultsNetcut::startedDuringTheCut()
{
    auto ledger = EngineLedger::make(Engine::Server, &m_net);
    QVERIFY2(ledger->made(), qPrintable(ledger->why()));
    const auto restore = qScopeGuard([this] { m_net.cut(false); });
    QVERIFY(m_net.cut(true));
    QElapsedTimer clock;
    clock.start();
    DeskProcess desk(ledger->path(), {QStringLiteral("ok")});
    QVERIFY(desk.finish());
    qInfo("ended after %lld ms", clock.elapsed());
    QVERIFY2(clock.elapsed() < WindowDeadlineMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(desk.boxes(), QStringList{QStringLiteral("Quitarel | Não foi possível conectar ao %1, como usuário "
                                                      "quitarel_desk: o servidor não respondeu a tempo; a rede ou o "
                                                      "servidor pode estar fora do ar.")
                                           .arg(ledger->named())});
    QVERIFY(desk.endedNormally());
}

QTEST_MAIN(TestPgFaultsNetcut)
#include "tst_pg_faults_netcut.moc"
