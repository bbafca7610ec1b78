// What libpq tells a client about each fault a desk must name, seen against
// the real test cluster: the stage a start-up fails at, the password flags,
// the SQLSTATE of a refused statement, and what a restarted server does to
// an open session. The expectations are libpq's and the server's behaviour
// that a PostgreSQL engine will build on, so a change of either shows here.

#include "pg_cluster.h"

#include <QDir>
#include <QTemporaryFile>
#include <QtTest/QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace pgtest;

namespace {

// The errno of a plain TCP connect to an address: what a client can learn,
// after libpq failed before the server answered, about why.
int tcpConnectErrno(const char *address, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    const int r = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    const int e = r == 0 ? 0 : errno;
    ::close(fd);
    return e;
}

// True while the backend `pid` waits for a lock, as the server's own view shows it.
bool waitsForLock(PGconn *watcher, int pid)
{
    const QByteArray sql = "SELECT wait_event_type FROM pg_stat_activity WHERE pid = " + QByteArray::number(pid);
    const Result r = exec(watcher, sql.constData());
    return PQntuples(r.get()) == 1 && QByteArray(PQgetvalue(r.get(), 0, 0)) == "Lock";
}

} // namespace

enum class Fault {
    Refused,
    Silent,
    SilentBlocking,
    UnknownHost,
    PasswordNeeded,
    PasswordRefused,
    UnknownRole,
    DatabaseMissing,
    HostNameMismatch,
    UnknownCa,
    NoRootCertificate,
    OtherCertificateVerifyFull,
    OtherCertificateVerifyCa,
};
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(ConnStatusType)

class TestPgLibpq : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void startupFaults_data();
    void startupFaults();
    void statementRefusals_data();
    void statementRefusals();
    void rolesHaveTheirRights();
    void conditionalSettleWinsOnce();
    void serverRestartedMidSession_data();
    void serverRestartedMidSession();

private:
    Cluster m_cluster;
    // A second cluster of this test's own: it is restarted, and it presents
    // the certificate whose name matches no host.
    Cluster m_private;
    QTemporaryFile m_emptyPassfile;
};

void TestPgLibpq::initTestCase()
{
    m_cluster = Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);

    QVERIFY(m_emptyPassfile.open());   // 0600, as libpq wants it

    m_private = m_cluster.startOwn(QStringLiteral(QUITAREL_PG_PRIVATE_DIR), "other");
    QVERIFY2(m_private.ready(), qPrintable(m_private.notReadyReason()));
}

void TestPgLibpq::cleanupTestCase()
{
    m_private.stopOwn();
}

