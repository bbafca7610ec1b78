// The ledger's session with the server (ledger/pg/connection.h) against the
// real test clusters: each start-up fault told by its type, the password
// asked for once and kept for the session, values sent as parameters exactly
// as typed, each refused statement typed by its SQLSTATE, the transaction
// scope, and a server stopped mid-transaction: nothing half-written, and
// the session taken up again.

#include "pg_cluster.h"

#include "ledger/pg/connection.h"

#include <QTemporaryFile>
#include <QUuid>
#include <QtTest/QTest>

#include <cerrno>

using namespace ledger::pg;
using pgtest::Cluster;
using pgtest::LocalSocket;
using pgtest::Params;
using pgtest::Via;

// QTest columns carry their values in QVariant, so each enum used in a data table has to be
// declared as a metatype.
Q_DECLARE_METATYPE(StartupFault)
Q_DECLARE_METATYPE(RefusalKind)

class TestPgConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void startupFaults_data();
    void startupFaults();
    void passwordAskedOnceAndKept();
    void sessionSettings();
    void valuesTravelAsTyped_data();
    void valuesTravelAsTyped();
    void valuesThatCannotTravel_data();
    void valuesThatCannotTravel();
    void statementRefusals_data();
    void statementRefusals();
    void transactionScope();
    void serverStoppedMidTransaction_data();
    void serverStoppedMidTransaction();

private:
    // The role name serves twice: to log in, and as the user that failures and password requests
    // are expected to name.
    QByteArray desk() const { return m_cluster.factBytes("QPG_DESK"); }
    // A note no other test run writes.
    static QString uniqueNote(const char *what)
    {
        return QString::fromLatin1(what) + u' ' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    // A refused query gives -1, which matches neither the 0 nor the 1 the tests expect, so a
    // failed look never passes for "no such row".
    static qint64 count(Connection &c, const QString &note)
    {
        const Result r = c.exec("SELECT count(*) FROM probe WHERE note = $1", {note});
        return r.ok() ? r.text(0, 0).toLongLong() : -1;
    }

    // Shared by the tests that leave the server running; those that restart it use m_own, so the
    // others never lose their sessions to a restart.
    Cluster m_cluster;
    // One of this test's own, to stop and restart.
    Cluster m_own;
    // Pointing passfile here leaves libpq without a stored password, so one must come from the
    // hook or not at all.
    QTemporaryFile m_emptyPassfile;
};

void TestPgConnection::initTestCase()
{
    m_cluster = Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
    QVERIFY(m_emptyPassfile.open());   // 0600, as libpq wants it
    m_own = m_cluster.startOwn(QStringLiteral(QUITAREL_PG_PRIVATE_DIR "-connection"));
    QVERIFY2(m_own.ready(), qPrintable(m_own.notReadyReason()));
}

void TestPgConnection::cleanupTestCase() { m_own.stopOwn(); }

// Each value spoils one thing in otherwise good connection parameters. The switch in
// startupFaults() does the spoiling, and the data table says which fault must come of it.
enum class Setup {
    ClosedPort,
    StoppedLocalServer,
    Silent,
    UnknownHost,
    NoPassword,
    PasswordCancelled,
    WrongPassword,
    DatabaseMissing,
    UnknownCa,
    OtherHostName,
};
Q_DECLARE_METATYPE(Setup)

