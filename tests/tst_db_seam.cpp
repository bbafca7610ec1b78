// The connection, its statements and its transaction guard, on a real file:
// what a write leaves behind on every way out of its guard, how long a
// statement waits for another copy, and the kind each engine code becomes.

#include "ledger/db/dialect.h"
#include "ledger/db/transaction.h"
#include "ledger/sqlite/connection.h"

#include "support/temp_ledger.h"

#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include <optional>
#include <stdexcept>

using namespace ledger;
using Kind = Refusal::Kind;
using Guard = db::Transaction;

namespace {

std::unique_ptr<sqlite::Connection> openFile(const QString &path,
                                             sqlite::Connection::Access access = sqlite::Connection::Access::ReadWrite)
{
    Status why = Status::success();
    auto c = sqlite::Connection::open(QFile::encodeName(path), access, QStringLiteral("DADOS.mdb"), why);
    if (!c)
        qFatal("open: %s", qPrintable(why.reason()));
    return c;
}

Status insertOne(db::Connection &c, const QString &nro)
{
    // The insert takes eight values; only the document number is given, the other seven are NULL.
    auto q = c.prepare(c.dialect().insert(Column::NroDocumento));
    q->bindAll({nro, QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});
    return q->run();
}

// Another program that has read the file and holds its read lock: a commit
// must wait for it to let go.
class OpenRead {
public:
    // Uses the SQLite API directly, so its lock belongs to a connection separate from the one
    // under test.
    explicit OpenRead(const QString &path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        // A plain BEGIN takes no lock. The SELECT takes the read lock, and the open transaction
        // keeps it after the SELECT has finished.
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_exec(m_db, "SELECT count(*) FROM a_pagar", nullptr, nullptr, nullptr);
    }
    // Closing ends the open transaction and so lets the read lock go.
    ~OpenRead() { sqlite3_close(m_db); }

private:
    sqlite3 *m_db = nullptr;
};

} // namespace

class TestDbSeam : public QObject {
    Q_OBJECT
private slots:
    void guardEndings_data();
    void guardEndings();
    void guardInsideAnother();
    void writeWaitsThenRefusesBusy();
    void engineCodes_data();
    void engineCodes();
    void textsComeBackAsStored_data();
    void textsComeBackAsStored();
};

enum class Way { Commit, ScopeEnds, Throws, RolledBack, CommitRefused };
Q_DECLARE_METATYPE(Way)

void TestDbSeam::guardEndings_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<bool>("kept");
    QTest::newRow("committed") << Way::Commit << true;
    QTest::newRow("left without a commit") << Way::ScopeEnds << false;
    QTest::newRow("left by an exception") << Way::Throws << false;
    QTest::newRow("rolled back at once") << Way::RolledBack << false;
    QTest::newRow("commit refused by a reader") << Way::CommitRefused << false;
}

void TestDbSeam::guardEndings()
{
    QFETCH(Way, way);
    QFETCH(bool, kept);
    TempLedger f;
    auto c = openFile(f.path());
    // A short wait, so that the commit refused by the reader gives up soon.
    c->setBusyWait(50);
    // Declared outside the try block so that the reader still holds its lock while the guard is
    // destroyed: the guard has to undo the write with the reader present.
    std::optional<OpenRead> reader;
    Status committed = Status::success();
    try {
        Guard write(*c, Guard::Kind::Write);
        QVERIFY(write);
        QVERIFY(insertOne(*c, QStringLiteral("NF-1")));
        QVERIFY(c->inTransaction());
        switch (way) {
        case Way::Commit: committed = write.commit(); break;
        case Way::ScopeEnds: break;
        // Thrown while the guard is alive, so unwinding runs its destructor before the empty
        // handler below is reached.
        case Way::Throws: throw std::runtime_error("out");
        case Way::RolledBack:
            write.rollback();
            QVERIFY(!c->inTransaction());
            break;
        case Way::CommitRefused:
            // The reader comes in after the insert: an uncommitted writer still admits readers, so
            // the refusal falls on the commit and not on an earlier step.
            reader.emplace(f.path());
            committed = write.commit();
            QVERIFY(committed.is(Kind::Busy));
            QCOMPARE(committed.refusal().code.source, Refusal::Code::Source::SQLite);
            // The low byte holds the primary code, so an extended busy code passes too: 517 & 0xff
            // is 5, SQLITE_BUSY.
            QCOMPARE(committed.refusal().code.number & 0xff, SQLITE_BUSY);
            break;
        }
    } catch (const std::runtime_error &) {
    }
    // The lock must be gone before the second write below, whose commit would otherwise be refused
    // as well.
    reader.reset();
    QVERIFY(!c->inTransaction());
    if (way == Way::Commit)
        QVERIFY(committed);
    QCOMPARE(f.count(), kept ? 1 : 0);
    QCOMPARE(integrityOf(f.path()), QStringLiteral("ok"));
    // The connection goes on as before: the next write is stored.
    Guard next(*c, Guard::Kind::Write);
    QVERIFY(insertOne(*c, QStringLiteral("NF-2")));
    QVERIFY(next.commit());
    // One more than before: 2 if NF-1 was kept, 1 if only NF-2 is there.
    QCOMPARE(f.count(), kept ? 2 : 1);
}

