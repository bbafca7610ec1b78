// Faults of the server under the program's windows, on a link DADOS.mdb to
// a ledger on the test cluster: the server crashing in the middle of a
// write and coming back, a desk killed in the middle of its transaction,
// two desks settling one bill at once. What was typed stays typed, nothing
// is half-written, and the next operation works by itself.

#include "engine_ledger.h"
#include "lock_wait.h"
#include "server_view.h"
#include "pg_cluster.h"

#include "support/desk_process.h"
#include "support/entry_fixture.h"
#include "support/main_window_fixture.h"

#include <QDialog>
#include <QProcess>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>

using ledger::Answer;
using ledger::Column;
using ledger::Icon;

namespace {

enum class Cmd { GridEdit, GridNewRow, Novo, Alterar, Excluir, Settle };

// How long a write here waits for a lock: long enough that only what the
// test does to the server ends the wait, however loaded the machine.
constexpr int LockWaitMs = 30000;

template <class W> W *in(QWidget &w, const char *name)
{
    W *c = w.findChild<W *>(QLatin1String(name));
    if (!c)
        qFatal("no control %s", name);
    return c;
}

} // namespace

Q_DECLARE_METATYPE(Cmd)

class TestPgFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void serverCrashesMidWrite_data();
    void serverCrashesMidWrite();
    void deskKilledMidTransaction();
    void settledAtOnceByTwoDesks();
    void passwordKeptAcrossARestart();
    void cleanupTestCase();

private:
    pgtest::Cluster m_cluster;
    // One of this test's own, to crash.
    pgtest::Cluster m_own;
};

void TestPgFaults::initTestCase()
{
    m_cluster = pgtest::Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
    m_own = m_cluster.startOwn(QStringLiteral(QUITAREL_PG_PRIVATE_DIR "-faults"));
    QVERIFY2(m_own.ready(), qPrintable(m_own.notReadyReason()));
    // The test clusters answer a commit before its WAL is written; a crash
    // would then lose commits that a real server keeps. This one keeps them.
    const pgtest::Conn super = pgtest::connectWith(m_own.params(m_own.factBytes("QPG_SUPERUSER"), pgtest::Via::Socket));
    const QString set = pgtest::run(super.get(), "ALTER SYSTEM SET synchronous_commit = on");
    QVERIFY2(set.isEmpty(), qPrintable(set));
    const QString reload = pgtest::run(super.get(), "SELECT pg_reload_conf()");
    QVERIFY2(reload.isEmpty(), qPrintable(reload));
}

void TestPgFaults::cleanupTestCase() { m_own.stopOwn(); }

void TestPgFaults::serverCrashesMidWrite_data()
{
    QTest::addColumn<Cmd>("cmd");
    QTest::addColumn<QStringList>("stored");   // the rows once the second try is done
    const QString typed = QStringLiteral("digitado à mão");
    QTest::newRow("grid edit") << Cmd::GridEdit << QStringList{QStringLiteral("1 %1 -").arg(typed)};
    QTest::newRow("grid new row") << Cmd::GridNewRow
                                  << QStringList{QStringLiteral("1 Conta -"), QStringLiteral("- %1 -").arg(typed)};
    QTest::newRow("NOVO") << Cmd::Novo
                          << QStringList{QStringLiteral("1 Conta -"), QStringLiteral("NF 9 %1 -").arg(typed)};
    QTest::newRow("ALTERAR") << Cmd::Alterar << QStringList{QStringLiteral("1 %1 -").arg(typed)};
    QTest::newRow("EXCLUIR") << Cmd::Excluir << QStringList{};
    QTest::newRow("settle") << Cmd::Settle << QStringList{QStringLiteral("1 Conta 05/03/2026")};
}