void TestPgLibpq::startupFaults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<ConnStatusType>("status");
    QTest::addColumn<ConnStatusType>("stage");   // the last stage before the end
    QTest::addColumn<bool>("needsPassword");
    QTest::addColumn<bool>("usedPassword");
    QTest::addColumn<QByteArray>("state");       // the server's SQLSTATE
    QTest::addColumn<QString>("message");        // part of libpq's text (C locale)

    const ConnStatusType bad = CONNECTION_BAD;
    const ConnStatusType started = CONNECTION_STARTED, tls = CONNECTION_SSL_STARTUP,
                         awaiting = CONNECTION_AWAITING_RESPONSE, none = CONNECTION_NEEDED;
    const QByteArray noState;
    QTest::newRow("connection refused") << Fault::Refused << bad << started << false << false << noState
                                        << "Connection refused";
    QTest::newRow("no answer: our own deadline") << Fault::Silent << bad << tls << false << false << noState << "";
    QTest::newRow("no answer: connect_timeout") << Fault::SilentBlocking << bad << none << false << false << noState
                                                << "timeout expired";
    QTest::newRow("unknown host name") << Fault::UnknownHost << bad << none << false << false << noState
                                       << "could not translate host name \"no-such-host.invalid\" to address";
    QTest::newRow("password needed") << Fault::PasswordNeeded << bad << awaiting << true << true << noState
                                     << "no password supplied";
    QTest::newRow("password refused") << Fault::PasswordRefused << bad << awaiting << false << true
                                      << QByteArray("28P01")
                                      << "password authentication failed for user \"quitarel_desk\"";
    QTest::newRow("unknown role: told as a refused password")
        << Fault::UnknownRole << bad << awaiting << false << true << QByteArray("28P01")
        << "password authentication failed for user \"quitarel_nobody\"";
    QTest::newRow("database missing") << Fault::DatabaseMissing << bad << awaiting << false << true
                                      << QByteArray("3D000") << "database \"no_such_database\" does not exist";
    QTest::newRow("certificate for another host name")
        << Fault::HostNameMismatch << bad << tls << false << false << noState
        << "does not match host name \"wrong-name.invalid\"";
    QTest::newRow("certificate of an unknown CA") << Fault::UnknownCa << bad << tls << false << false << noState
                                                  << "certificate verify failed";
    QTest::newRow("no root certificate to check against")
        << Fault::NoRootCertificate << bad << tls << false << false << noState
        << "root certificate file \"/nonexistent/root.crt\" does not exist";
    QTest::newRow("server presents another name's certificate")
        << Fault::OtherCertificateVerifyFull << bad << tls << false << false << noState
        << "server certificate for \"wrong-name.invalid\" does not match host name \"localhost\"";
    QTest::newRow("... which verify-ca lets through") << Fault::OtherCertificateVerifyCa << CONNECTION_OK << awaiting
                                                      << false << true << noState << "";
}

void TestPgLibpq::startupFaults()
{
    QFETCH(Fault, fault);
    QFETCH(ConnStatusType, status);
    QFETCH(ConnStatusType, stage);
    QFETCH(bool, needsPassword);
    QFETCH(bool, usedPassword);
    QFETCH(QByteArray, state);
    QFETCH(QString, message);

    Params p = m_cluster.params(m_cluster.factBytes("QPG_DESK"));
    LocalSocket closed(false), silent(true);
    closed.close();
    int deadline = 10000;
    switch (fault) {
    case Fault::Refused: p.set("port", QByteArray::number(closed.port)); break;
    case Fault::Silent:
        p.set("port", QByteArray::number(silent.port));
        deadline = 1000;
        break;
    case Fault::SilentBlocking: p.set("port", QByteArray::number(silent.port)).set("connect_timeout", "2"); break;
    case Fault::UnknownHost: p.set("host", "no-such-host.invalid").remove("hostaddr"); break;
    case Fault::PasswordNeeded: p.set("passfile", m_emptyPassfile.fileName().toUtf8()); break;
    case Fault::PasswordRefused: p.set("passfile", m_emptyPassfile.fileName().toUtf8()).set("password", "wrong"); break;
    case Fault::UnknownRole: p.set("user", "quitarel_nobody").set("password", "wrong"); break;
    case Fault::DatabaseMissing: p.set("dbname", "no_such_database"); break;
    case Fault::HostNameMismatch: p.set("host", "wrong-name.invalid"); break;
    case Fault::UnknownCa: p.set("sslrootcert", m_cluster.factBytes("QPG_ROGUE_CA")); break;
    case Fault::NoRootCertificate: p.set("sslrootcert", "/nonexistent/root.crt"); break;
    case Fault::OtherCertificateVerifyFull: p = m_private.params(m_private.factBytes("QPG_DESK")); break;
    case Fault::OtherCertificateVerifyCa:
        p = m_private.params(m_private.factBytes("QPG_DESK"));
        p.set("sslmode", "verify-ca");
        break;
    }

    if (fault == Fault::SilentBlocking) {
        // The blocking call ends by connect_timeout alone, in whole seconds
        // (at least 2), and says only "timeout expired".
        QElapsedTimer clock;
        clock.start();
        const Conn c = connectWith(p);
        qInfo("blocking connect: %lld ms: %s", clock.elapsed(), PQerrorMessage(c.get()));
        QCOMPARE(PQstatus(c.get()), status);
        QVERIFY2(QString::fromUtf8(PQerrorMessage(c.get())).contains(message), PQerrorMessage(c.get()));
        return;
    }

    const Attempt a = attempt(p, deadline);
    qInfo("%s after %lld ms, last stage %s, needs password %d, used password %d, our deadline %d, SQLSTATE "
          "\"%s\": %s",
          stageName(a.status), a.ms, stageName(a.lastStage), a.needsPassword, a.usedPassword, a.timedOut,
          a.sqlState.constData(), qPrintable(a.message));
    QCOMPARE(a.status, status);
    QCOMPARE(a.timedOut, fault == Fault::Silent);
    QCOMPARE(a.lastStage, stage);
    QCOMPARE(a.needsPassword, needsPassword);
    QCOMPARE(a.usedPassword, usedPassword);
    QCOMPARE(a.sqlState, state);
    QVERIFY2(a.message.contains(message), qPrintable(a.message));

    if (fault == Fault::Refused) {
        // libpq says why only in words (translated by the client's locale);
        // a plain connect after the failure gives the reason as errno.
        QCOMPARE(tcpConnectErrno("127.0.0.1", closed.port), ECONNREFUSED);
    }
    if (fault == Fault::UnknownHost) {
        // So does the resolver, asked first: a failure that is not EAI_NONAME
        // (EAI_AGAIN without a network) is the same fault to a user.
        addrinfo *res = nullptr;
        const int e = ::getaddrinfo("no-such-host.invalid", nullptr, nullptr, &res);
        if (res)
            ::freeaddrinfo(res);
        QVERIFY2(e == EAI_NONAME || e == EAI_AGAIN || e == EAI_FAIL, gai_strerror(e));
    }
}

