// The link file (ledger/pg/link.h): a DADOS.mdb that names the server's
// ledger instead of holding one. Written atomically and read back; refused
// when it is not as the program writes it or its connection string holds a
// password or a keyword no link may hold; anything else left to the file's
// own checks; and an older copy of the program, which knows only ledgers,
// refuses it untouched instead of making an empty ledger in it.

#include "ledger/pg/link.h"
#include "ledger/pg/texts.h"
#include "ledger/sqlite/file_ledger.h"
#include "ledger/store.h"

#include "support/temp_ledger.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ledger::pg;
using Kind = LinkRefusal::Kind;
using Why = LinkRefusal::Why;

Q_DECLARE_METATYPE(LinkRefusal::Kind)
Q_DECLARE_METATYPE(LinkRefusal::Why)
Q_DECLARE_METATYPE(LinkRead::Kind)

class TestPgLink : public QObject {
    Q_OBJECT
private slots:
    void writtenLinkReadsBack();
    void replacesAtomicallyKeepingPermissions();
    void olderCopyRefusesItUntouched();
    void conninfoChecks_data();
    void conninfoChecks();
    void refusedLinks_data();
    void refusedLinks();
    void notLinks_data();
    void notLinks();
};

namespace {

const QByteArray Office = "host=servidor.escritorio port=5432 dbname=quitarel sslmode=verify-full "
                          "sslrootcert=/etc/quitarel/ca.crt";

// Raw SQL on a file, behind the link code's back.
void sql(const QString &path, const char *text)
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, text, nullptr, nullptr, &error);
    const QString why = QString::fromUtf8(error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, qPrintable(why));
}

} // namespace

void TestPgLink::writtenLinkReadsBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DADOS.mdb"));
    QCOMPARE(writeLink(path, Office), std::nullopt);
    const LinkRead read = readLink(path);
    QCOMPARE(read.kind, LinkRead::Kind::Link);
    QCOMPARE(read.conninfo, Office);
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("DADOS.mdb")});
    QVERIFY(QFileInfo(path).size() <= LinkMaxBytes);

    // Any SQLite tool reads where the ledger is, and the link alone.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *q = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "SELECT * FROM a_pagar", -1, &q, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(q), SQLITE_ROW);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(q, 0))), Office);
    QCOMPARE(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(db);

    // The same string, the same bytes.
    const QByteArray first = fileBytes(path);
    QCOMPARE(writeLink(path, Office), std::nullopt);
    QCOMPARE(fileBytes(path), first);
}

void TestPgLink::replacesAtomicallyKeepingPermissions()
{
    TempLedger ledger;
    ledger.insert({"1", "05/03/2026", "10,00", "F", "Boleto", "Conta", "01/03/2026", QVariant()});
    QVERIFY(::chmod(QFile::encodeName(ledger.path()).constData(), 0640) == 0);
    QCOMPARE(writeLink(ledger.path(), Office), std::nullopt);
    QCOMPARE(readLink(ledger.path()).conninfo, Office);
    QCOMPARE(QFileInfo(ledger.path()).permissions(),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    QCOMPARE(folderEntries(ledger.folder()), QStringList{QStringLiteral("DADOS.mdb")});

    // A string that no link may hold writes nothing, and leaves the file be.
    const QByteArray before = fileBytes(ledger.path());
    const std::optional<LinkRefusal> r = writeLink(ledger.path(), "host=db password=segredo");
    QVERIFY(r);
    QCOMPARE(r->kind, Kind::ForbiddenKey);
    QCOMPARE(fileBytes(ledger.path()), before);
    QCOMPARE(folderEntries(ledger.folder()), QStringList{QStringLiteral("DADOS.mdb")});

    // A folder that is not there: said, nothing left.
    const std::optional<LinkRefusal> gone = writeLink(ledger.folder() + QStringLiteral("/nao-existe/DADOS.mdb"), Office);
    QVERIFY(gone);
    QCOMPARE(gone->kind, Kind::WriteFailed);
    QCOMPARE(gone->systemError, ENOENT);
}

// An older copy of the program (the file engine alone) opens an SQLite
// file without a_pagar by making an empty a_pagar in it; a link's a_pagar is
// a view, which it refuses, writing nothing. The store follows the link
// instead, here to a server that is nowhere, and writes nothing either.
void TestPgLink::olderCopyRefusesItUntouched()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DADOS.mdb"));
    QCOMPARE(writeLink(path, Office), std::nullopt);
    const QByteArray before = fileBytes(path);
    {
        ledger::Store store;
        const ledger::Status followed = store.open(path);
        QVERIFY(followed.is(ledger::Refusal::Kind::ServerUnknown));
        QVERIFY2(followed.reason().contains(QStringLiteral("servidor.escritorio")), qPrintable(followed.reason()));
        QCOMPARE(fileBytes(path), before);
    }
    ledger::db::OpenProgress progress;
    ledger::sqlite::FileLedger store(path, progress, ledger::db::BusyWaitMs, {});
    const ledger::Status s = store.open();
    QVERIFY(!s);
    QVERIFY2(s.reason().contains(QStringLiteral("a_pagar que não é uma tabela de lançamentos")), qPrintable(s.reason()));
    QVERIFY2(s.reason().contains(QStringLiteral("O arquivo não foi alterado.")), qPrintable(s.reason()));
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("DADOS.mdb")});
    QCOMPARE(readLink(path).kind, LinkRead::Kind::Link);
}