// pg_ctl stop -m immediate while the write waits for a lock on the server,
// then the server starts again: the write is refused as a connection lost,
// what was typed stays, nothing of it is stored; the next try connects again
// by itself and stores it.
void TestPgFaults::serverCrashesMidWrite()
{
    QFETCH(Cmd, cmd);
    QFETCH(QStringList, stored);
    ::setenv("PGPASSFILE", m_own.factBytes("QPG_PASSFILE").constData(), 1);
    auto ledger = EngineLedger::make(Engine::Server, &m_own);
    QVERIFY2(ledger->made(), qPrintable(ledger->why()));
    ledger->insert(entry("1", "05/03/2026"));
    const ServerView server{m_own, databaseOf(*ledger)};
    const QStringList before = server.rows();

    MainWindow m;
    m.store.setBusyWait(LockWaitMs);
    m.open(ledger->path());
    m.click(0, Column::Descricao);
    // Another session holds what an update, an insert and a delete need.
    const pgtest::Conn blocker = server.admin();
    const QString locked = pgtest::run(blocker.get(), "BEGIN; LOCK TABLE a_pagar IN SHARE ROW EXCLUSIVE MODE");
    QVERIFY2(locked.isEmpty(), qPrintable(locked));
    QString restartOutput;
    bool restarted = false;
    WhenLockWaited crash(m_own, [&] {
        restarted = m_own.script("QPG_SCRIPT", {QStringLiteral("restart"), QStringLiteral("immediate")}, &restartOutput);
    });

    const QString typed = QStringLiteral("digitado à mão");
    QString lost;
    const bool grid = cmd == Cmd::GridEdit || cmd == Cmd::GridNewRow;
    const int row = cmd == Cmd::GridNewRow ? m.model()->newRow() : 0;
    const auto leaveRow = [&] { MainWindow::key(cmd == Cmd::GridEdit ? Qt::Key_Down : Qt::Key_Up); };
    switch (cmd) {
    case Cmd::GridEdit:
    case Cmd::GridNewRow:
        m.click(row, Column::Descricao);
        m.type(typed);
        MainWindow::key(Qt::Key_Return);
        leaveRow();
        QCoreApplication::processEvents();
        QVERIFY(crash.join());
        QVERIFY2(restarted, qPrintable(restartOutput));
        QVERIFY(m.model()->hasPendingEdits());
        QCOMPARE(m.cell(row, Column::Descricao), typed);
        QCOMPARE(m.currentRow(), row);
        break;
    case Cmd::Novo:
    case Cmd::Alterar:
    case Cmd::Excluir:
        QTimer::singleShot(0, [&] {
            auto *w = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!w) {
                lost = QStringLiteral("no window came up");
                return;
            }
            if (cmd == Cmd::Novo) {
                typeNewEntry(*w, typed);
            } else if (cmd == Cmd::Alterar) {
                erase(*w, "Text6");
                type(*w, "Text6", typed);
            }
            QTest::mouseClick(in<QPushButton>(*w, "Command1"), Qt::LeftButton);
            if (!crash.join() || !restarted)
                lost = QStringLiteral("no crash: ") + restartOutput;
            else if (!w->isVisible())
                lost = QStringLiteral("window closed");
            else if (cmd != Cmd::Excluir && box(*w, "Text6")->text() != typed)
                lost = QStringLiteral("text lost");
            else if (server.rows() != before)
                lost = QStringLiteral("written: ") + server.rows().join(u';');
            else   // the same click again
                QTest::mouseClick(in<QPushButton>(*w, "Command1"), Qt::LeftButton);
            if (w->isVisible())
                w->close();
        });
        m.button(cmd == Cmd::Novo ? 1 : cmd == Cmd::Alterar ? 2 : 3)->click();
        QVERIFY2(lost.isEmpty(), qPrintable(lost));
        break;
    case Cmd::Settle:
        m.messages.answer(Answer::Yes);
        m.button(4)->click();
        QVERIFY(crash.join());
        QVERIFY2(restarted, qPrintable(restartOutput));
        QCOMPARE(m.baixar(), QString());
        break;
    }

    const QStringList said = critical(m.messages);
    QVERIFY2(!said.isEmpty(), "no refusal");
    const QString gone = QStringLiteral("A conexão com o %1 caiu.").arg(ledger->named());
    QCOMPARE(said.first(), grid ? gone + QStringLiteral("\n\nA linha continua em edição: tente de novo, ou pressione "
                                                          "Esc para desfazer as alterações.")
                                : gone);
    QCOMPARE(said.size(), 1);

    if (grid || cmd == Cmd::Settle) {
        QCOMPARE(server.rows(), before);
        m.messages.clear();
        // The same again: stored on a new session.
        if (grid) {
            leaveRow();
            QCoreApplication::processEvents();
            QVERIFY(!m.model()->hasPendingEdits());
        } else {
            m.messages.answer(Answer::Yes);
            m.button(4)->click();
            QCOMPARE(m.baixar(), QStringLiteral("05/03/2026"));
        }
        QVERIFY2(critical(m.messages).isEmpty(), qPrintable(critical(m.messages).join(u'|')));
    }
    QCOMPARE(server.rows(), stored);
}

