// The program's start-up on a link DADOS.mdb: the server's ledger opened as
// the file's is, the password window when the server asks for a password
// nobody gave, and a start-up fault said in one message before the program
// ends, as for a missing file.

#include "engine_ledger.h"
#include "pg_cluster.h"

#include "app/startup.h"
#include "ledger/pg/link.h"
#include "ledger/store.h"
#include "support/scripted_messages.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdlib>

using namespace ledger;

// Runs app::openLedger in this process against a real server and checks its return value, the
// Store's state and the messages shown. The cases share the cluster loaded in initTestCase and,
// through PGPASSFILE, one process-wide setting: passwordWindow points it at an empty file and
// cleanup points it back after each test and data row. The password window is answered by a timer
// queued before openLedger is called, because that call does not return while the window is up.
class TestPgStartup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void opensTheServersLedger();
    void serverStoppedIsSaidAndNothingOpens();
    void passwordWindow_data();
    void passwordWindow();

private:
    pgtest::Cluster m_cluster;
};

namespace {

// When the password window comes up: types into it and clicks a button.
void answerPasswordWindow(const QByteArray &typed, const char *button)
{
    // A zero timer fires in the next event loop to run, here the modal window's own. The lambda
    // keeps only the pointer to button, so the caller's bytes must live until then.
    QTimer::singleShot(0, [typed, button] {
        QWidget *w = QApplication::activeModalWidget();
        // A failed QVERIFY would only leave the lambda, and openLedger could go on waiting for an
        // answer; qFatal ends the program.
        if (!w || w->objectName() != QLatin1String("SENHA"))
            qFatal("no password window");
        QTest::keyClicks(w->findChild<QLineEdit *>(QStringLiteral("Text1")), QString::fromUtf8(typed));
        QTest::mouseClick(w->findChild<QPushButton *>(QString::fromLatin1(button)), Qt::LeftButton);
    });
}

// The last argument replaces a value already set. libpq reads the variable when it connects, so a
// change counts from the next connection on.
void usePassfile(const QByteArray &path) { ::setenv("PGPASSFILE", path.constData(), 1); }

} // namespace

void TestPgStartup::initTestCase()
{
    m_cluster = pgtest::Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
    // cleanup runs only after a test, so the first one needs the password file set here.
    usePassfile(m_cluster.factBytes("QPG_PASSFILE"));
}

// Qt Test calls this after a failed check too, so passwordWindow need not restore the variable on
// its early returns.
void TestPgStartup::cleanup() { usePassfile(m_cluster.factBytes("QPG_PASSFILE")); }

void TestPgStartup::opensTheServersLedger()
{
    auto server = EngineLedger::make(Engine::Server, &m_cluster);
    QVERIFY2(server->made(), qPrintable(server->why()));
    server->insert({"1", "05/03/2026", "10,00", "F", "Boleto", "conta", "01/03/2026", QVariant()});
    ScriptedMessages messages;
    Store store;
    QVERIFY(app::openLedger(store, messages, server->folder()));
    QCOMPARE(messages.count(), 0);
    QVERIFY(store.isOpen());
    QCOMPARE(store.server().user, QStringLiteral("quitarel_desk"));
}

void TestPgStartup::serverStoppedIsSaidAndNothingOpens()
{
    // Its port goes both into the link and into the expected text, so the message must name the
    // port that was really tried.
    pgtest::LocalSocket nobody(false);
    const pgtest::Params p = pgtest::Params()
                                 .set("host", "127.0.0.1")
                                 .set("port", QByteArray::number(nobody.port))
                                 .set("dbname", "quitarel")
                                 .set("user", "quitarel_desk");
    QTemporaryDir dir;
    // writeLink returns a value only when there is something to report; nullopt means the link was
    // written.
    QCOMPARE(pg::writeLink(dir.filePath(QStringLiteral("DADOS.mdb")), p.conninfo()), std::nullopt);
    ScriptedMessages messages;
    Store store;
    QVERIFY(!app::openLedger(store, messages, dir.path()));
    // A failed QCOMPARE leaves the function, so last() is not reached with an empty list.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.last().icon, Icon::Critical);
    QCOMPARE(messages.last().text,
             QStringLiteral("Não foi possível conectar ao banco quitarel do servidor 127.0.0.1 (porta %1), como usuário "
                            "quitarel_desk: o servidor recusou a conexão: o PostgreSQL não está funcionando nele, ou "
                            "não atende nessa porta.")
                 .arg(nobody.port));
    QVERIFY(!store.isOpen());
}

void TestPgStartup::passwordWindow_data()
{
    QTest::addColumn<QByteArray>("typed");   // "*": the right one
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("said");       // empty: opened; %1: the server
    QTest::newRow("the right password") << QByteArray("*") << QByteArray("Command1") << QString();
    QTest::newRow("a wrong one")
        << QByteArray("errada") << QByteArray("Command1")
        << QStringLiteral("Não foi possível conectar ao %1, como usuário quitarel_desk: o servidor recusou a senha (ou "
                          "não conhece esse usuário).");
    // The right password is typed before cancelling, so the case fails if the window's text is
    // used in spite of Command2.
    QTest::newRow("cancelled") << QByteArray("*") << QByteArray("Command2")
                               << QStringLiteral("Não foi possível conectar ao %1, como usuário quitarel_desk: o "
                                                 "servidor pede uma senha, e nenhuma foi informada.");
}

// None of libpq's places has the password: the window asks for it; a wrong
// one or none is said as the server's refusal, and the program ends.
void TestPgStartup::passwordWindow()
{
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, button);
    QFETCH(QString, said);
    auto server = EngineLedger::make(Engine::Server, &m_cluster);
    QVERIFY2(server->made(), qPrintable(server->why()));
    QTemporaryDir dir;
    // An empty file rather than an unset variable: without PGPASSFILE, libpq would look in the
    // user's own ~/.pgpass and might find a password there.
    QFile empty(dir.filePath(QStringLiteral("pgpass")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // libpq ignores a password file that group or others can read; with these permissions it reads
    // this one and finds no entry.
    empty.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    usePassfile(QFile::encodeName(empty.fileName()));

    answerPasswordWindow(typed == "*" ? m_cluster.password("quitarel_desk") : typed, button.constData());
    ScriptedMessages messages;
    Store store;
    const bool opened = app::openLedger(store, messages, server->folder());
    // An empty said stands for success, so one column decides the result, the store's state and
    // the number of messages.
    QCOMPARE(opened, said.isEmpty());
    QCOMPARE(store.isOpen(), said.isEmpty());
    if (said.isEmpty()) {
        QCOMPARE(messages.count(), 0);
        return;
    }
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.last().text, said.arg(server->named()));
}

QTEST_MAIN(TestPgStartup)
#include "tst_pg_startup.moc"