void TestPgConnection::startupFaults_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<StartupFault>("fault");
    QTest::addColumn<QByteArray>("state");
    // The errno of the failed connect, 0 where the failure was not a system call's.
    QTest::addColumn<int>("systemError");
    QTest::addColumn<int>("asked");   // times the password hook was asked

    // Over TCP an unused port answers ECONNREFUSED. The next row goes through a Unix socket, where
    // a missing socket file gives ENOENT; both must be told as Refused.
    QTest::newRow("nothing listens on the port") << Setup::ClosedPort << StartupFault::Refused << QByteArray()
                                                 << ECONNREFUSED << 0;
    QTest::newRow("local server stopped: its socket is gone")
        << Setup::StoppedLocalServer << StartupFault::Refused << QByteArray() << ENOENT << 0;
    QTest::newRow("no answer: our own deadline") << Setup::Silent << StartupFault::TimedOut << QByteArray() << 0 << 0;
    QTest::newRow("host name unknown") << Setup::UnknownHost << StartupFault::HostUnknown << QByteArray() << 0 << 0;
    // This row and the next expect the same fault and differ only in the count: without a hook
    // nobody is asked, with one the user is asked once and declines.
    QTest::newRow("password needed, nobody to ask") << Setup::NoPassword << StartupFault::PasswordNeeded
                                                    << QByteArray() << 0 << 0;
    QTest::newRow("password needed, the user cancels") << Setup::PasswordCancelled << StartupFault::PasswordNeeded
                                                       << QByteArray() << 0 << 1;
    // The SQLSTATE is filled here and for the missing database because the server itself refused.
    // The other failures arise on the client's side, so theirs must stay empty.
    QTest::newRow("password refused") << Setup::WrongPassword << StartupFault::PasswordRefused << QByteArray("28P01")
                                      << 0 << 1;
    QTest::newRow("database missing") << Setup::DatabaseMissing << StartupFault::DatabaseMissing
                                      << QByteArray("3D000") << 0 << 0;
    QTest::newRow("certificate of an unknown CA") << Setup::UnknownCa << StartupFault::CertificateRefused
                                                  << QByteArray() << 0 << 0;
    QTest::newRow("certificate for another host name") << Setup::OtherHostName << StartupFault::CertificateRefused
                                                       << QByteArray() << 0 << 0;
}

void TestPgConnection::startupFaults()
{
    QFETCH(Setup, setup);
    QFETCH(StartupFault, fault);
    QFETCH(QByteArray, state);
    QFETCH(int, systemError);
    QFETCH(int, asked);

    Params p = m_cluster.params(desk());
    // `closed` gives up its socket at once but keeps its port number, which then belongs to no
    // listener. `silent` stays open through the test and never speaks the server's protocol.
    LocalSocket closed(false), silent(true);
    closed.close();
    SessionSettings settings;
    QList<Target> asks;
    std::optional<QByteArray> answer;
    QByteArray port = m_cluster.factBytes("QPG_PORT"), host = m_cluster.factBytes("QPG_HOSTNAME"),
               database = m_cluster.factBytes("QPG_DATABASE");
    switch (setup) {
    case Setup::ClosedPort: port = QByteArray::number(closed.port); break;
    // libpq builds the socket file's name from the port, so an unused port in the real socket
    // directory looks just like a local server that was stopped.
    case Setup::StoppedLocalServer:
        p = m_cluster.params(desk(), Via::Socket);
        host = m_cluster.factBytes("QPG_SOCKET_DIR");
        port = QByteArray::number(closed.port);
        break;
    case Setup::Silent:
        port = QByteArray::number(silent.port);
        // One second instead of the usual deadline keeps the test short; the check at the end
        // allows 3000 ms in all.
        settings.connectDeadlineMs = 1000;
        break;
    case Setup::UnknownHost:
        host = "no-such-host.invalid";
        // With hostaddr set libpq connects to that address without looking the name up, so the
        // unknown host would never be noticed.
        p.remove("hostaddr");
        break;
    case Setup::NoPassword: p.set("passfile", m_emptyPassfile.fileName().toUtf8()); break;
    case Setup::PasswordCancelled: p.set("passfile", m_emptyPassfile.fileName().toUtf8()); break;
    case Setup::WrongPassword:
        p.set("passfile", m_emptyPassfile.fileName().toUtf8());
        answer = "not the password";
        break;
    case Setup::DatabaseMissing: database = "no_such_database"; break;
    // The server's certificate was not signed by this CA, so the chain cannot be verified.
    case Setup::UnknownCa: p.set("sslrootcert", m_cluster.factBytes("QPG_ROGUE_CA")); break;
    // Here hostaddr stays, unlike in UnknownHost: the connection does reach the server, and only
    // the comparison of the certificate with the host name can fail.
    case Setup::OtherHostName: host = "wrong-name.invalid"; break;
    }
    // Applied after the switch from the same variables the failure's target is compared with
    // below, so a case changes the connection and the expectation together.
    p.set("host", host).set("port", port).set("dbname", database);

    Connection c(p.conninfo(), settings);
    // The hook is left unset for rows that expect no question, which is what makes NoPassword the
    // case with nobody to ask.
    if (asked > 0)
        c.setPasswordHook([&](const Target &t) -> std::optional<Secret> {
            asks.append(t);
            // No answer stands for the user cancelling; only WrongPassword fills one in.
            if (!answer)
                return std::nullopt;
            QString typed = QString::fromUtf8(*answer);
            return Secret::take(typed);
        });
    QElapsedTimer clock;
    clock.start();
    const StartupFailure f = c.open();
    qInfo("after %lld ms: fault %d, SQLSTATE \"%s\", errno %d: %s", clock.elapsed(), int(f.fault),
          f.sqlState.constData(), f.systemError, qPrintable(f.detail));
    QCOMPARE(f.fault, fault);
    QCOMPARE(f.sqlState, state);
    QCOMPARE(f.systemError, systemError);
    // A deadline of our own has no message from libpq or the server to pass on, so only TimedOut
    // may come without detail.
    QVERIFY(!f.detail.isEmpty() || fault == StartupFault::TimedOut);
    QVERIFY(!c.isOpen());
    QVERIFY(!c.lost());   // never open, so not lost
    // The failure names where it went, for the message.
    QCOMPARE(f.target.host, QString::fromUtf8(host));
    QCOMPARE(f.target.port, QString::fromUtf8(port));
    QCOMPARE(f.target.database, QString::fromUtf8(database));
    QCOMPARE(f.target.user, QString::fromUtf8(desk()));
    QCOMPARE(asks.size(), asked);
    // The question must name the user and database it is for, as the user sees them when deciding
    // which password to type.
    for (const Target &t : asks) {
        QCOMPARE(t.user, QString::fromUtf8(desk()));
        QCOMPARE(t.database, QString::fromUtf8(database));
    }
    if (setup == Setup::Silent)
        QVERIFY2(clock.elapsed() < 3000, "the start-up outlived its deadline");
}

