// The program started on a link DADOS.mdb whose server cannot be used: the
// real program (tests/helpers/session_desk) in the link's folder, as a user
// starts it. Each fault is told in one box that names the server and what
// failed, and the program ends as it does when there is no DADOS.mdb and
// the user does not want one; the link and its folder stay as they were.

#include "engine_ledger.h"
#include "pg_cluster.h"

#include "ledger/pg/link.h"
#include "support/desk_process.h"
#include "support/temp_ledger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdlib>

class TestPgStartupFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedAtStartup_data();
    void refusedAtStartup();
    void serverRefusesTheSession_data();
    void serverRefusesTheSession();
    void serverShuttingDown();
    void cleanupTestCase();

private:
    // Starts the program on link, answers its box, and sees it show box alone
    // and end as without a ledger, the link and its folder untouched.
    void refusedWith(const QString &link, const QString &box);

    pgtest::Cluster m_cluster;
    // One of this test's own, to stop.
    pgtest::Cluster m_own;
    // How the program ends when the user does not want a new DADOS.mdb.
    int m_noLedgerStatus = -1;
};

void TestPgStartupFaults::initTestCase()
{
    m_cluster = pgtest::Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
    QTemporaryDir empty;
    DeskProcess none(empty.filePath(QStringLiteral("DADOS.mdb")), {QStringLiteral("no")});
    QVERIFY(none.finish());
    QVERIFY(none.endedNormally());
    m_noLedgerStatus = none.exitCode();
    m_own = m_cluster.startOwn(QStringLiteral(QUITAREL_PG_PRIVATE_DIR "-startup"));
    QVERIFY2(m_own.ready(), qPrintable(m_own.notReadyReason()));
}

void TestPgStartupFaults::refusedAtStartup_data()
{
    QTest::addColumn<QByteArray>("role");
    QTest::addColumn<QByteArray>("change");     // KEY=VALUE changed in the link
    QTest::addColumn<QString>("reason");        // %1: the server, %2: the role
    const QString who = QStringLiteral("Não foi possível conectar ao %1, como usuário %2: ");
    const QByteArray desk = "quitarel_desk";
    QTest::newRow("role without rights")
        << QByteArray("quitarel_none") << QByteArray()
        << QStringLiteral("O usuário %2 não tem permissão para ler e gravar os lançamentos da tabela a_pagar no %1. "
                          "Peça a quem cuida do servidor as permissões de uma mesa (o comando quitarel-servidor "
                          "preparar mostra quais são). Nada foi alterado.");
    QTest::newRow("certificate that does not name the server")
        << desk << QByteArray("host=quitarel-outro.invalid")
        << who + QStringLiteral("a conexão segura (TLS) não pôde ser estabelecida: o certificado do servidor não foi "
                                "aceito, ou o servidor não oferece conexão segura.");
    QTest::newRow("database missing")
        << desk << QByteArray("dbname=nao_existe")
        << who + QStringLiteral("esse banco não existe no servidor.");
}

void TestPgStartupFaults::refusedAtStartup()
{
    QFETCH(QByteArray, role);
    QFETCH(QByteArray, change);
    QFETCH(QString, reason);
    ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1);
    auto server = EngineLedger::make(Engine::Server, &m_cluster);
    QVERIFY2(server->made(), qPrintable(server->why()));

    // The link as an office would write it, TLS checked (verify-full).
    pgtest::Params p = m_cluster.params(role).set("dbname", server->named().section(u' ', 1, 1).toUtf8());
    if (!change.isEmpty())
        p.set(change.left(change.indexOf('=')), change.mid(change.indexOf('=') + 1));
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("DADOS.mdb"));
    QCOMPARE(ledger::pg::writeLink(link, linkConninfo(p)), std::nullopt);
    const QString place = QStringLiteral("banco %1 do servidor %2 (porta %3)")
                              .arg(QString::fromUtf8(p.value("dbname")), QString::fromUtf8(p.value("host")),
                                   QString::fromUtf8(p.value("port")));
    refusedWith(link, reason.arg(place, QString::fromUtf8(role)));
}

void TestPgStartupFaults::serverRefusesTheSession_data()
{
    QTest::addColumn<QByteArray>("sqlState");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the database's connections used up")
        << QByteArray("53300")
        << QStringLiteral("o servidor já atende todas as conexões que aceita (nele, nesse banco ou desse usuário); "
                          "tente de novo daqui a pouco, ou peça a quem cuida do servidor que aumente o limite");
    QTest::newRow("pg_hba.conf rejects the desk")
        << QByteArray("28000")
        << QStringLiteral("o servidor não permite que esse usuário se conecte a esse banco deste computador (regras "
                          "do pg_hba.conf do servidor, ou um usuário que não pode entrar)");
}

