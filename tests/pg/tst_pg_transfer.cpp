// The server's half of bringing a ledger over and back
// (ledger/pg/transfer.h), on a database of each case's own: every row
// written in one transaction with its ID, the sequence past the largest,
// a table with rows refused, a failure half-way leaving nothing, and every
// row read back as written.

#include "pg_cluster.h"

#include "ledger/pg/schema.h"
#include "ledger/pg/transfer.h"

#include <QtTest/QTest>

using namespace ledger::pg;
using pgtest::Cluster;
using pgtest::ScratchDatabase;
using pgtest::Via;

// Sends rows with sendRows, reads them back with readRows, and checks that a transfer arrives
// whole or leaves nothing. Each case makes a ScratchDatabase, and ledgerOn builds the tables and
// grants in it and returns a session as the role asked for. someRows makes the data, from hands it
// out row by row, and readAll collects what the server then holds. The failing cases look at the
// ID sequence as well as the table, because PostgreSQL does not undo setval on a rollback.
class TestPgTransfer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rowsGoOverAndComeBack();
    void tableWithRowsIsRefused();
    void failureHalfWayWritesNothing_data();
    void failureHalfWayWritesNothing();

private:
    // A database with the ledger made, and a session on it as the role.
    std::unique_ptr<Connection> ledgerOn(const ScratchDatabase &db, const char *roleFact) const
    {
        Connection admin(db.params(m_cluster.factBytes("QPG_ADMIN"), Via::Socket).conninfo());
        if (admin.open().failed())
            return nullptr;
        // A case may call ledgerOn twice on one database, even with rows already in it, so the
        // steps must bear repeating and leave the rows and the sequence alone.
        for (const SchemaStep &step : schemaSteps(ledger::DateRule(QLocale(QLocale::Portuguese, QLocale::Brazil))))
            if (!admin.exec(step.sql).ok())
                return nullptr;
        // Looked up after the steps, since the grants are written for the ledger just found.
        const Place place = findLedger(admin);
        for (const QString &grant : grantStatements(place, m_cluster.fact("QPG_DESK")))
            if (!admin.exec(grant.toUtf8()).ok())
                return nullptr;
        // roleFact is the key of a fact, such as QPG_DESK, and not the role's name. The admin
        // session above closes when the function returns.
        auto c = std::make_unique<Connection>(db.params(m_cluster.factBytes(roleFact)).conninfo());
        if (c->open().failed())
            return nullptr;
        return c;
    }
    static QList<Row> readAll(Connection &c, Read *outcome = nullptr)
    {
        QList<Row> rows;
        const Read r = readRows(c, [&](const Row &row) {
            rows.append(row);
            return true;
        });
        // The list alone looks the same for an empty table and a read refused at once; a caller
        // that must tell them apart passes outcome.
        if (outcome)
            *outcome = r;
        return rows;
    }
    static RowSource from(const QList<Row> &rows)
    {
        // The position is shared, so copies of the lambda go on from the same row. The source can
        // be drained once; after the last row it keeps returning false.
        auto at = std::make_shared<qsizetype>(0);
        return [rows, at](Row &row) {
            if (*at >= rows.size())
                return false;
            row = rows[(*at)++];
            return true;
        };
    }
    static QList<Row> someRows(int n)
    {
        QList<Row> rows;
        for (int i = 0; i < n; ++i) {
            Row r;
            // For n = 3 the IDs are 3, 10 and 17. They ascend, so the last row has the largest.
            r.id = 3 + qint64(i) * 7;   // holes between the IDs, as deleted entries leave
            // Holds what a careless transfer would change: an empty text beside a missing one
            // (nullopt), a leading U+FEFF, quotes, a backslash and a trailing space.
            r.texts = {QString::number(i), QStringLiteral("05/03/2026"), QStringLiteral("1.234,50"), QString(),
                       QStringLiteral("Promissória"), QStringLiteral("\uFEFF O'Brien \\ \"ç\" "), QStringLiteral("01/03/2026"),
                       std::nullopt};
            rows.append(r);
        }
        return rows;
    }

    Cluster m_cluster;
};

void TestPgTransfer::initTestCase()
{
    m_cluster = Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
}