// The password the server asks for is asked of the user once, used, and
// kept for the session: a reconnect after the server restarted asks again
// for nothing.
void TestPgConnection::passwordAskedOnceAndKept()
{
    // On the test's own cluster, because the server is restarted halfway. The empty password file
    // makes the hook the only source of the password.
    Params p = m_own.params(desk());
    p.set("passfile", m_emptyPassfile.fileName().toUtf8());
    Connection c(p.conninfo());
    QList<Target> asks;
    const QByteArray password = m_own.password(desk());
    c.setPasswordHook([&](const Target &t) -> std::optional<Secret> {
        asks.append(t);
        QString typed = QString::fromUtf8(password);
        return Secret::take(typed);
    });
    const StartupFailure f = c.open();
    QVERIFY2(!f.failed(), qPrintable(f.detail));
    QCOMPARE(asks.size(), 1);
    QCOMPARE(asks[0].host, m_own.fact("QPG_HOSTNAME"));
    QCOMPARE(asks[0].port, m_own.fact("QPG_PORT"));
    QCOMPARE(asks[0].database, m_own.fact("QPG_DATABASE"));
    QCOMPARE(asks[0].user, QString::fromUtf8(desk()));
    QVERIFY(c.exec("SELECT 1").ok());

    QString out;
    QVERIFY2(m_own.script("QPG_SCRIPT", {QStringLiteral("restart"), QStringLiteral("fast")}, &out), qPrintable(out));
    // The client learns of the restart only when it next uses the session, so this statement has
    // to fail before lost() can be true.
    QCOMPARE(c.exec("SELECT 1").refusal().kind, RefusalKind::ConnectionLost);
    QVERIFY(c.lost());
    const StartupFailure again = c.reconnect();
    QVERIFY2(!again.failed(), qPrintable(again.detail));
    // Still 1: the second start-up was authenticated too, with the password kept from the first.
    QCOMPARE(asks.size(), 1);
    QVERIFY(c.exec("SELECT 1").ok());
}

