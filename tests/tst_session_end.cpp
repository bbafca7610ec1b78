// The session ends (SIGTERM or SIGHUP, as at logout or shutdown) while a
// grid row is typed and not yet left: the row is stored if the file takes
// it, and the program ends without a question either way; a refused row is
// kept beside the ledger for the next start.

#include "main_window/recovery.h"
#include "support/temp_ledger.h"

#include <QFile>
#include <QProcess>
#include <QtTest/QtTest>

#include <csignal>

class TestSessionEnd : public QObject {
    Q_OBJECT
private slots:
    void pendingRowAtSignal_data();
    void pendingRowAtSignal();
};

void TestSessionEnd::pendingRowAtSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGTERM, file read-only") << int(SIGTERM) << true;
}

void TestSessionEnd::pendingRowAtSignal()
{
    QFETCH(int, signal);
    QFETCH(bool, readOnly);
    TempLedger file;
    file.insert({QStringLiteral("1"), QVariant(), QVariant(), QVariant(), QVariant(), QStringLiteral("Conta"),
                 QVariant(), QVariant()});

    QProcess desk;
    desk.start(QStringLiteral(QUITAREL_HELPERS_DIR "/session_desk"), {file.path()});
    QVERIFY(desk.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return desk.canReadLine() || desk.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(desk.readLine().trimmed(), QByteArray("ready"));
    if (readOnly)
        QFile::setPermissions(file.path(), QFile::ReadOwner | QFile::ReadGroup);

    ::kill(pid_t(desk.processId()), signal);
    QVERIFY(desk.waitForFinished(10000));
    QFile::setPermissions(file.path(), QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(desk.exitStatus(), QProcess::NormalExit);
    QCOMPARE(desk.exitCode(), 0);
    // Nobody is there to answer a question or read a refusal.
    QCOMPARE(desk.readAll().trimmed(), QByteArray("messages 0"));

    const QList<QVariantList> rows = file.rows();
    QCOMPARE(rows.size(), readOnly ? 1 : 2);
    const auto kept = recovery::load(recovery::pathFor(file.path()));
    QCOMPARE(kept.has_value(), readOnly);
    if (readOnly) {
        QCOMPARE(kept->id, 0);
        const QHash<ledger::Column, QString> typed{{ledger::Column::NroDocumento, QStringLiteral("NF sessão")},
                                                   {ledger::Column::Descricao, QStringLiteral("Digitada à saída")}};
        QCOMPARE(kept->values, typed);
    } else {
        QCOMPARE(rows.last().at(1), QVariant(QStringLiteral("NF sessão")));
        QCOMPARE(rows.last().at(6), QVariant(QStringLiteral("Digitada à saída")));
    }
}

QTEST_GUILESS_MAIN(TestSessionEnd)
#include "tst_session_end.moc"
