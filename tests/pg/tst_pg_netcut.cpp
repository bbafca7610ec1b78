// A desk cut off from the server: the server runs in a network namespace
// of the fixture's own (netns.sh), nftables drops every packet of its link,
// and the desk, connected over TCP with TLS, keepalives and a TCP user
// timeout, must see its statement fail within seconds, not hang, and must
// connect again once the link is back. The cluster's Unix socket is not cut,
// so another session watches the server meanwhile.

#include "pg_cluster.h"

#include <QtTest/QTest>

using namespace pgtest;

class TestPgNetcut : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void statementDuringCutFails_data();
    void statementDuringCutFails();
    void connectDuringCutTimesOut();
    void cutDeskLosesItsLocks();

private:
    // The desk's keywords: verify-full against the server's address, and
    // what notices a dead link (the same a desk would use).
    Params desk() const;
    bool isActive(int pid);

    Cluster m_net;
    Conn m_watcher;   // over the Unix socket, which no cut reaches
};

Params TestPgNetcut::desk() const
{
    Params p = m_net.params(m_net.factBytes("QPG_DESK"));
    p.set("keepalives", "1")
        .set("keepalives_idle", "1")
        .set("keepalives_interval", "1")
        .set("keepalives_count", "2")
        .set("tcp_user_timeout", "2000")
        .set("connect_timeout", "2");
    return p;
}

bool TestPgNetcut::isActive(int pid)
{
    const Result r = exec(m_watcher.get(), "SELECT state FROM pg_stat_activity WHERE pid = " + QByteArray::number(pid));
    return PQntuples(r.get()) == 1 && QByteArray(PQgetvalue(r.get(), 0, 0)) == "active";
}

void TestPgNetcut::initTestCase()
{
    m_net = Cluster::load(QStringLiteral(QUITAREL_PG_NETNS_ENV));
    PG_REQUIRE(m_net);
    m_watcher = connectWith(m_net.params(m_net.factBytes("QPG_SUPERUSER"), Via::Socket));
    QCOMPARE(PQstatus(m_watcher.get()), CONNECTION_OK);
}

void TestPgNetcut::cleanup()
{
    QVERIFY(m_net.cut(false));
    // No backend of a cut desk outlives its test.
    QCOMPARE(run(m_watcher.get(), "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '"
                                      + m_net.factBytes("QPG_DESK") + "' AND client_addr IS NOT NULL"),
             QString());
}

void TestPgNetcut::statementDuringCutFails_data()
{
    QTest::addColumn<bool>("sentBeforeCut");
    // Sent into the cut: its bytes stay unacknowledged, tcp_user_timeout ends it.
    QTest::newRow("statement sent after the cut") << false;
    // Received, then cut while the server works: the link is idle, the
    // keepalives end it.
    QTest::newRow("cut while the server works on it") << true;
}

void TestPgNetcut::statementDuringCutFails()
{
    QFETCH(bool, sentBeforeCut);
    const Conn c = connectWith(desk());
    QVERIFY2(PQstatus(c.get()) == CONNECTION_OK, PQerrorMessage(c.get()));
    QCOMPARE(run(c.get(), "SELECT 1"), QString());
    QVERIFY(PQsslInUse(c.get()));

    if (sentBeforeCut) {
        QVERIFY(PQsendQuery(c.get(), "SELECT pg_sleep(60)"));
        QTRY_VERIFY_WITH_TIMEOUT(isActive(PQbackendPID(c.get())), 10000);
        QVERIFY(m_net.cut(true));
    } else {
        QVERIFY(m_net.cut(true));
        QVERIFY(PQsendQuery(c.get(), "SELECT 1"));
    }

    QElapsedTimer clock;
    clock.start();
    bool timedOut = false;
    const Result r = waitResult(c.get(), 30000, &timedOut);
    qInfo("failed after %lld ms: %s", clock.elapsed(), PQerrorMessage(c.get()));
    QVERIFY2(!timedOut, "the cut was not noticed in 30 s: the statement hangs");
    QCOMPARE(PQresultStatus(r.get()), PGRES_FATAL_ERROR);
    QCOMPARE(PQstatus(c.get()), CONNECTION_BAD);
    QCOMPARE(sqlState(r.get()), QByteArray());   // the client's own fault: no SQLSTATE

    QVERIFY(m_net.cut(false));
    PQreset(c.get());
    QVERIFY2(PQstatus(c.get()) == CONNECTION_OK, PQerrorMessage(c.get()));
    QCOMPARE(run(c.get(), "SELECT 1"), QString());
}

void TestPgNetcut::connectDuringCutTimesOut()
{
    QVERIFY(m_net.cut(true));
    QElapsedTimer clock;
    clock.start();
    const Conn c = connectWith(desk());
    qInfo("failed after %lld ms: %s", clock.elapsed(), PQerrorMessage(c.get()));
    QCOMPARE(PQstatus(c.get()), CONNECTION_BAD);
    QVERIFY2(QByteArray(PQerrorMessage(c.get())).contains("timeout expired"), PQerrorMessage(c.get()));

    QVERIFY(m_net.cut(false));
    const Conn again = connectWith(desk());
    QVERIFY2(PQstatus(again.get()) == CONNECTION_OK, PQerrorMessage(again.get()));
}

// A desk cut off mid-transaction holds its row lock only until the server
// drops it (its own keepalives and TCP user timeout); then the row is
// another desk's to write, and the cut desk's change was never stored.
void TestPgNetcut::cutDeskLosesItsLocks()
{
    const Conn cutDesk = connectWith(desk());
    QVERIFY2(PQstatus(cutDesk.get()) == CONNECTION_OK, PQerrorMessage(cutDesk.get()));
    const Conn other = connectWith(m_net.params(m_net.factBytes("QPG_DESK"), Via::Socket));
    const Result made = exec(other.get(), "INSERT INTO probe (note) VALUES ('before') RETURNING id");
    const QByteArray id = PQgetvalue(made.get(), 0, 0);

    QCOMPARE(run(cutDesk.get(), "BEGIN"), QString());
    QCOMPARE(run(cutDesk.get(), "UPDATE probe SET note = 'cut desk' WHERE id = " + id), QString());
    QVERIFY(m_net.cut(true));

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(run(other.get(), "SET lock_timeout = '30s'"), QString());
    const Result r = exec(other.get(), "UPDATE probe SET note = 'other desk' WHERE id = " + id + " AND note = 'before'");
    qInfo("the other desk waited %lld ms", clock.elapsed());
    QVERIFY2(PQresultStatus(r.get()) == PGRES_COMMAND_OK, PQresultErrorMessage(r.get()));
    QCOMPARE(QByteArray(PQcmdTuples(r.get())), QByteArray("1"));
}

QTEST_GUILESS_MAIN(TestPgNetcut)
#include "tst_pg_netcut.moc"