void TestPgConnection::sessionSettings()
{
    Connection c(m_cluster.params(desk()).conninfo());
    QVERIFY(!c.open().failed());
    const Result r = c.exec("SELECT current_setting('lock_timeout'), current_setting('statement_timeout'), "
                            "current_setting('client_encoding'), current_setting('application_name')");
    QVERIFY2(r.ok(), qPrintable(r.refusal().detail));
    // The lock limit lies below the statement limit, so a wait for another desk's row ends at 5 s
    // as a lock timeout and not at 8 s as a statement timeout.
    QCOMPARE(r.text(0, 0), QStringLiteral("5s"));
    QCOMPARE(r.text(0, 1), QStringLiteral("8s"));
    QCOMPARE(r.text(0, 2), QStringLiteral("UTF8"));
    QCOMPARE(r.text(0, 3), QStringLiteral("quitarel"));
    // What notices a dead link, on the client's side.
    QCOMPARE(c.option("keepalives"), QByteArray("1"));
    // Keepalives watch an idle link, while this limit covers data sent and not acknowledged. 0
    // would leave it to the system's default, hence the check for more than 0.
    QVERIFY(c.option("tcp_user_timeout").toInt() > 0);
    QVERIFY(c.tlsInUse());
    // verify-full checks both the CA and the host name; the two CertificateRefused rows of
    // startupFaults() depend on it.
    QCOMPARE(c.option("sslmode"), QByteArray("verify-full"));
}

void TestPgConnection::valuesTravelAsTyped_data()
{
    QTest::addColumn<Value>("value");
    // Pasted into the statement, this apostrophe would end the literal and the rest would run as
    // SQL. As a parameter it is plain text.
    QTest::newRow("an apostrophe and SQL") << Value(QStringLiteral("O'Brien'); DROP TABLE probe; --"));
    QTest::newRow("backslashes and a dollar quote") << Value(QStringLiteral("C:\\pasta\\ $$x$$ \\'"));
    QTest::newRow("accents and blanks around") << Value(QStringLiteral("  Promissória, Descrição  "));
    QTest::newRow("other scripts and emoji") << Value(QStringLiteral("日本語 العربية 😀"));
    QTest::newRow("line breaks and tabs") << Value(QStringLiteral("a\nb\r\nc\td"));
    QTest::newRow("a placeholder's look") << Value(QStringLiteral("$1 ? :nome"));
    // Built from "" so that the text is empty but present; the next row, a Value without content,
    // is the one that must arrive as NULL.
    QTest::newRow("the empty text") << Value(QString(""));
    QTest::newRow("no value") << Value();
    // Each ç takes two bytes in UTF-8, so 200000 characters travel as 400000 bytes.
    QTest::newRow("a long text") << Value(QString(200000, u'ç'));
}

// Written and read back exactly, the empty text kept apart from no value.
void TestPgConnection::valuesTravelAsTyped()
{
    QFETCH(Value, value);
    Connection c(m_cluster.params(desk()).conninfo());
    QVERIFY(!c.open().failed());
    // The row is found again by its id, not by its note: `note = $1` would match nothing for NULL,
    // and equal notes could belong to other rows.
    const Result made = c.exec("INSERT INTO probe (note) VALUES ($1) RETURNING id", {value});
    QVERIFY2(made.ok(), qPrintable(made.refusal().detail));
    const QString id = made.text(0, 0);
    const Result back = c.exec("SELECT note, note IS NULL FROM probe WHERE id = $1", {id});
    QVERIFY(back.ok());
    QCOMPARE(back.rowCount(), 1);
    QCOMPARE(back.value(0, 0), value);
    // `value` tests for presence, not for length: the empty text expects "f" and only the missing
    // value expects "t".
    QCOMPARE(back.text(0, 1), value ? QStringLiteral("f") : QStringLiteral("t"));
    // The table is shared with the other tests, so the row is taken out again.
    QVERIFY(c.exec("DELETE FROM probe WHERE id = $1", {id}).ok());
}