void TestDbSeam::guardInsideAnother()
{
    TempLedger f;
    auto c = openFile(f.path());
    {
        Guard outer(*c, Guard::Kind::Write);
        QVERIFY(insertOne(*c, QStringLiteral("NF-1")));
        {
            // A guard opened inside another joins the running transaction, and its commit reports
            // success without storing anything yet.
            Guard inner(*c, Guard::Kind::Write);
            QVERIFY(inner);
            QVERIFY(insertOne(*c, QStringLiteral("NF-2")));
            QVERIFY(inner.commit());
        }
        // The inner one's commit left the end to the outer one.
        QVERIFY(c->inTransaction());
        // Two rows are inserted, yet the count is still 0: it does not see what the connection has
        // not committed.
        QCOMPARE(f.count(), 0);
    }
    QVERIFY(!c->inTransaction());
    // The outer guard left without a commit, so both rows are gone, even the one the inner guard
    // had committed.
    QCOMPARE(f.count(), 0);
}

void TestDbSeam::writeWaitsThenRefusesBusy()
{
    TempLedger f;
    auto c = openFile(f.path());
    c->setBusyWait(200);
    int told = 0;
    c->setWaitHook([&] { ++told; });
    // BEGIN IMMEDIATE takes the write lock at once, so the guard below is already refused when it
    // begins, before any insert.
    FileLock other(f.path(), "BEGIN IMMEDIATE");
    {
        Guard write(*c, Guard::Kind::Write);
        QVERIFY(!write);
        QVERIFY(write.begun().is(Kind::Busy));
        QCOMPARE(write.begun().refusal().where, QStringLiteral("DADOS.mdb"));
        // Not begun, so nothing to end: the next guard begins afresh.
        QVERIFY(!c->inTransaction());
    }
    // The hook is expected once for the whole wait, not once per retry, and the wait that ran out
    // is counted once.
    QCOMPARE(told, 1);
    QCOMPARE(c->waitsRunOut(), 1);
    other.release();
    // With the lock released the same connection can write again, so the refusal left nothing
    // behind on it.
    Guard write(*c, Guard::Kind::Write);
    QVERIFY(write);
    QVERIFY(insertOne(*c, QStringLiteral("NF-1")));
    QVERIFY(write.commit());
    QCOMPARE(f.count(), 1);
}