void TestPgLink::conninfoChecks_data()
{
    QTest::addColumn<QByteArray>("conninfo");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<Why>("why");

    const auto ok = [](const char *name, const QByteArray &c) {
        QTest::newRow(name) << c << true << Kind::Unreadable << QByteArray() << Why::NotForALedger;
    };
    const auto no = [](const char *name, const QByteArray &c, Kind kind, const QByteArray &key = {},
                       Why why = Why::NotForALedger) { QTest::newRow(name) << c << false << kind << key << why; };
    ok("server, port, database, TLS checked", Office);
    ok("a fixed user", Office + " user=maria");
    ok("a URI", "postgresql://maria@servidor.escritorio:5432/quitarel?sslmode=verify-full");
    ok("a local server's socket", "host=/var/run/postgresql dbname=quitarel");
    ok("a service of the user's service file", "service=escritorio");
    ok("a client certificate", Office + " sslcert=/home/maria/.postgresql/mesa.crt sslkey=/home/maria/.postgresql/mesa.key");
    ok("Kerberos", Office + " gssencmode=require krbsrvname=postgres");

    no("a password", Office + " password=segredo", Kind::ForbiddenKey, "password", Why::Secret);
    no("a password in a URI", "postgresql://maria:segredo@servidor.escritorio/quitarel", Kind::ForbiddenKey, "password",
       Why::Secret);
    no("the TLS key's passphrase", Office + " sslpassword=segredo", Kind::ForbiddenKey, "sslpassword", Why::Secret);
    no("a password file", Office + " passfile=/srv/compartilhada/senhas", Kind::ForbiddenKey, "passfile");
    no("server settings", Office + " options='-c search_path=outro'", Kind::ForbiddenKey, "options", Why::SetByProgram);
    no("the program's own timeout", Office + " connect_timeout=60", Kind::ForbiddenKey, "connect_timeout",
       Why::SetByProgram);
    no("the program's own keepalives", Office + " keepalives=0", Kind::ForbiddenKey, "keepalives", Why::SetByProgram);
    no("the program's own name", Office + " application_name=outro", Kind::ForbiddenKey, "application_name",
       Why::SetByProgram);
    no("another encoding", Office + " client_encoding=LATIN1", Kind::ForbiddenKey, "client_encoding", Why::SetByProgram);
    no("a replication connection", Office + " replication=database", Kind::ForbiddenKey, "replication");
    no("an OpenSSL engine for the key", Office + " sslkey=engine:pkcs11:mesa", Kind::ForbiddenValue, "sslkey");
    no("a connection string as the database", "dbname='host=outro password=segredo'", Kind::ForbiddenValue, "dbname");
    no("a URI as the database", "host=servidor dbname=postgresql://outro/banco", Kind::ForbiddenValue, "dbname");
    no("a keyword libpq does not know", Office + " servidor=outro", Kind::BadConninfo);
    no("a quote left open", "host='servidor", Kind::BadConninfo);
    no("nothing", "", Kind::BadText);
    no("blanks", "   ", Kind::BadText);
    no("a NUL", QByteArray("host=a\0password=b", 17), Kind::BadText);
    no("too long", "host=" + QByteArray(LinkMaxConninfoBytes, 'a'), Kind::BadText);
}