void TestPgConnection::valuesThatCannotTravel_data()
{
    QTest::addColumn<Value>("value");
    QTest::addColumn<QByteArray>("sql");
    // An empty state means the client refused before sending anything; 22021 shows that the server
    // did. Both must come out as the same kind, BadText.
    QTest::addColumn<QByteArray>("state");
    // As a C string it would arrive cut at the NUL, a date where a longer
    // text was typed: refused before it is sent.
    QTest::newRow("a NUL") << Value(QString::fromUtf16(u"05/03/2026\0resto", 16)) << QByteArray("SELECT $1::text")
                           << QByteArray();
    // It could only be sent changed.
    QTest::newRow("a lone surrogate") << Value(QString(QChar(0xd800))) << QByteArray("SELECT $1::text") << QByteArray();
    // The server's own refusal of bytes that are not UTF-8.
    QTest::newRow("bytes the server refuses") << Value() << QByteArray("SELECT convert_from('\\xff'::bytea, 'UTF8')")
                                              << QByteArray("22021");
}

void TestPgConnection::valuesThatCannotTravel()
{
    QFETCH(Value, value);
    QFETCH(QByteArray, sql);
    QFETCH(QByteArray, state);
    Connection c(m_cluster.params(desk()).conninfo());
    QVERIFY(!c.open().failed());
    // The row without a value has no $1 in its statement, so it must go with no parameters at all;
    // a single NULL would not match the statement.
    const Result r = c.exec(sql, value ? Values{value} : Values{});
    QCOMPARE(r.refusal().kind, RefusalKind::BadText);
    QCOMPARE(r.refusal().sqlState, state);
    // Refusing a text must not cost the session: it stays open and takes the next statement.
    QVERIFY(c.isOpen());
    QVERIFY(c.exec("SELECT 1").ok());
}

// The situations statementRefusals() can set up, each leading to one refusal by the server.
enum class Statement { LockWait, LongStatement, Serialization, NoRights, Mistyped };
Q_DECLARE_METATYPE(Statement)

void TestPgConnection::statementRefusals_data()
{
    QTest::addColumn<Statement>("statement");
    QTest::addColumn<RefusalKind>("kind");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<bool>("waited");   // the wait hook was called
    // The hook is expected only for the two rows that run into a time limit; the other three are
    // refused at once.
    QTest::newRow("another desk holds the row") << Statement::LockWait << RefusalKind::LockTimeout
                                                << QByteArray("55P03") << true;
    QTest::newRow("statement_timeout") << Statement::LongStatement << RefusalKind::StatementTimeout
                                       << QByteArray("57014") << true;
    QTest::newRow("serialization") << Statement::Serialization << RefusalKind::Serialization << QByteArray("40001")
                                   << false;
    QTest::newRow("a role without rights") << Statement::NoRights << RefusalKind::InsufficientPrivilege
                                           << QByteArray("42501") << false;
    QTest::newRow("anything else keeps its SQLSTATE") << Statement::Mistyped << RefusalKind::Other
                                                      << QByteArray("42601") << false;
}