enum class Refusal {
    LockTimeout,
    LockNowait,
    StatementTimeout,
    Serialization,
    NoRightsSelect,
    DeskAltersTable,
    DeskTruncates,
    DeskCreatesIndex,
    DeskCreatesTable,
    DeskSetsSequence,
    NulInBinaryParameter,
    InvalidUtf8,
};
Q_DECLARE_METATYPE(Refusal)

void TestPgLibpq::statementRefusals_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("message");

    QTest::newRow("lock_timeout") << Refusal::LockTimeout << QByteArray("55P03") << "canceling statement due to lock timeout";
    QTest::newRow("FOR UPDATE NOWAIT") << Refusal::LockNowait << QByteArray("55P03")
                                       << "could not obtain lock on row in relation \"probe\"";
    QTest::newRow("statement_timeout") << Refusal::StatementTimeout << QByteArray("57014")
                                       << "canceling statement due to statement timeout";
    QTest::newRow("serialization") << Refusal::Serialization << QByteArray("40001")
                                   << "could not serialize access due to concurrent update";
    QTest::newRow("role without rights reads") << Refusal::NoRightsSelect << QByteArray("42501")
                                               << "permission denied for table probe";
    QTest::newRow("desk alters the table") << Refusal::DeskAltersTable << QByteArray("42501")
                                           << "must be owner of table probe";
    QTest::newRow("desk truncates") << Refusal::DeskTruncates << QByteArray("42501")
                                    << "permission denied for table probe";
    QTest::newRow("desk makes an index") << Refusal::DeskCreatesIndex << QByteArray("42501")
                                         << "must be owner of table probe";
    QTest::newRow("desk makes a table") << Refusal::DeskCreatesTable << QByteArray("42501")
                                        << "permission denied for schema public";
    QTest::newRow("desk moves the sequence") << Refusal::DeskSetsSequence << QByteArray("42501")
                                             << "permission denied for sequence probe_id_seq";
    QTest::newRow("NUL in a text value") << Refusal::NulInBinaryParameter << QByteArray("22021")
                                         << "invalid byte sequence for encoding \"UTF8\": 0x00";
    QTest::newRow("bytes that are not UTF-8") << Refusal::InvalidUtf8 << QByteArray("22021")
                                              << "invalid byte sequence for encoding \"UTF8\"";
}

