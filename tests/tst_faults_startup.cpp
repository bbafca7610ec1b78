// A foreign file at start-up that SQLite itself would change by opening it.

#include "app/startup.h"
#include "ledger/store.h"
#include "support/scripted_messages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sqlite3.h>

using namespace ledger;

// Checks that start-up refuses a write-ahead-log database whose a_pagar does not fit, and leaves
// it as it was. The test builds the file with SQLite directly, records its bytes and the folder's
// listing, runs app::openLedger on that folder, and compares both again. The refusal itself must
// come as one critical message that gives the reason from the table.
class TestFaultsStartup : public QObject {
    Q_OBJECT
private slots:
    void foreignWalFileUntouched_data();
    void foreignWalFileUntouched();
};

void TestFaultsStartup::foreignWalFileUntouched_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a_pagar of another program") << QStringLiteral("CREATE TABLE a_pagar (conta TEXT, valor REAL)")
                                                << QStringLiteral("faltam");
    QTest::newRow("a_pagar is a view") << QStringLiteral("CREATE TABLE t (x); CREATE VIEW a_pagar AS SELECT * FROM t")
                                       << QStringLiteral("não é uma tabela");
}

// A write-ahead-log file makes a reader create -wal and -shm files and may
// rewrite the header on close; a refused file must keep every byte.
void TestFaultsStartup::foreignWalFileUntouched()
{
    QFETCH(QString, table);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).absoluteFilePath(QStringLiteral("DADOS.mdb"));
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // The journal mode is recorded in the database header, so it outlasts this connection and
    // openLedger meets a file still marked for write-ahead logging.
    const QByteArray sql = "PRAGMA journal_mode=WAL; " + table.toUtf8() + "; ";
    QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closing the last connection moves the log into the main file and removes the side files. The
    // bytes read next are therefore the whole database.
    sqlite3_close(db);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // Equal bytes alone would not reveal a -wal or -shm file left beside the database, so the
    // names are compared too.
    const QStringList entriesBefore = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    ScriptedMessages messages;
    Store store;
    QVERIFY(!app::openLedger(store, messages, dir.path()));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.last().icon, Icon::Critical);
    QVERIFY2(messages.last().text.contains(reason), qPrintable(messages.last().text));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), entriesBefore);
}

QTEST_GUILESS_MAIN(TestFaultsStartup)
#include "tst_faults_startup.moc"