void TestPgConnection::statementRefusals()
{
    QFETCH(Statement, statement);
    QFETCH(RefusalKind, kind);
    QFETCH(QByteArray, state);
    QFETCH(bool, waited);

    // Short limits, the lock's under the statement's as in a desk's session.
    SessionSettings quick;
    quick.lockTimeoutMs = 300;
    // For LongStatement both limits are 300 ms, but pg_sleep waits for no lock, so only the
    // statement's can strike. For LockWait the 300 ms of the lock pass long before the 3000 ms.
    quick.statementTimeoutMs = statement == Statement::LongStatement ? 300 : 3000;
    // Plays the second desk, with the default limits, so the short ones set above act on `c`
    // alone.
    Connection other(m_cluster.params(desk(), Via::Socket).conninfo());
    // This role may log in but not read the table, so open() succeeds and the refusal comes from
    // the statement.
    Connection c(m_cluster.params(statement == Statement::NoRights ? m_cluster.factBytes("QPG_NORIGHTS") : desk())
                     .conninfo(),
                 quick);
    QVERIFY(!other.open().failed());
    QVERIFY(!c.open().failed());
    int waits = 0;
    c.setWaitHook([&] { ++waits; });
    // Outside a transaction, so the row is committed at once and `c` can see it.
    const Result made = other.exec("INSERT INTO probe (note) VALUES ('row') RETURNING id");
    const QString id = made.text(0, 0);

    // Declared outside the switch so that the lock on the row outlives the case. Being declared
    // after `other`, it also ends before the connection it works on.
    std::optional<Transaction> holder;
    Result r;
    switch (statement) {
    case Statement::LockWait:
        holder.emplace(other);
        QVERIFY(other.exec("UPDATE probe SET note = 'a' WHERE id = $1", {id}).ok());
        r = c.exec("UPDATE probe SET note = 'b' WHERE id = $1", {id});
        break;
    case Statement::LongStatement: r = c.exec("SELECT pg_sleep(30)"); break;
    // BEGIN alone takes no snapshot; the SELECT does. `other` then commits a newer version of the
    // row, and an update based on the older snapshot is refused with 40001.
    case Statement::Serialization:
        QVERIFY(c.exec("BEGIN ISOLATION LEVEL REPEATABLE READ").ok());
        QVERIFY(c.exec("SELECT note FROM probe WHERE id = $1", {id}).ok());
        QVERIFY(other.exec("UPDATE probe SET note = 'a' WHERE id = $1", {id}).ok());
        r = c.exec("UPDATE probe SET note = 'b' WHERE id = $1", {id});
        break;
    case Statement::NoRights: r = c.exec("SELECT * FROM probe"); break;
    case Statement::Mistyped: r = c.exec("SELEC 1"); break;
    }
    qInfo("%s: %s", r.refusal().sqlState.constData(), qPrintable(r.refusal().detail));
    QCOMPARE(r.refusal().kind, kind);
    QCOMPARE(r.refusal().sqlState, state);
    // Exactly once per waiting statement, however long it waits.
    QCOMPARE(waits, waited ? 1 : 0);
    // A refusal leaves the session usable once its transaction is ended.
    QVERIFY(c.isOpen());
    (void)c.exec("ROLLBACK");
    // After an error inside BEGIN the server refuses everything until the transaction ends, so
    // this would fail without the ROLLBACK before it.
    QVERIFY(c.exec("SELECT 1").ok());
    QCOMPARE(waits, waited ? 1 : 0);   // a quick statement does not count as waiting
}

void TestPgConnection::transactionScope()
{
    Connection c(m_cluster.params(desk()).conninfo());
    QVERIFY(!c.open().failed());
    const QString kept = uniqueNote("kept"), dropped = uniqueNote("dropped"), aborted = uniqueNote("aborted");
    // The transactions' ids outlive their scopes, so the server can be asked afterwards what
    // became of each.
    QByteArray keptXid, droppedXid;
    {
        Transaction t(c);
        QVERIFY(t.ok());
        QVERIFY(c.exec("INSERT INTO probe (note) VALUES ($1)", {kept}).ok());
        QVERIFY(!t.commit().refused());
        // The id can still be read after the commit.
        keptXid = t.xid();
    }
    {
        Transaction t(c);
        QVERIFY(c.exec("INSERT INTO probe (note) VALUES ($1)", {dropped}).ok());
        // Read before the scope closes, since leaving it without commit() rolls the insert back
        // and ends `t`.
        droppedXid = t.xid();
    }   // left without commit
    {
        // A refused statement ends the transaction: its COMMIT stores nothing
        // and says so.
        Transaction t(c);
        QVERIFY(c.exec("INSERT INTO probe (note) VALUES ($1)", {aborted}).ok());
        QVERIFY(!c.exec("SELEC 1").ok());
        // PostgreSQL answers the COMMIT of a failed transaction with a rollback and no error, so
        // commit() has to report that as a refusal itself.
        QVERIFY(t.commit().refused());
    }
    QCOMPARE(count(c, kept), 1);
    QCOMPARE(count(c, dropped), 0);
    QCOMPARE(count(c, aborted), 0);
    QVERIFY(!keptXid.isEmpty());
    // The server's own record of the transactions must agree with the rows counted above: true for
    // the kept one, false for the dropped one.
    QCOMPARE(c.committed(keptXid), std::optional<bool>(true));
    QCOMPARE(c.committed(droppedXid), std::optional<bool>(false));
}