void TestPgLibpq::statementRefusals()
{
    QFETCH(Refusal, refusal);
    QFETCH(QByteArray, state);
    QFETCH(QString, message);

    const QByteArray desk = m_cluster.factBytes("QPG_DESK");
    const Conn a = connectWith(m_cluster.params(desk, Via::Socket));
    const Conn b = connectWith(m_cluster.params(refusal == Refusal::NoRightsSelect ? m_cluster.factBytes("QPG_NORIGHTS")
                                                                                 : desk));
    QCOMPARE(PQstatus(a.get()), CONNECTION_OK);
    QCOMPARE(PQstatus(b.get()), CONNECTION_OK);

    // One row of its own, so that parallel runs of other rows do not meet.
    const Result made = exec(a.get(), "INSERT INTO probe (note) VALUES ('row') RETURNING id");
    QCOMPARE(PQresultStatus(made.get()), PGRES_TUPLES_OK);
    const QByteArray id = PQgetvalue(made.get(), 0, 0);
    const QByteArray lockIt = "UPDATE probe SET note = 'a' WHERE id = " + id;
    const QByteArray sameRow = "UPDATE probe SET note = 'b' WHERE id = " + id;

    Result r;
    switch (refusal) {
    case Refusal::LockTimeout:
        QCOMPARE(run(a.get(), "BEGIN"), QString());
        QCOMPARE(run(a.get(), lockIt), QString());
        QCOMPARE(run(b.get(), "SET lock_timeout = '200ms'"), QString());
        r = exec(b.get(), sameRow);
        break;
    case Refusal::LockNowait:
        QCOMPARE(run(a.get(), "BEGIN"), QString());
        QCOMPARE(run(a.get(), lockIt), QString());
        r = exec(b.get(), ("SELECT * FROM probe WHERE id = " + id + " FOR UPDATE NOWAIT").constData());
        break;
    case Refusal::StatementTimeout:
        QCOMPARE(run(b.get(), "SET statement_timeout = '200ms'"), QString());
        r = exec(b.get(), "SELECT pg_sleep(30)");
        break;
    case Refusal::Serialization:
        QCOMPARE(run(b.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ"), QString());
        QCOMPARE(run(b.get(), ("SELECT note FROM probe WHERE id = " + id)), QString());
        QCOMPARE(run(a.get(), lockIt), QString());
        r = exec(b.get(), sameRow);
        break;
    case Refusal::NoRightsSelect: r = exec(b.get(), "SELECT * FROM probe"); break;
    case Refusal::DeskAltersTable: r = exec(b.get(), "ALTER TABLE probe ADD COLUMN extra text"); break;
    case Refusal::DeskTruncates: r = exec(b.get(), "TRUNCATE probe"); break;
    case Refusal::DeskCreatesIndex: r = exec(b.get(), "CREATE INDEX ON probe (note)"); break;
    case Refusal::DeskCreatesTable: r = exec(b.get(), "CREATE TABLE desk_own (x text)"); break;
    case Refusal::DeskSetsSequence: r = exec(b.get(), "SELECT setval('probe_id_seq', 1000000)"); break;
    case Refusal::NulInBinaryParameter:
    case Refusal::InvalidUtf8: {
        // Sent with its length, as binary text. Sent as a C string (the
        // usual text format), a NUL would silently cut the value short.
        const QByteArray value = refusal == Refusal::InvalidUtf8 ? QByteArray("05/03/2026\xff", 11)
                                                                  : QByteArray("05/03/2026\0x", 12);
        const char *values[] = {value.constData()};
        const int lengths[] = {int(value.size())};
        const int formats[] = {1};
        const Oid types[] = {25};   // text
        r.reset(PQexecParams(b.get(), ("UPDATE probe SET note = $1 WHERE id = " + id).constData(), 1, types, values, lengths,
                             formats, 0));
        break;
    }
    }

    qInfo("%s: %s", sqlState(r.get()).constData(), PQresultErrorMessage(r.get()));
    QCOMPARE(PQresultStatus(r.get()), PGRES_FATAL_ERROR);
    QCOMPARE(sqlState(r.get()), state);
    QVERIFY2(QString::fromUtf8(PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY)).contains(message),
             PQresultErrorMessage(r.get()));
    // A refused statement leaves the session usable (once its transaction,
    // which the refusal aborted, is rolled back).
    QCOMPARE(PQstatus(b.get()), CONNECTION_OK);
    QCOMPARE(run(b.get(), "ROLLBACK"), QString());
    QCOMPARE(run(a.get(), "ROLLBACK"), QString());
    QCOMPARE(run(b.get(), "SELECT 1"), QString());
}

void TestPgLibpq::rolesHaveTheirRights()
{
    const Conn c = connectWith(m_cluster.params(m_cluster.factBytes("QPG_ADMIN"), Via::Socket));
    const QByteArray sql = "SELECT has_table_privilege($1, 'probe', 'SELECT'), has_table_privilege($1, 'probe', 'INSERT'),"
                           " has_table_privilege($1, 'probe', 'UPDATE'), has_table_privilege($1, 'probe', 'DELETE'),"
                           " has_table_privilege($1, 'probe', 'TRUNCATE'), has_table_privilege($1, 'probe', 'REFERENCES'),"
                           " has_table_privilege($1, 'probe', 'TRIGGER'),"
                           " has_sequence_privilege($1, 'probe_id_seq', 'USAGE'),"
                           " has_sequence_privilege($1, 'probe_id_seq', 'UPDATE'),"
                           " has_schema_privilege($1, 'public', 'CREATE')";
    const auto rights = [&](const QByteArray &role) {
        const char *values[] = {role.constData()};
        const Result r(PQexecParams(c.get(), sql.constData(), 1, nullptr, values, nullptr, nullptr, 0));
        QByteArray out;
        for (int i = 0; i < PQnfields(r.get()); ++i)
            out += PQgetvalue(r.get(), 0, i);
        return out;
    };
    // SELECT INSERT UPDATE DELETE, not TRUNCATE REFERENCES TRIGGER; the
    // sequence's USAGE, not its UPDATE (setval); no CREATE in the schema.
    QCOMPARE(rights(m_cluster.factBytes("QPG_DESK")), QByteArray("ttttffftff"));
    QCOMPARE(rights(m_cluster.factBytes("QPG_NORIGHTS")), QByteArray("ffffffffff"));

    // The desk's INSERT takes its ID from the identity's sequence.
    const Conn desk = connectWith(m_cluster.params(m_cluster.factBytes("QPG_DESK")));
    const Result r = exec(desk.get(), "INSERT INTO probe (note) VALUES ('desk') RETURNING id");
    QCOMPARE(PQresultStatus(r.get()), PGRES_TUPLES_OK);
    QVERIFY(QByteArray(PQgetvalue(r.get(), 0, 0)).toInt() > 3);
}

// Two desks settle the same bill at once with the conditional write: the
// second waits for the first's row lock, then finds the condition no longer
// true (READ COMMITTED re-reads the row) and changes nothing.
void TestPgLibpq::conditionalSettleWinsOnce()
{
    const QByteArray desk = m_cluster.factBytes("QPG_DESK");
    const Conn first = connectWith(m_cluster.params(desk));
    const Conn second = connectWith(m_cluster.params(desk));
    // Only a superuser (or pg_read_all_stats) sees what other roles' sessions wait for.
    const Conn watcher = connectWith(m_cluster.params(m_cluster.factBytes("QPG_SUPERUSER"), Via::Socket));
    const Result made = exec(first.get(), "INSERT INTO probe (note) VALUES (NULL) RETURNING id");
    const QByteArray id = PQgetvalue(made.get(), 0, 0);
    const QByteArray settle = "UPDATE probe SET note = '%1' WHERE id = " + id + " AND coalesce(note, '') = ''";

    QCOMPARE(run(first.get(), "BEGIN"), QString());
    const Result won = exec(first.get(), QByteArray(settle).replace("%1", "first").constData());
    QCOMPARE(QByteArray(PQcmdTuples(won.get())), QByteArray("1"));

    QVERIFY(PQsendQuery(second.get(), QByteArray(settle).replace("%1", "second").constData()));
    QTRY_VERIFY_WITH_TIMEOUT(waitsForLock(watcher.get(), PQbackendPID(second.get())), 10000);
    QCOMPARE(run(first.get(), "COMMIT"), QString());

    const Result lost(PQgetResult(second.get()));
    QCOMPARE(PQresultStatus(lost.get()), PGRES_COMMAND_OK);
    QCOMPARE(QByteArray(PQcmdTuples(lost.get())), QByteArray("0"));
    while (PGresult *rest = PQgetResult(second.get()))
        PQclear(rest);
    const Result stored = exec(watcher.get(), ("SELECT note FROM probe WHERE id = " + id).constData());
    QCOMPARE(QByteArray(PQgetvalue(stored.get(), 0, 0)), QByteArray("first"));
}

void TestPgLibpq::serverRestartedMidSession_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("inTransaction");
    QTest::newRow("crash (stop -m immediate), idle") << "immediate" << false;
    QTest::newRow("crash (stop -m immediate), mid-write") << "immediate" << true;
    QTest::newRow("orderly stop (-m fast), mid-write") << "fast" << true;
}