// Another desk's program is killed (SIGKILL) in the middle of its write of
// a row, holding the row's lock: the server rolls its change back, this
// desk's write of another row goes on meanwhile, and its write of the same
// row, waiting for that lock, gets it.
void TestPgFaults::deskKilledMidTransaction()
{
    ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1);
    auto ledger = EngineLedger::make(Engine::Server, &m_cluster);
    QVERIFY2(ledger->made(), qPrintable(ledger->why()));
    const qint64 held = ledger->insert(entry("1", "05/03/2026"));
    ledger->insert(entry("2", "06/03/2026"));
    const ServerView server{m_cluster, databaseOf(*ledger)};

    QProcess desk;
    desk.start(QStringLiteral(QUITAREL_HELPERS_DIR "/ledger_writer"),
               {QStringLiteral("hold-row"), ledger->path(), QString::number(held), QStringLiteral("meio escrito")});
    QVERIFY(desk.waitForStarted());
    QByteArray said;
    while (!said.contains("held\n") && desk.waitForReadyRead(15000))
        said += desk.readAllStandardOutput();
    QVERIFY2(said.contains("held\n"), said.constData());

    MainWindow m;
    m.store.setBusyWait(LockWaitMs);
    m.open(ledger->path());
    // Another row is not held up by the desk's lock.
    m.click(1, Column::Descricao);
    m.type(QStringLiteral("outra linha"));
    MainWindow::key(Qt::Key_Return);
    MainWindow::key(Qt::Key_Up);
    QVERIFY2(critical(m.messages).isEmpty(), qPrintable(critical(m.messages).join(u'|')));
    QCOMPARE(server.rows(), QStringList({QStringLiteral("1 Conta -"), QStringLiteral("2 outra linha -")}));

    const qint64 pid = desk.processId();
    WhenLockWaited kill(m_cluster, [pid] { ::kill(pid_t(pid), SIGKILL); });
    m.click(0, Column::Descricao);
    m.type(QStringLiteral("gravado"));
    MainWindow::key(Qt::Key_Return);
    QElapsedTimer clock;
    clock.start();
    MainWindow::key(Qt::Key_Down);
    qInfo("stored %lld ms after the row was left", clock.elapsed());
    QVERIFY(kill.join());
    QVERIFY(desk.state() == QProcess::NotRunning || desk.waitForFinished(5000));
    QCOMPARE(desk.exitStatus(), QProcess::CrashExit);
    QVERIFY2(critical(m.messages).isEmpty(), qPrintable(critical(m.messages).join(u'|')));
    QVERIFY(!m.model()->hasPendingEdits());
    QCOMPARE(server.rows(), QStringList({QStringLiteral("1 gravado -"), QStringLiteral("2 outra linha -")}));
}