void TestPgConnection::serverStoppedMidTransaction_data()
{
    // Passed to the restart script as the stop mode: "immediate" stops without a clean shutdown,
    // so the server recovers at its start, while "fast" rolls open transactions back and closes
    // the sessions first.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("commitAfter");   // the next statement is the COMMIT itself
    QTest::newRow("crash, then a statement") << "immediate" << false;
    QTest::newRow("crash, then the COMMIT") << "immediate" << true;
    QTest::newRow("orderly stop, then a statement") << "fast" << false;
    QTest::newRow("orderly stop, then the COMMIT") << "fast" << true;
}

void TestPgConnection::serverStoppedMidTransaction()
{
    QFETCH(QString, mode);
    QFETCH(bool, commitAfter);
    // On the test's own cluster, as the restart would cut off every session of a shared one.
    Connection c(m_own.params(desk()).conninfo());
    QVERIFY(!c.open().failed());
    const QString note = uniqueNote("mid-transaction");
    Refusal refused;
    QByteArray xid;
    bool inDoubt = false;
    {
        Transaction t(c);
        QVERIFY(t.ok());
        QVERIFY(c.exec("INSERT INTO probe (note) VALUES ($1)", {note}).ok());
        QString out;
        QVERIFY2(m_own.script("QPG_SCRIPT", {QStringLiteral("restart"), mode}, &out), qPrintable(out));
        if (commitAfter) {
            // Here the COMMIT is the first to meet the dead session, so the client cannot tell
            // whether it arrived.
            refused = t.commit();
        } else {
            // Here the insert finds the loss first. The commit() after it must report the loss
            // too, but without doubt: no COMMIT could have reached the server.
            refused = c.exec("INSERT INTO probe (note) VALUES ($1)", {note}).refusal();
            QCOMPARE(t.commit().kind, RefusalKind::ConnectionLost);
        }
        // Copied out before the block ends the transaction; the id is needed again after the
        // reconnect.
        xid = t.xid();
        inDoubt = t.commitInDoubt();
    }
    qInfo("%s: SQLSTATE \"%s\": %s", qPrintable(mode), refused.sqlState.constData(), qPrintable(refused.detail));
    QCOMPARE(refused.kind, RefusalKind::ConnectionLost);
    QVERIFY(c.lost());
    // A COMMIT sent into a dead session might have been stored, for all the
    // desk can tell, until the server says.
    QCOMPARE(inDoubt, commitAfter);
    // A lost session keeps refusing until reconnect() is called. Were it taken up silently, later
    // statements would run outside the transaction they were meant for.
    QCOMPARE(c.exec("SELECT 1").refusal().kind, RefusalKind::ConnectionLost);

    const StartupFailure again = c.reconnect();
    QVERIFY2(!again.failed(), qPrintable(again.detail));
    QVERIFY(!c.lost());
    // Neither the insert made before the restart nor the one tried after it left a row.
    QCOMPARE(count(c, note), 0);
    // The answer that settles the doubt: asked by its id over the new session, the server says the
    // transaction was not committed.
    QCOMPARE(c.committed(xid), std::optional<bool>(false));
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestPgConnection)
#include "tst_pg_connection.moc"
