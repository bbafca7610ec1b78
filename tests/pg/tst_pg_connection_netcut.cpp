// The ledger's session (ledger/pg/connection.h) cut off from the server:
// the server in a network namespace of the fixture's own, nftables
// dropping every packet of its link. A statement must end within seconds
// as a lost connection, not hang; so must a start-up during the cut; and
// once the link is back the session is taken up again.

#include "pg_cluster.h"

#include "ledger/pg/connection.h"

#include <QtTest/QTest>

#include <thread>

using namespace ledger::pg;
using pgtest::Cluster;
using pgtest::Via;

class TestPgConnectionNetcut : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void statementEndsWithinSeconds_data();
    void statementEndsWithinSeconds();
    void startupDuringCutEndsAtItsDeadline();

private:
    bool active(const QString &pid)
    {
        const pgtest::Result r =
            pgtest::exec(m_watcher.get(), "SELECT state FROM pg_stat_activity WHERE pid = " + pid.toLatin1());
        return PQntuples(r.get()) == 1 && QByteArray(PQgetvalue(r.get(), 0, 0)) == "active";
    }
    QByteArray desk() const { return m_net.params(m_net.factBytes("QPG_DESK")).conninfo(); }

    Cluster m_net;
    pgtest::Conn m_watcher;   // over the Unix socket, which no cut reaches
};

void TestPgConnectionNetcut::initTestCase()
{
    m_net = Cluster::load(QStringLiteral(QUITAREL_PG_NETNS_ENV));
    PG_REQUIRE(m_net);
    m_watcher = pgtest::connectWith(m_net.params(m_net.factBytes("QPG_SUPERUSER"), Via::Socket));
    QCOMPARE(PQstatus(m_watcher.get()), CONNECTION_OK);
}

void TestPgConnectionNetcut::cleanup()
{
    QVERIFY(m_net.cut(false));
    QCOMPARE(pgtest::run(m_watcher.get(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '"
                                              + m_net.factBytes("QPG_DESK") + "' AND client_addr IS NOT NULL"),
             QString());
}

void TestPgConnectionNetcut::statementEndsWithinSeconds_data()
{
    QTest::addColumn<bool>("whileServerWorks");
    // Sent into the cut: its bytes go unacknowledged.
    QTest::newRow("statement sent after the cut") << false;
    // Received, then the link cut while the server works: nothing is sent
    // either way, so only the keepalives notice.
    QTest::newRow("cut while the server works on it") << true;
}

void TestPgConnectionNetcut::statementEndsWithinSeconds()
{
    QFETCH(bool, whileServerWorks);
    Connection c(desk());
    QVERIFY(!c.open().failed());
    const Result pid = c.exec("SELECT pg_backend_pid()");
    QVERIFY(pid.ok());
    QVERIFY(c.tlsInUse());

    QElapsedTimer clock;
    Result r;
    if (whileServerWorks) {
        std::thread desk([&] {
            clock.start();
            r = c.exec("SELECT pg_sleep(60)");
        });
        QTRY_VERIFY_WITH_TIMEOUT(active(pid.text(0, 0)), 10000);
        QVERIFY(m_net.cut(true));
        desk.join();
    } else {
        QVERIFY(m_net.cut(true));
        clock.start();
        r = c.exec("SELECT 1");
    }
    const qint64 took = clock.elapsed();
    qInfo("ended after %lld ms: %s", took, qPrintable(r.refusal().detail));
    QCOMPARE(r.refusal().kind, RefusalKind::ConnectionLost);
    QVERIFY(c.lost());
    // Well before the 60 s the statement asked for, or the quarter of an
    // hour the kernel would go on resending without the keepalives.
    QVERIFY2(took < 15000, "the cut link held the statement");

    QVERIFY(m_net.cut(false));
    const StartupFailure again = c.reconnect();
    QVERIFY2(!again.failed(), qPrintable(again.detail));
    QVERIFY(c.exec("SELECT 1").ok());
}

void TestPgConnectionNetcut::startupDuringCutEndsAtItsDeadline()
{
    SessionSettings settings;
    settings.connectDeadlineMs = 2000;
    Connection c(desk(), settings);
    QVERIFY(!c.open().failed());
    QVERIFY(m_net.cut(true));
    QCOMPARE(c.exec("SELECT 1").refusal().kind, RefusalKind::ConnectionLost);
    QElapsedTimer clock;
    clock.start();
    const StartupFailure f = c.reconnect();
    qInfo("ended after %lld ms", clock.elapsed());
    QCOMPARE(f.fault, StartupFault::TimedOut);
    QCOMPARE(f.target.host, m_net.fact("QPG_HOSTNAME"));
    QVERIFY2(clock.elapsed() < 2000 + 1500, "the start-up outlived its deadline");

    QVERIFY(m_net.cut(false));
    const StartupFailure again = c.reconnect();
    QVERIFY2(!again.failed(), qPrintable(again.detail));
    QVERIFY(c.exec("SELECT 1").ok());
}

QTEST_GUILESS_MAIN(TestPgConnectionNetcut)
#include "tst_pg_connection_netcut.moc"