void TestPgLink::conninfoChecks()
{
    QFETCH(QByteArray, conninfo);
    QFETCH(bool, accepted);
    QFETCH(Kind, kind);
    QFETCH(QByteArray, key);
    QFETCH(Why, why);
    const std::optional<LinkRefusal> r = checkConninfo(conninfo);
    QCOMPARE(!r, accepted);
    if (accepted)
        return;
    QCOMPARE(r->kind, kind);
    QCOMPARE(r->key, key);
    if (kind == Kind::ForbiddenKey)
        QCOMPARE(r->why, why);
    // The sentence names the keyword, never the secret.
    const QString text = texts::conninfo(*r, QStringLiteral("A conexão"));
    QVERIFY2(text.startsWith(QStringLiteral("A conexão ")), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("segredo")), qPrintable(text));
    if (!key.isEmpty())
        QVERIFY2(text.contains(QString::fromUtf8(key)), qPrintable(text));
}

enum class Damage {
    Missing,
    Folder,
    Pipe,
    NoRow,
    TwoRows,
    NewerFormat,
    FormatAsText,
    ConninfoAsBlob,
    ConninfoNotUtf8,
    PasswordInside,
    WithLedgerTable,
};
Q_DECLARE_METATYPE(Damage)

void TestPgLink::refusedLinks_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("no file") << Damage::Missing << Kind::Unreadable;
    QTest::newRow("a folder") << Damage::Folder << Kind::NotRegular;
    QTest::newRow("a pipe, which is not waited on") << Damage::Pipe << Kind::NotRegular;
    QTest::newRow("the link's row gone") << Damage::NoRow << Kind::RowCount;
    QTest::newRow("two links") << Damage::TwoRows << Kind::RowCount;
    QTest::newRow("a later version's link") << Damage::NewerFormat << Kind::NewerFormat;
    QTest::newRow("a format that is no number") << Damage::FormatAsText << Kind::NotOurShape;
    QTest::newRow("the connection as bytes") << Damage::ConninfoAsBlob << Kind::BadText;
    QTest::newRow("the connection not UTF-8") << Damage::ConninfoNotUtf8 << Kind::BadText;
    QTest::newRow("a password put in by hand") << Damage::PasswordInside << Kind::ForbiddenKey;
    QTest::newRow("a ledger beside the link") << Damage::WithLedgerTable << Kind::WithLedger;
}