// The server refuses the session before its password: too many sessions,
// or its own rules on who may connect from where.
void TestPgStartupFaults::serverRefusesTheSession()
{
    QFETCH(QByteArray, sqlState);
    QFETCH(QString, reason);
    ::setenv("PGPASSFILE", m_own.factBytes("QPG_PASSFILE").constData(), 1);
    const auto back = qScopeGuard([this] { ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1); });
    auto server = EngineLedger::make(Engine::Server, &m_own);
    QVERIFY2(server->made(), qPrintable(server->why()));
    const QByteArray database = server->named().section(u' ', 1, 1).toUtf8();
    const pgtest::Conn super = pgtest::connectWith(m_own.params(m_own.factBytes("QPG_SUPERUSER"), pgtest::Via::Socket));
    QFile hba(m_own.fact("QPG_DATA") + QStringLiteral("/pg_hba.conf"));
    QVERIFY(hba.open(QIODevice::ReadOnly));
    const QByteArray rules = hba.readAll();
    hba.close();
    const auto putBack = qScopeGuard([&] {
        if (hba.open(QIODevice::WriteOnly | QIODevice::Truncate))
            hba.write(rules);
        hba.close();
        (void)pgtest::run(super.get(), "SELECT pg_reload_conf()");
    });
    if (sqlState == "53300") {
        const QString limited = pgtest::run(super.get(), "ALTER DATABASE " + database + " CONNECTION LIMIT 0");
        QVERIFY2(limited.isEmpty(), qPrintable(limited));
    } else {
        QVERIFY(hba.open(QIODevice::WriteOnly | QIODevice::Truncate));
        hba.write("host " + database + " quitarel_desk all reject\n" + rules);
        hba.close();
        const QString reloaded = pgtest::run(super.get(), "SELECT pg_reload_conf()");
        QVERIFY2(reloaded.isEmpty(), qPrintable(reloaded));
    }
    const pgtest::Params desk = m_own.params("quitarel_desk").set("dbname", database);
    QVERIFY(QTest::qWaitFor([&] { return pgtest::attempt(desk, 2000).sqlState == sqlState; }, 10000));

    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("DADOS.mdb"));
    QCOMPARE(ledger::pg::writeLink(link, linkConninfo(desk)), std::nullopt);
    refusedWith(link,
                QStringLiteral("Não foi possível conectar ao banco %1 do servidor localhost (porta %2), como usuário "
                               "quitarel_desk: %3.")
                    .arg(QString::fromUtf8(database), m_own.fact("QPG_PORT"), reason));
}

// The server is shutting down (a smart stop waits for its last session):
// it refuses new sessions with 57P03, which the box says in Portuguese.
void TestPgStartupFaults::serverShuttingDown()
{
    ::setenv("PGPASSFILE", m_own.factBytes("QPG_PASSFILE").constData(), 1);
    const auto back = qScopeGuard([this] { ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1); });
    auto server = EngineLedger::make(Engine::Server, &m_own);
    QVERIFY2(server->made(), qPrintable(server->why()));
    const pgtest::Conn last = pgtest::connectWith(m_own.params(m_own.factBytes("QPG_ADMIN"), pgtest::Via::Socket));
    QCOMPARE(PQstatus(last.get()), CONNECTION_OK);

    QProcess stop;
    stop.setWorkingDirectory(m_own.fact("QPG_ROOT"));
    const QStringList pgCtl{m_own.fact("QPG_BINDIR") + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                            m_own.fact("QPG_DATA"), QStringLiteral("-m"), QStringLiteral("smart"),
                            QStringLiteral("-W"), QStringLiteral("stop")};
    if (m_own.fact("QPG_RUN_AS").isEmpty())
        stop.start(pgCtl.first(), pgCtl.mid(1));
    else
        stop.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), m_own.fact("QPG_RUN_AS"), QStringLiteral("--")} + pgCtl);
    QVERIFY(stop.waitForFinished(30000));
    QCOMPARE(stop.exitCode(), 0);
    // Refusing new sessions as soon as the stop is asked for.
    QVERIFY(QTest::qWaitFor([&] {
        return pgtest::attempt(m_own.params(m_own.factBytes("QPG_DESK")), 2000).sqlState == "57P03";
    }, 10000));

    const QByteArray database = server->named().section(u' ', 1, 1).toUtf8();
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("DADOS.mdb"));
    QCOMPARE(ledger::pg::writeLink(link, linkConninfo(m_own.params("quitarel_desk").set("dbname", database))),
             std::nullopt);
    refusedWith(link,
                QStringLiteral("Não foi possível conectar ao banco %1 do servidor localhost (porta %2), como usuário "
                               "quitarel_desk: o servidor não aceita conexões agora, porque está sendo iniciado, "
                               "desligado ou reiniciado; tente de novo em alguns instantes.")
                    .arg(QString::fromUtf8(database), m_own.fact("QPG_PORT")));
}

void TestPgStartupFaults::cleanupTestCase() { m_own.stopOwn(); }

void TestPgStartupFaults::refusedWith(const QString &link, const QString &box)
{
    QFile f(link);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    DeskProcess desk(link, {QStringLiteral("ok")});
    QVERIFY2(desk.finish(), qPrintable(desk.lines().join(u'\n')));
    for (const QString &line : desk.lines())
        qInfo("%s", qPrintable(line));
    QCOMPARE(desk.boxes(), QStringList{QStringLiteral("Quitarel | ") + box});
    QVERIFY(desk.endedNormally());
    QCOMPARE(desk.exitCode(), m_noLedgerStatus);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    QCOMPARE(folderEntries(QFileInfo(link).path()), QStringList{QStringLiteral("DADOS.mdb")});
}

QTEST_GUILESS_MAIN(TestPgStartupFaults)
#include "tst_pg_startup_faults.moc"