// Two desks settle the same bill at once: the other desk's settle holds the
// row, not yet committed, while this one's waits for it. Settled once; this
// desk is told the date the other stored, as on the file.
void TestPgFaults::settledAtOnceByTwoDesks()
{
    ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1);
    auto ledger = EngineLedger::make(Engine::Server, &m_cluster);
    QVERIFY2(ledger->made(), qPrintable(ledger->why()));
    const qint64 id = ledger->insert(entry("1", "05/03/2026"));
    const ServerView server{m_cluster, databaseOf(*ledger)};

    MainWindow m;
    m.store.setBusyWait(LockWaitMs);
    m.open(ledger->path());
    m.click(0, Column::Descricao);
    const pgtest::Conn other = pgtest::connectWith(
        m_cluster.params(m_cluster.factBytes("QPG_DESK"), pgtest::Via::Socket).set("dbname", server.database));
    std::unique_ptr<WhenLockWaited> commit;
    m.messages.onShow([&](const ScriptedMessages::Shown &shown) {
        if (shown.icon != Icon::Question)
            return;
        const QString settled = pgtest::run(other.get(), "BEGIN; UPDATE a_pagar SET data_pagamento = '04/03/2026' WHERE \"ID\" = "
                                                             + QByteArray::number(id)
                                                             + " AND coalesce(data_pagamento, '') = ''");
        if (!settled.isEmpty())
            qFatal("other desk: %s", qPrintable(settled));
        commit = std::make_unique<WhenLockWaited>(m_cluster, [&] { (void)pgtest::run(other.get(), "COMMIT"); });
    });
    m.messages.answer(Answer::Yes);
    m.button(4)->click();
    QVERIFY(commit && commit->join());

    QCOMPARE(m.messages.count(), 2);
    QCOMPARE(m.messages.last().icon, Icon::Critical);
    QCOMPARE(m.messages.last().title, QStringLiteral("Erro ao tentar dar baixa"));
    QCOMPARE(m.messages.last().text, QStringLiteral("Esse lançamento já foi dado baixa em: 04/03/2026 !!"));
    QCOMPARE(server.rows(), QStringList{QStringLiteral("1 Conta 04/03/2026")});
    QCOMPARE(m.baixar(), QStringLiteral("04/03/2026"));
    QCOMPARE(m.cell(0, Column::DataPagamento), QStringLiteral("04/03/2026"));
}

// A password that only the user gave (none of libpq's places has it): the
// session made again after the server restarted, before the next write,
// uses it, unasked.
void TestPgFaults::passwordKeptAcrossARestart()
{
    auto ledger = EngineLedger::make(Engine::Server, &m_own);
    QVERIFY2(ledger->made(), qPrintable(ledger->why()));
    ledger->insert(entry("1", "05/03/2026"));
    const ServerView server{m_own, databaseOf(*ledger)};
    QTemporaryDir dir;
    QFile none(dir.filePath(QStringLiteral("pgpass")));
    QVERIFY(none.open(QIODevice::WriteOnly));
    none.close();
    none.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    ::setenv("PGPASSFILE", QFile::encodeName(none.fileName()).constData(), 1);

    MainWindow m;
    int asked = 0;
    m.store.setPasswordHook([&](const ledger::Refusal::Server &) -> std::optional<ledger::pg::Secret> {
        ++asked;
        const QByteArray pw = m_own.password("quitarel_desk");
        return ledger::pg::Secret::copyOf(pw.constData(), size_t(pw.size()));
    });
    m.open(ledger->path());
    QCOMPARE(asked, 1);
    QString out;
    QVERIFY2(m_own.script("QPG_SCRIPT", {QStringLiteral("restart"), QStringLiteral("immediate")}, &out), qPrintable(out));

    m.click(0, Column::Descricao);
    m.type(QStringLiteral("depois do reinício"));
    MainWindow::key(Qt::Key_Return);
    MainWindow::key(Qt::Key_Down);
    QVERIFY2(critical(m.messages).isEmpty(), qPrintable(critical(m.messages).join(u'|')));
    QCOMPARE(server.rows(), QStringList{QStringLiteral("1 depois do reinício -")});
    QCOMPARE(asked, 1);
}

QTEST_MAIN(TestPgFaults)
#include "tst_pg_faults.moc"