void TestPgLink::refusedLinks()
{
    QFETCH(Damage, damage);
    QFETCH(Kind, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DADOS.mdb"));
    if (damage != Damage::Missing && damage != Damage::Folder && damage != Damage::Pipe)
        QCOMPARE(writeLink(path, Office), std::nullopt);
    switch (damage) {
    case Damage::Missing: break;
    case Damage::Folder: QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("DADOS.mdb"))); break;
    case Damage::Pipe: QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); break;
    case Damage::NoRow: sql(path, "DELETE FROM vinculo_servidor"); break;
    case Damage::TwoRows:
        sql(path, "DROP VIEW a_pagar; DROP TABLE vinculo_servidor; CREATE TABLE vinculo_servidor (formato INTEGER, "
                  "conexao TEXT); INSERT INTO vinculo_servidor VALUES (1, 'host=a'), (1, 'host=b')");
        break;
    case Damage::NewerFormat: sql(path, "UPDATE vinculo_servidor SET formato = 2"); break;
    case Damage::FormatAsText: sql(path, "UPDATE vinculo_servidor SET formato = 'um'"); break;
    case Damage::ConninfoAsBlob: sql(path, "UPDATE vinculo_servidor SET conexao = x'686f73743d61'"); break;
    case Damage::ConninfoNotUtf8:
        sql(path, "UPDATE vinculo_servidor SET conexao = CAST(x'686f73743dff' AS TEXT)");
        break;
    case Damage::PasswordInside:
        sql(path, "UPDATE vinculo_servidor SET conexao = conexao || ' password=segredo'");
        break;
    case Damage::WithLedgerTable:
        sql(path, "DROP VIEW a_pagar; CREATE TABLE a_pagar (\"ID\" INTEGER PRIMARY KEY)");
        break;
    }
    // A pipe is never opened to be read, here as in the link's reader.
    const bool regular = damage != Damage::Folder && damage != Damage::Pipe;
    const QByteArray before = regular ? fileBytes(path) : QByteArray();
    const LinkRead read = readLink(path);
    QCOMPARE(read.kind, LinkRead::Kind::Refused);
    QCOMPARE(read.refusal.kind, kind);
    if (damage == Damage::Missing)
        QCOMPARE(read.refusal.systemError, ENOENT);
    if (damage == Damage::TwoRows)
        QCOMPARE(read.refusal.rows, 2);
    if (damage == Damage::NewerFormat)
        QCOMPARE(read.refusal.format, 2);
    // Named to the user with the file, and never changed.
    const QString text = texts::link(read.refusal, path);
    QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
    QVERIFY2(!text.contains(QStringLiteral("segredo")), qPrintable(text));
    // The program says the same when it starts on it, and connects nowhere.
    if (regular && damage != Damage::Missing) {
        ledger::Store store;
        const ledger::Status s = store.open(path);
        QVERIFY(s.is(ledger::Refusal::Kind::LinkRefused));
        QCOMPARE(s.reason(), text + QStringLiteral(" O arquivo não foi alterado."));
        QVERIFY(!store.isOpen());
    }
    if (regular)
        QCOMPARE(fileBytes(path), before);
}

enum class Other { Ledger, EmptyDatabase, EmptyFile, NotSqlite, LargeFile };
Q_DECLARE_METATYPE(Other)

void TestPgLink::notLinks_data()
{
    QTest::addColumn<Other>("other");
    QTest::newRow("an ordinary ledger") << Other::Ledger;
    QTest::newRow("an SQLite file without a_pagar") << Other::EmptyDatabase;
    QTest::newRow("an empty file") << Other::EmptyFile;
    QTest::newRow("an old Access file's header") << Other::NotSqlite;
    QTest::newRow("a link table in a file too large to be a link") << Other::LargeFile;
}

// Not for the link to judge: the file's own checks say what it is.
void TestPgLink::notLinks()
{
    QFETCH(Other, other);
    TempLedger ledger;
    const QString path = ledger.path();
    switch (other) {
    case Other::Ledger: ledger.fill(10); break;
    case Other::EmptyDatabase: ledger.exec(QStringLiteral("DROP TABLE a_pagar")); break;
    case Other::EmptyFile: QVERIFY(QFile(path).resize(0)); break;
    case Other::NotSqlite: {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("\x00\x01\x00\x00Standard Jet DB", 19) + QByteArray(4096, '\0'));
        break;
    }
    case Other::LargeFile:
        QFile::remove(path);
        QCOMPARE(writeLink(path, Office), std::nullopt);
        sql(path, "CREATE TABLE recheio (x BLOB); INSERT INTO recheio VALUES (zeroblob(70000))");
        break;
    }
    QCOMPARE(readLink(path).kind, LinkRead::Kind::NotALink);
}

QTEST_GUILESS_MAIN(TestPgLink)
#include "tst_pg_link.moc"