void TestPgLibpq::serverRestartedMidSession()
{
    QFETCH(QString, mode);
    QFETCH(bool, inTransaction);
    const QByteArray desk = m_private.factBytes("QPG_DESK");
    Params p = m_private.params(desk);
    p.set("sslmode", "verify-ca");   // this cluster's certificate names no host
    const Conn c = connectWith(p);
    QCOMPARE(PQstatus(c.get()), CONNECTION_OK);
    const QByteArray note = "restart " + mode.toUtf8() + (inTransaction ? " write" : " idle");
    if (inTransaction) {
        QCOMPARE(run(c.get(), "BEGIN"), QString());
        QCOMPARE(run(c.get(), ("INSERT INTO probe (note) VALUES ('" + note + "')")), QString());
    }

    QString out;
    QVERIFY2(m_private.script("QPG_SCRIPT", {QStringLiteral("restart"), mode}, &out), qPrintable(out));

    // The next statement fails with the session. After a crash its only
    // result is libpq's own, without SQLSTATE; after an orderly stop the
    // server's 57P01 ("terminating connection due to administrator command")
    // comes first and libpq's follows, so PQexec, which keeps the last
    // result, loses the 57P01. PQstatus tells either.
    PQsetErrorVerbosity(c.get(), PQERRORS_VERBOSE);
    QVERIFY(PQsendQuery(c.get(), inTransaction ? "COMMIT" : "SELECT 1") || PQstatus(c.get()) == CONNECTION_BAD);
    QByteArrayList states;
    while (PGresult *r = PQgetResult(c.get())) {
        QCOMPARE(PQresultStatus(r), PGRES_FATAL_ERROR);
        states << sqlState(r);
        PQclear(r);
    }
    qInfo("after %s: connection %s, SQLSTATEs \"%s\": %s", qPrintable(mode), stageName(PQstatus(c.get())),
          states.join(',').constData(), PQerrorMessage(c.get()));
    QCOMPARE(PQstatus(c.get()), CONNECTION_BAD);
    const QByteArrayList expected = mode == QLatin1String("fast") ? QByteArrayList{"57P01", ""} : QByteArrayList{""};
    QCOMPARE(states, expected);

    // A new connection on the same parameters goes on; nothing of the
    // unfinished transaction was kept.
    PQreset(c.get());
    QCOMPARE(PQstatus(c.get()), CONNECTION_OK);
    const Result kept = exec(c.get(), ("SELECT count(*) FROM probe WHERE note = '" + note + "'").constData());
    QCOMPARE(QByteArray(PQgetvalue(kept.get(), 0, 0)), QByteArray("0"));
}

QTEST_GUILESS_MAIN(TestPgLibpq)
#include "tst_pg_libpq.moc"