void TestDbSeam::engineCodes_data()
{
    // The setup runs on the file before the connection opens it; an empty one leaves the table as
    // TempLedger made it. The kind travels as an int, which needs no metatype declaration.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    // The codes are the extended ones. All four constraint rows share the primary code 19 and
    // differ above it: NOT NULL is 19 + 5 * 256 = 1299, UNIQUE is 19 + 8 * 256 = 2067. Reduced to
    // the low byte, they could not be told apart as kinds.
    QTest::newRow("not null") << QStringLiteral(
        "DROP TABLE a_pagar; CREATE TABLE a_pagar (\"ID\" INTEGER PRIMARY KEY, nro_documento TEXT NOT NULL)")
                              << false << QStringLiteral("INSERT INTO a_pagar (nro_documento) VALUES (NULL)")
                              << int(Kind::NotNull) << SQLITE_CONSTRAINT_NOTNULL;
    QTest::newRow("unique") << QStringLiteral("CREATE UNIQUE INDEX u ON a_pagar (nro_documento); "
                                              "INSERT INTO a_pagar (nro_documento) VALUES ('1')")
                            << false << QStringLiteral("INSERT INTO a_pagar (nro_documento) VALUES ('1')")
                            << int(Kind::Duplicate) << SQLITE_CONSTRAINT_UNIQUE;
    QTest::newRow("check") << QStringLiteral(
        "DROP TABLE a_pagar; CREATE TABLE a_pagar (\"ID\" INTEGER PRIMARY KEY, nro_documento TEXT CHECK (nro_documento <> 'x'))")
                           << false << QStringLiteral("INSERT INTO a_pagar (nro_documento) VALUES ('x')")
                           << int(Kind::CheckFailed) << SQLITE_CONSTRAINT_CHECK;
    QTest::newRow("trigger") << QStringLiteral("CREATE TRIGGER t BEFORE INSERT ON a_pagar BEGIN SELECT RAISE(ABORT, 'no'); END")
                             << false << QStringLiteral("INSERT INTO a_pagar (nro_documento) VALUES ('1')")
                             << int(Kind::TriggerRefused) << SQLITE_CONSTRAINT_TRIGGER;
    QTest::newRow("read-only connection") << QString() << true
                                          << QStringLiteral("INSERT INTO a_pagar (nro_documento) VALUES ('1')")
                                          << int(Kind::ReadOnly) << SQLITE_READONLY;
    QTest::newRow("no such table") << QString() << false << QStringLiteral("SELECT * FROM outra")
                                   << int(Kind::BadStatement) << SQLITE_ERROR;
}

void TestDbSeam::engineCodes()
{
    QFETCH(QString, setup);
    QFETCH(bool, readOnly);
    QFETCH(QString, statement);
    QFETCH(int, kind);
    QFETCH(int, code);
    TempLedger f;
    if (!setup.isEmpty())
        f.exec(setup);
    auto c = openFile(f.path(), readOnly ? sqlite::Connection::Access::ReadOnly : sqlite::Connection::Access::ReadWrite);
    const Status s = c->exec(statement);
    QVERIFY(!s);
    QCOMPARE(int(s.refusal().kind), kind);
    QCOMPARE(s.refusal().code.source, Refusal::Code::Source::SQLite);
    // Compared whole, without the mask used for the busy commit, so the connection has to report
    // extended codes.
    QCOMPARE(s.refusal().code.number, code);
    QCOMPARE(s.refusal().where, QStringLiteral("DADOS.mdb"));
    QVERIFY(!s.reason().isEmpty());
}

void TestDbSeam::textsComeBackAsStored_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString::fromLatin1("", 0);
    QTest::newRow("accents") << QStringLiteral("Conta de água — ç ã é ü");
    // Decoders often take a leading U+FEFF for a byte order mark and drop it; here it is part of
    // the text and must come back.
    QTest::newRow("a BOM first") << QStringLiteral("\uFEFFNF-1");
    QTest::newRow("a BOM only") << QStringLiteral("\uFEFF");
    QTest::newRow("a swapped BOM first") << QStringLiteral("\uFFFENF-1");
    // This character is a surrogate pair in a QString and four bytes in UTF-8, so both conversions
    // have to treat the pair as one.
    QTest::newRow("beyond the BMP") << QStringLiteral("💰 NF-1");
    QTest::newRow("blanks") << QStringLiteral("  NF 1\t ");
}

void TestDbSeam::textsComeBackAsStored()
{
    QFETCH(QString, text);
    TempLedger f;
    auto c = openFile(f.path());
    QVERIFY(insertOne(*c, text));
    auto q = c->prepare(QStringLiteral("SELECT nro_documento FROM a_pagar"));
    QVERIFY(q->next());
    const QVariant back = q->text(0);
    // Checked on its own because toString() turns a NULL into an empty string, which would pass
    // the comparison in the "empty" row.
    QVERIFY(!back.isNull());
    QCOMPARE(back.toString(), text);
    // And the file holds the text's own bytes, for any other program.
    auto bytes = c->prepare(QStringLiteral("SELECT hex(nro_documento) FROM a_pagar"));
    QVERIFY(bytes->next());
    // SQLite's hex() writes capitals and toHex() small letters, hence toUpper(). For example, NF-1
    // is 4E462D31, and with a BOM first EFBBBF4E462D31.
    QCOMPARE(bytes->text(0).toString().toLatin1(), text.toUtf8().toHex().toUpper());
}

QTEST_GUILESS_MAIN(TestDbSeam)
#include "tst_db_seam.moc"