// More rows than one INSERT and one page of the cursor take.
void TestPgTransfer::rowsGoOverAndComeBack()
{
    // Declared before the sessions, so it is destroyed after they have closed.
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    const auto admin = ledgerOn(db, "QPG_ADMIN");
    QVERIFY(admin);
    const QList<Row> rows = someRows(2345);
    QList<qint64> reported;
    const Sent sent = sendRows(*admin, from(rows), rows.size(), [&](qint64 done, qint64 total) {
        QCOMPARE(total, qint64(rows.size()));
        reported.append(done);
    });
    QVERIFY2(sent.fault == Sent::Fault::None, qPrintable(sent.refusal.detail));
    QCOMPARE(sent.rows, qint64(rows.size()));
    // Only the final report is fixed; how many come before it is left open.
    QCOMPARE(reported.last(), qint64(rows.size()));

    Read read;
    QCOMPARE(readAll(*admin, &read), rows);
    QVERIFY(!read.refusal.refused());
    QCOMPARE(read.rows, qint64(rows.size()));

    // A desk's next entry follows the largest ID.
    const auto desk = ledgerOn(db, "QPG_DESK");
    const Result added = desk->exec("INSERT INTO a_pagar (nro_documento) VALUES ('novo') RETURNING \"ID\"");
    QVERIFY2(added.ok(), qPrintable(added.refusal().detail));
    // With 2345 rows the last ID is 3 + 2344 * 7 = 16411, so the desk's row must get 16412.
    QCOMPARE(added.text(0, 0).toLongLong(), rows.last().id + 1);

    // A reader may stop.
    int taken = 0;
    // The callback returns true for rows 1 to 9 and false on the tenth, which has been counted by
    // then.
    const Read stopped = readRows(*desk, [&](const Row &) { return ++taken < 10; });
    QVERIFY(stopped.stopped);
    QCOMPARE(taken, 10);
}

void TestPgTransfer::tableWithRowsIsRefused()
{
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    const auto admin = ledgerOn(db, "QPG_ADMIN");
    QVERIFY(admin);
    QVERIFY(admin->exec("INSERT INTO a_pagar (nro_documento) VALUES ('já estava')").ok());
    const QList<Row> before = readAll(*admin);
    // NotEmpty, not Refused, shows that the rows already there were noticed, rather than an ID
    // colliding.
    const Sent sent = sendRows(*admin, from(someRows(3)), 3);
    QCOMPARE(sent.fault, Sent::Fault::NotEmpty);
    QCOMPARE(sent.rows, 0);
    QCOMPARE(readAll(*admin), before);
}

enum class Failure { DuplicateId, DeskCannotSetTheSequence, NulInAText, CheckSaysNo };
Q_DECLARE_METATYPE(Failure)

void TestPgTransfer::failureHalfWayWritesNothing_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QByteArray>("state");
    QTest::newRow("two rows with one ID, the second in the third INSERT") << Failure::DuplicateId << QByteArray("23505");
    // setval needs the table's owner.
    QTest::newRow("a desk sends") << Failure::DeskCannotSetTheSequence << QByteArray("42501");
    // A C string ends at the NUL, so "a\0b" would arrive as "a". The state is empty because the
    // refusal does not come from the server.
    QTest::newRow("a text the server would get cut") << Failure::NulInAText << QByteArray();
    // Every row written: the sequence is set only after the check.
    QTest::newRow("the check before the commit says no") << Failure::CheckSaysNo << QByteArray();
}

void TestPgTransfer::failureHalfWayWritesNothing()
{
    QFETCH(Failure, failure);
    QFETCH(QByteArray, state);
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    const auto admin = ledgerOn(db, "QPG_ADMIN");
    QVERIFY(admin);
    const auto desk = ledgerOn(db, "QPG_DESK");
    QList<Row> rows = someRows(1200);
    if (failure == Failure::DuplicateId)
        rows[1100].id = rows[10].id;
    // The length 3 is needed: without it fromUtf16 would stop at the NUL and the text would be a
    // plain "a".
    if (failure == Failure::NulInAText)
        rows[700].texts[0] = QString::fromUtf16(u"a\0b", 3);
    qint64 seenByTheCheck = 0;
    // Reads on the admin session, which sees the uncommitted rows only when it is the sender. The
    // condition is true for every row, so the read counts them to the end.
    const BeforeCommit check = [&] {
        (void)readRowsWithin(*admin, [&](const Row &) { return ++seenByTheCheck > 0; });
        return failure != Failure::CheckSaysNo;
    };
    const Sent sent = sendRows(failure == Failure::DeskCannotSetTheSequence ? *desk : *admin, from(rows), rows.size(), {},
                               check);
    QCOMPARE(sent.fault, failure == Failure::CheckSaysNo ? Sent::Fault::Stopped : Sent::Fault::Refused);
    QCOMPARE(sent.refusal.sqlState, state);
    // Only this case compares the count: when the desk sends, the admin session cannot see its
    // uncommitted rows.
    if (failure == Failure::CheckSaysNo)
        QCOMPARE(seenByTheCheck, qint64(rows.size()));
    QVERIFY(!sent.commitInDoubt);
    QCOMPARE(readAll(*admin), QList<Row>());
    // is_called stays "f" until nextval or a plain setval touches the sequence, and a rollback
    // would not bring it back, so this shows that neither ran.
    const Result seq = admin->exec("SELECT is_called FROM public.\"a_pagar_ID_seq\"");
    QCOMPARE(seq.text(0, 0), QStringLiteral("f"));
}

QTEST_GUILESS_MAIN(TestPgTransfer)
#include "tst_pg_transfer.moc"
