// quitarel-servidor enviar and trazer, run as an admin runs them, in a
// folder of real files, against the real cluster, each case on a database
// of its own: an SQLite ledger and an old Access file go to the server
// cell for cell, the link takes the file's place and opens, and the way
// back gives a file the program opens with every row; every refusal, a
// failure half-way, the server restarted and Ctrl+C during the copy leave
// the folder (listing and bytes) and the server as they were; a desk's
// write meanwhile is kept out.

#include "pg_cluster.h"
#include "tool_process.h"

#include "support/bad_files.h"
#include "support/temp_ledger.h"

#include "ledger/db/transaction.h"
#include "ledger/pg/link.h"
#include "ledger/pg/transfer.h"
#include "ledger/store.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sqlite3.h>

#include <csignal>
#include <unistd.h>

namespace pg = ledger::pg;
using pgtest::Cluster;
using pgtest::Params;
using pgtest::Run;
using pgtest::ScratchDatabase;
using pgtest::Via;

namespace {

const QString Ledger = QStringLiteral("DADOS.mdb");
// Where enviar leaves the SQLite ledger it sent. If DADOS.mdb was an Access file, this is its
// conversion, and the Access file itself stays as DADOS-access.mdb.
const QString SentKept = QStringLiteral("DADOS-antes-do-servidor.mdb");
// Where trazer leaves the link that the brought file replaces.
const QString LinkKept = QStringLiteral("DADOS-atalho-servidor.mdb");

QByteArray bytesOf(const QString &path)
{
    return fileBytes(path, "(unreadable)");
}

// Every entry of the folder with its bytes (a symbolic link as where it points).
QMap<QString, QByteArray> contents(const QString &folder)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : folderEntries(folder)) {
        const QFileInfo info(QDir(folder).filePath(name));
        // A link is recorded by its target and not followed, so one that points at nothing still
        // has an entry to compare.
        out.insert(name, info.isSymLink() ? "-> " + info.symLinkTarget().toUtf8() : bytesOf(info.filePath()));
    }
    return out;
}

// The rows of a ledger file as stored, in ID order, without the program.
QList<pg::Row> fileRows(const QString &path)
{
    QList<pg::Row> rows;
    sqlite3 *db = nullptr;
    // Opened read-only, so a missing file is not created and a ledger under test is not changed by
    // being looked at.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "SELECT \"ID\", nro_documento, data_vencimento, valor_documento, cod_fornecedor, "
                           "tipo_documento, \"Descrição\", \"data_lançamento\", data_pagamento FROM a_pagar ORDER BY \"ID\"",
                       -1, &q, nullptr);
    // The statement stays null when the file cannot be opened or has no such table; the list is
    // then empty.
    while (q && sqlite3_step(q) == SQLITE_ROW) {
        pg::Row row;
        row.id = sqlite3_column_int64(q, 0);
        // Column 0 is the ID, so column c goes to texts[c - 1]: \"Descrição\", column 6, is
        // texts[5].
        for (int c = 1; c < 9; ++c) {
            // NULL leaves the value unset, while an empty text becomes a set value of length 0.
            // The comparisons rely on the two staying apart.
            if (sqlite3_column_type(q, c) == SQLITE_NULL)
                continue;
            // Not QString::fromUtf8, which drops a BOM at the start.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
            row.texts[size_t(c - 1)] = QString(utf8.decode(
                QByteArrayView(static_cast<const char *>(sqlite3_column_blob(q, c)), sqlite3_column_bytes(q, c))));
        }
        rows.append(row);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return rows;
}

// Raw SQL on a file, behind the program's back.
void execOn(const QString &path, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    char *message = nullptr;
    // Broken preparation ends the whole test program, since the cases that follow would judge a
    // file that is not what they expect.
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK)
        qFatal("%s: %s", sql.constData(), message);
    sqlite3_close(db);
}

// A ledger as the program makes it, holding rows exactly as given.
void makeLedger(const QString &path, const QList<pg::Row> &rows)
{
    {
        // The inner block ends the store's life before the raw connection below opens the same
        // file.
        ledger::Store store;
        if (!store.create(path))
            qFatal("cannot make %s", qPrintable(path));
    }
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt *q = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO a_pagar VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", -1, &q, nullptr);
    for (const pg::Row &row : rows) {
        // SQLite refuses to bind to a statement that has been stepped and not reset.
        sqlite3_reset(q);
        sqlite3_bind_int64(q, 1, row.id);
        // The ID is parameter 1, so texts[c - 1] goes to parameter c + 1: for c = 6, texts[5] is
        // bound as the seventh value.
        for (int c = 1; c < 9; ++c) {
            const pg::Value &v = row.texts[size_t(c - 1)];
            // The UTF-8 bytes are a temporary that dies at the end of the call, so
            // SQLITE_TRANSIENT has SQLite take its own copy.
            if (v)
                sqlite3_bind_text(q, c + 1, v->toUtf8().constData(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(q, c + 1);
        }
        sqlite3_step(q);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
}

pg::Row row(qint64 id, const std::array<pg::Value, 8> &texts)
{
    pg::Row r;
    r.id = id;
    r.texts = texts;
    return r;
}

// What a ledger of an office holds, and what a copy gets wrong: NULL and
// the empty text, quotes, backslashes, accents, blanks at the ends, a BOM
// at the start, a line break, a long text, holes between the IDs.
QList<pg::Row> officeRows()
{
    // An unset value is stored as NULL. Row 2 holds eight empty texts and row 5 eight NULLs, so a
    // copy that confuses the two fails. The IDs 1, 2, 5, 9 and 40 would show a copy that numbers
    // the rows anew.
    const pg::Value none;
    return {
        row(1, {QStringLiteral("000123"), QStringLiteral("05/03/2026"), QStringLiteral("1.234,56"), QStringLiteral("17"),
                QStringLiteral("Boleto"), QStringLiteral("Aluguel d'água — \"sala\" \\ 1ª"), QStringLiteral("01/03/2026"), none}),
        row(2, {QString(""), QString(""), QString(""), QString(""), QString(""), QString(""), QString(""), QString("")}),
        row(5, {none, none, none, none, none, none, none, none}),
        row(9, {QStringLiteral("\uFEFFcom BOM"), QStringLiteral("3_/12/2025"), QStringLiteral("  89,90  "),
                QStringLiteral("012"), QStringLiteral("Promissória"), QString(5000, u'ç'), QStringLiteral("31/12/9999"),
                QStringLiteral("linha\nquebrada")}),
        row(40, {QStringLiteral("NF 4512"), QStringLiteral("10/02/2024"), QStringLiteral("89,90"), none,
                 QStringLiteral("Nota Fiscal"), QStringLiteral("😀 emoji"), QStringLiteral("01/02/2024"),
                 QStringLiteral("09/02/2024")}),
    };
}

bool copyFixture(const QString &fixture, const QString &to)
{
    // QFile::copy hands on the permissions of its source, so a read-only fixture would give a
    // ledger that cannot be written. They are set afresh for that reason.
    return QFile::copy(QStringLiteral(QUITAREL_FIXTURES "/") + fixture, to)
        && QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                         | QFileDevice::ReadOther);
}

QByteArray quotedValue(const QString &value)
{
    // Quoting as libpq's connection strings want it. Backslashes are doubled first; the other way
    // round, those put before the quotes would be doubled too. The value a\\b'c becomes
    // 'a\\\\b\\'c'.
    QByteArray v = value.toUtf8();
    v.replace('\\', "\\\\").replace('\'', "\\'");
    return '\'' + v + '\'';
}

} // namespace

class TestPgSendAndBring : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sendsAndBringsBack_data();
    void sendsAndBringsBack();
    void sendRefused_data();
    void sendRefused();
    void bringRefused_data();
    void bringRefused();
    void deskKeptOutWhileSending();
    void stoppedMidCopy_data();
    void stoppedMidCopy();

private:
    QString conninfo(const ScratchDatabase &db, const char *roleFact) const
    {
        // The password file is given to the tool apart from its arguments, so the connection
        // string carries neither it nor the test's own timeout.
        return QString::fromUtf8(
            db.params(m_cluster.factBytes(roleFact), Via::Tls).remove("passfile").remove("connect_timeout").conninfo());
    }
    QString passfile() const { return m_cluster.fact("QPG_PASSFILE"); }
    QString desk() const { return m_cluster.fact("QPG_DESK"); }
    Run tool(const QStringList &args, const QString &folder) const { return pgtest::runTool(args, passfile(), folder); }
    Run send(const ScratchDatabase &db, const QString &folder, const char *roleFact = "QPG_ADMIN") const
    {
        // The role that sends and the role named after --papel are different things: the first
        // writes the rows, the second is the one the link will name for the desks.
        return tool({QStringLiteral("enviar"), conninfo(db, roleFact), QStringLiteral("--papel"), desk()}, folder);
    }
    // The ledger made on the server with preparar, and the desks' GRANTs given.
    bool prepare(const ScratchDatabase &db) const
    {
        // No folder is passed, as preparar works on the server alone.
        const Run r = tool({QStringLiteral("preparar"), conninfo(db, "QPG_ADMIN"), QStringLiteral("--papel"), desk()}, {});
        if (r.exit != 0)
            return false;
        const pgtest::Conn owner = pgtest::connectWith(db.params(m_cluster.factBytes("QPG_ADMIN"), Via::Socket));
        // The GRANT lines are taken from the tool's output and run by the table's owner. An empty
        // string from run means the statement succeeded.
        for (const QString &line : r.out.split(u'\n', Qt::SkipEmptyParts))
            if (line.startsWith(QLatin1String("GRANT")) && !pgtest::run(owner.get(), line.toUtf8()).isEmpty())
                return false;
        return true;
    }
    std::unique_ptr<pg::Connection> owner(const ScratchDatabase &db) const
    {
        auto c = std::make_unique<pg::Connection>(db.params(m_cluster.factBytes("QPG_ADMIN"), Via::Socket).conninfo());
        // A null pointer stands for a session that could not be had, and the callers below test
        // for it.
        return c->open().failed() ? nullptr : std::move(c);
    }
    QList<pg::Row> serverRows(const ScratchDatabase &db) const
    {
        QList<pg::Row> rows;
        // Without a connection the list is empty, just as for a table without rows; serverState
        // tells the two apart.
        if (const auto c = owner(db))
            (void)pg::readRows(*c, [&](const pg::Row &r) {
                rows.append(r);
                return true;
            });
        return rows;
    }
    // The server's rows and its sequence, as text to compare.
    QString serverState(const ScratchDatabase &db) const
    {
        const auto c = owner(db);
        if (!c)
            return QStringLiteral("(no connection)");
        // The sequence is compared as well as the rows because PostgreSQL does not roll back
        // setval or nextval. A refused send that had already moved it would leave no row behind
        // and still change the next ID.
        const pg::SequenceState seq = pg::sequenceState(*c);
        return QStringLiteral("%1 rows, sequence %2 %3").arg(serverRows(db).size()).arg(seq.lastValue).arg(seq.called);
    }

    Cluster m_cluster;
};

void TestPgSendAndBring::initTestCase()
{
    m_cluster = Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
}

void TestPgSendAndBring::sendsAndBringsBack_data()
{
    QTest::addColumn<QString>("fixture");   // an Access file, or none for an SQLite ledger
    // An empty fixture name selects the SQLite branch of the test.
    QTest::newRow("an SQLite ledger") << QString();
    QTest::newRow("an old Access file (Jet 4)") << QStringLiteral("legacy-access/texto-jet4.mdb");
}

void TestPgSendAndBring::sendsAndBringsBack()
{
    QFETCH(QString, fixture);
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    // The table must be there first: enviar does not make it, and refuses when it is missing.
    QVERIFY(prepare(db));
    QTemporaryDir dir;
    const QString path = dir.filePath(Ledger);
    const bool access = !fixture.isEmpty();
    QList<pg::Row> expected = officeRows();
    qint64 nextId = 0;
    if (access) {
        QVERIFY(copyFixture(fixture, path));
        nextId = 38;   // after the largest, 37
    } else {
        // The last entry deleted: its ID is never given again.
        expected.append(row(41, {}));
        makeLedger(path, expected);
        execOn(path, "DELETE FROM a_pagar WHERE \"ID\" = 41");
        expected.removeLast();
        // The largest ID left in the file is 40, but 41 was given once. The server must go on at
        // 42, so the file's numbering has to travel along with its rows.
        nextId = 42;
    }
    // Read before the send, to compare with whichever file keeps the original afterwards.
    const QByteArray original = bytesOf(path);

    // On a terminal, as an admin runs it: the bar shows the work.
    const Run sent = pgtest::runOnTerminal({QStringLiteral("enviar"), conninfo(db, "QPG_ADMIN"), QStringLiteral("--papel"), desk()},
                                           passfile(), "(no question)", {}, dir.path());
    QVERIFY2(sent.exit == 0, qPrintable(sent.out));
    QVERIFY2(sent.out.contains(QStringLiteral("] 100% conferindo os lançamentos")), qPrintable(sent.out));
    QVERIFY2(sent.out.contains(QStringLiteral("DADOS.mdb agora é um vínculo com o servidor, como usuário %1").arg(desk())),
             qPrintable(sent.out));
    if (access) {
        // Three entries: the Access original, its conversion and the link. An SQLite ledger leaves
        // two, as nothing had to be converted.
        QCOMPARE(folderEntries(dir.path()), QStringList({QStringLiteral("DADOS-access.mdb"), SentKept, Ledger}));
        QCOMPARE(bytesOf(dir.filePath(QStringLiteral("DADOS-access.mdb"))), original);
        // The program's conversion, kept as it left it.
        expected = fileRows(dir.filePath(SentKept));
        // The expected rows now come from a file the tool itself wrote. An empty conversion would
        // match an empty server, so the number of rows and one known description are checked
        // apart.
        QCOMPARE(expected.size(), 33);
        QCOMPARE(expected.first().texts[5], pg::Value(QStringLiteral("Aluguel da sala comercial — janeiro")));
        QVERIFY2(sent.out.contains(QStringLiteral("guardado, sem alteração, como DADOS-access.mdb")), qPrintable(sent.out));
    } else {
        QCOMPARE(folderEntries(dir.path()), QStringList({SentKept, Ledger}));
        QCOMPARE(bytesOf(dir.filePath(SentKept)), original);
    }
    QCOMPARE(serverRows(db), expected);

    // The link names the server, as the desks' role, and never a password.
    const pg::LinkRead link = pg::readLink(path);
    QCOMPARE(link.kind, pg::LinkRead::Kind::Link);
    QVERIFY2(link.conninfo.contains("user='" + desk().toUtf8() + "'"), link.conninfo.constData());
    // The send ran as the admin, whose name must not pass into a link that the desks will read.
    QVERIFY(!link.conninfo.contains("password") && !link.conninfo.contains("quitarel_admin"));
    // Kept to show further down that trazer puts the link aside byte for byte.
    const QByteArray linkBytes = bytesOf(path);
    {
        // The link holds no password, so this session is pointed to the password file. The path is
        // quoted because it may hold blanks or quotes.
        pg::Connection atDesk(link.conninfo + " passfile=" + quotedValue(passfile()));
        QVERIFY(!atDesk.open().failed());
        const pg::Result added = atDesk.exec("INSERT INTO a_pagar (nro_documento) VALUES ('da mesa') RETURNING \"ID\"");
        QVERIFY2(added.ok(), qPrintable(added.refusal().detail));
        // Numbered by the server's sequence: 42 after the SQLite ledger, 38 after the Access file.
        QCOMPARE(added.text(0, 0).toLongLong(), nextId);
        // The texts not set here are the NULLs of the columns that the insert left out. The new ID
        // is the largest, so appending keeps the list in ID order.
        pg::Row fromDesk;
        fromDesk.id = nextId;
        fromDesk.texts[0] = QStringLiteral("da mesa");
        expected.append(fromDesk);
    }

    // And back: a file as the program makes one, every row of the server.
    const Run back = tool({QStringLiteral("trazer")}, dir.path());
    QVERIFY2(back.exit == 0, qPrintable(back.err));
    QVERIFY2(back.out.contains(QStringLiteral("O vínculo com o servidor foi guardado como %1").arg(LinkKept)),
             qPrintable(back.out));
    QCOMPARE(bytesOf(dir.filePath(LinkKept)), linkBytes);
    QCOMPARE(fileRows(path), expected);
    // Bringing the ledger back copies it; the server keeps its rows.
    QCOMPARE(serverRows(db), expected);
    {
        ledger::Store store;
        const ledger::Status opened = store.open(path);
        QVERIFY2(opened.ok(), qPrintable(opened.reason()));
    }
    QTemporaryDir made;
    {
        ledger::Store fresh;
        QVERIFY(fresh.create(made.filePath(Ledger)));
    }
    // Compares the definitions as SQLite stores them, ordered by name so that the order of
    // creation does not matter. SQLite's automatic indexes have a NULL sql, which becomes a null
    // string on both sides.
    const auto schema = [](const QString &file) {
        QStringList out;
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt *q = nullptr;
        sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name", -1, &q, nullptr);
        while (sqlite3_step(q) == SQLITE_ROW)
            for (int c = 0; c < 3; ++c)
                out.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(q, c))));
        sqlite3_finalize(q);
        sqlite3_close(db);
        return out;
    };
    QCOMPARE(schema(path), schema(made.filePath(Ledger)));
    // The file's next entry follows the server's numbering.
    TempLedger probe;
    // The insert goes to a copy. The probe's own file is removed first because QFile::copy does
    // not overwrite an existing file.
    QVERIFY(QFile::remove(probe.path()) && QFile::copy(path, probe.path()));
    // The desk took nextId on the server, so the file goes on one later: 43 after the SQLite
    // ledger, 39 after the Access file.
    QCOMPARE(probe.insert(QVariantList(8)), nextId + 1);
}

// The cases take effect at different points of sendRefused: some decide which DADOS.mdb is made,
// some then spoil the folder, the file or the server, and others leave out the server's table,
// choose the role that sends or hold a lock. A new case has to be considered at each of these
// points, as the switches have defaults.
enum class Setup {
    NoLedger,
    ServerNotEmpty,
    AlreadyALink,
    KeptNameTaken,
    KeptNameDangling,
    NoServerTable,
    NoRights,
    DeskCannotSetTheSequence,   // refused after every row was written
    AccessThenRefused,          // converted first, then the conversion undone
    NotUtf8,
    Busy,
    BadFile,
};
Q_DECLARE_METATYPE(Setup)

void TestPgSendAndBring::sendRefused_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("badFile");
    // In these rows 5 goes with what is wrong in the folder, 4 with what the server refuses, and 1
    // with a table not yet prepared.
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("says");
    QTest::newRow("no DADOS.mdb") << Setup::NoLedger << QString() << 5 << QStringLiteral("não foi encontrado");
    QTest::newRow("the server's table has rows") << Setup::ServerNotEmpty << QString() << 4 << QStringLiteral("já tem lançamentos");
    QTest::newRow("DADOS.mdb is a link already") << Setup::AlreadyALink << QString() << 5 << QStringLiteral("já é um vínculo");
    QTest::newRow("the kept name is taken") << Setup::KeptNameTaken << QString() << 5
                                            << QStringLiteral("Um arquivo guardado nunca é substituído");
    QTest::newRow("the kept name is a link to nothing") << Setup::KeptNameDangling << QString() << 5
                                                        << QStringLiteral("Um arquivo guardado nunca é substituído");
    QTest::newRow("no table on the server") << Setup::NoServerTable << QString() << 1 << QStringLiteral("o comando preparar a cria");
    QTest::newRow("a role without rights") << Setup::NoRights << QString() << 4 << QStringLiteral("não tem permissão");
    QTest::newRow("a desk's role: the sequence is the owner's") << Setup::DeskCannotSetTheSequence << QString() << 4
                                                                 << QStringLiteral("precisa do dono da tabela");
    QTest::newRow("an Access file, then refused") << Setup::AccessThenRefused << QString() << 4
                                                  << QStringLiteral("A conversão do arquivo do Access foi desfeita");
    // The message must name the entry at fault, which is the one that the setup spoils, ID 2.
    QTest::newRow("a value that is not UTF-8") << Setup::NotUtf8 << QString() << 5
                                               << QStringLiteral("O lançamento de ID 2 do arquivo");
    QTest::newRow("another copy is writing") << Setup::Busy << QString() << 5 << QStringLiteral("está em uso");
    // The program's own refusals of a file.
    for (const char *name : {"text", "ACE header", "SQLite header, garbage after", "pages overwritten",
                             "truncated after the first page", "column missing", "large ledger cut by 4096 bytes"})
        for (const BadFile &bad : badFiles())
            if (bad.name == QLatin1String(name))
                QTest::newRow(name) << Setup::BadFile << bad.name << 5 << bad.reason;
}

void TestPgSendAndBring::sendRefused()
{
    QFETCH(Setup, setup);
    QFETCH(QString, badFile);
    QFETCH(int, exit);
    QFETCH(QString, says);
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    if (setup != Setup::NoServerTable)
        QVERIFY(prepare(db));
    QTemporaryDir dir;
    const QString path = dir.filePath(Ledger);
    // Declared out here so that the lock lives through the run of the tool.
    std::unique_ptr<FileLock> busy;
    switch (setup) {
    case Setup::NoLedger:
        break;
    case Setup::AlreadyALink:
        QVERIFY(!pg::writeLink(path, conninfo(db, "QPG_DESK").toUtf8()));
        break;
    case Setup::AccessThenRefused:
        QVERIFY(copyFixture(QStringLiteral("legacy-access/texto-jet3.mdb"), path));
        break;
    case Setup::BadFile:
        for (const BadFile &bad : badFiles())
            if (bad.name == badFile)
                QVERIFY(writeFile(path, bad.bytes));
        break;
    default:
        // The remaining cases start from a good ledger, so that what the second switch, the role
        // or the lock adds is the only reason to refuse.
        makeLedger(path, officeRows());
        break;
    }
    switch (setup) {
    case Setup::ServerNotEmpty:
        // Put in by the owner, so the table holds one row that enviar must neither add to nor
        // remove.
        QCOMPARE(pgtest::run(pgtest::connectWith(db.params(m_cluster.factBytes("QPG_ADMIN"), Via::Socket)).get(),
                             "INSERT INTO a_pagar (nro_documento) VALUES ('já estava')"),
                 QString());
        break;
    case Setup::KeptNameTaken:
        QVERIFY(writeFile(dir.filePath(SentKept), "guardado antes"));
        break;
    case Setup::KeptNameDangling:
        // QFile::exists answers false for a link whose target is missing, although the name is
        // taken. The tool has to refuse it like any other kept file.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nada")), dir.filePath(SentKept)));
        break;
    case Setup::NotUtf8:
        // The byte ff never occurs in UTF-8. The cast stores the bytes as text unchanged, so the
        // file itself stays a sound SQLite ledger and just this value cannot be sent.
        execOn(path, "UPDATE a_pagar SET \"Descrição\" = CAST(x'41ff42' AS TEXT) WHERE \"ID\" = 2");
        break;
    default:
        break;
    }
    // Taken after the setup, so that what the setup left behind counts as the state to be kept.
    const QMap<QString, QByteArray> before = contents(dir.path());
    const QString serverBefore = setup == Setup::NoServerTable ? QString() : serverState(db);
    // The lock is taken after the first reading of the folder and released before the second, so
    // neither reading is made under it.
    if (setup == Setup::Busy)
        busy = std::make_unique<FileLock>(path);

    // The desks' role may insert rows but not set the sequence, so it is refused late. For the
    // Access file that means after the conversion, which then has to be undone.
    const char *role = setup == Setup::NoRights                    ? "QPG_NORIGHTS"
                       : setup == Setup::DeskCannotSetTheSequence || setup == Setup::AccessThenRefused ? "QPG_DESK"
                                                                                                        : "QPG_ADMIN";
    const Run r = send(db, dir.path(), role);
    QCOMPARE(r.exit, exit);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    // A refusal speaks on standard error alone; nothing on standard output may suggest that part
    // of the work was done.
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    busy.reset();
    QCOMPARE(contents(dir.path()), before);
    if (setup != Setup::NoServerTable)
        QCOMPARE(serverState(db), serverBefore);
}

enum class BringSetup { NotALink, KeptNameTaken, NoServerTable };
Q_DECLARE_METATYPE(BringSetup)

void TestPgSendAndBring::bringRefused_data()
{
    QTest::addColumn<BringSetup>("setup");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("says");
    QTest::newRow("DADOS.mdb is no link") << BringSetup::NotALink << 5 << QStringLiteral("não é um vínculo");
    QTest::newRow("the kept name is taken") << BringSetup::KeptNameTaken << 5
                                            << QStringLiteral("Um arquivo guardado nunca é substituído");
    QTest::newRow("no table on the server") << BringSetup::NoServerTable << 1 << QStringLiteral("o comando preparar a cria");
}

void TestPgSendAndBring::bringRefused()
{
    QFETCH(BringSetup, setup);
    QFETCH(int, exit);
    QFETCH(QString, says);
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    // The server's table is not prepared in any of these cases. A folder that is not in order must
    // therefore be refused with 5 before the missing table would give 1.
    QTemporaryDir dir;
    const QString path = dir.filePath(Ledger);
    if (setup == BringSetup::NotALink)
        makeLedger(path, officeRows());
    else
        QVERIFY(!pg::writeLink(path, conninfo(db, "QPG_ADMIN").toUtf8()));
    if (setup == BringSetup::KeptNameTaken)
        QVERIFY(writeFile(dir.filePath(LinkKept), "guardado antes"));
    const QMap<QString, QByteArray> before = contents(dir.path());
    const Run r = tool({QStringLiteral("trazer")}, dir.path());
    QCOMPARE(r.exit, exit);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QCOMPARE(contents(dir.path()), before);
}

// A desk that had the file open: while enviar copies and until it has
// waited the desks out, a write of that desk waits and is refused as busy;
// after it, the program sees that DADOS.mdb is no longer its file. Its
// write never lands in the kept file.
void TestPgSendAndBring::deskKeptOutWhileSending()
{
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    QVERIFY(prepare(db));
    QTemporaryDir dir;
    const QString path = dir.filePath(Ledger);
    makeLedger(path, officeRows());
    ledger::Store deskStore;
    QVERIFY(deskStore.open(path));
    // The desk's wait must run out while enviar still holds the file; a longer one could outlast
    // the lock, and the write below would begin instead of being refused.
    deskStore.setBusyWait(2000);

    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.setProcessEnvironment(pgtest::toolEnvironment(passfile()));
    p.start(QStringLiteral(QUITAREL_SERVER_TOOL),
            {QStringLiteral("enviar"), conninfo(db, "QPG_ADMIN"), QStringLiteral("--papel"), desk()});
    // waitForReadyRead listens to the current read channel, which is standard output unless
    // changed, and the awaited word comes on standard error.
    p.setReadChannel(QProcess::StandardError);
    QByteArray said;
    // The output may arrive in pieces, so it is gathered until the word is complete. The loop also
    // ends when nothing comes for 30 seconds or the tool is gone.
    while (!said.contains("Aguardando") && p.waitForReadyRead(30000))
        said += p.readAllStandardError();
    QVERIFY2(said.contains("Aguardando"), said.constData());

    // The link is in place, the file's lock still held.
    QCOMPARE(pg::readLink(path).kind, pg::LinkRead::Kind::Link);
    // This check sees that the name DADOS.mdb now leads to something else, even while the lock is
    // held.
    QVERIFY(deskStore.checkWritable().is(ledger::Refusal::Kind::Replaced));
    {
        // The write is begun directly on the connection opened before the send, without asking
        // checkWritable, so it is the lock that has to keep it out. The block ends the attempt
        // before the tool is waited for.
        ledger::db::Transaction write(deskStore.connection(), ledger::db::Transaction::Kind::Write);
        QVERIFY2(write.begun().is(ledger::Refusal::Kind::Busy), qPrintable(write.begun().reason()));
    }
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    // The kept file and the server hold the same rows, so no write came in between the copy and
    // the change of DADOS.mdb.
    QCOMPARE(fileRows(dir.filePath(SentKept)), officeRows());
    QCOMPARE(serverRows(db), officeRows());
}

void TestPgSendAndBring::stoppedMidCopy_data()
{
    QTest::addColumn<bool>("restartServer");   // else Ctrl+C
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("says");
    QTest::newRow("the server restarted") << true << 4 << QStringLiteral("caiu");
    QTest::newRow("Ctrl+C") << false << 7 << QStringLiteral("Interrompido antes do fim.");
}

// A large ledger, stopped while its rows go over: nothing of it stays on
// the server, and the folder is as it was.
void TestPgSendAndBring::stoppedMidCopy()
{
    QFETCH(bool, restartServer);
    QFETCH(int, exit);
    QFETCH(QString, says);
    // An immediate restart ends every session of its cluster, so that case gets a cluster of its
    // own in a separate directory.
    const QString ownDir = QStringLiteral(QUITAREL_PG_PRIVATE_DIR "-send");
    Cluster own;
    if (restartServer) {
        own = m_cluster.startOwn(ownDir);
        QVERIFY2(own.ready(), qPrintable(own.notReadyReason()));
    }
    // A failed check returns from the test at once, and the guard stops the cluster on that path
    // too. It is declared before db, so db is destroyed first, while its cluster still runs.
    const auto stopOwn = qScopeGuard([&] {
        if (restartServer)
            own.stopOwn();
    });
    const Cluster &server = restartServer ? own : m_cluster;
    ScratchDatabase db(server);
    QVERIFY2(db.made(), qPrintable(db.error()));
    // No --papel here: the admin alone sends in this test, so no desk needs its grants.
    const Run prepared = pgtest::runTool(
        {QStringLiteral("preparar"),
         QString::fromUtf8(db.params(server.factBytes("QPG_ADMIN"), Via::Socket).remove("passfile").remove("connect_timeout").conninfo())},
        server.fact("QPG_PASSFILE"));
    QVERIFY2(prepared.exit == 0, qPrintable(prepared.err));

    QTemporaryDir dir;
    const QString path = dir.filePath(Ledger);
    makeLedger(path, {});
    // One statement makes 300000 rows inside SQLite. The ledger has to be large enough for the
    // copy to be still under way when the server is seen inserting.
    execOn(path, "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 300000) "
                 "INSERT INTO a_pagar (nro_documento, data_vencimento, \"Descrição\") "
                 "SELECT i, '05/03/2026', 'Lançamento número ' || i FROM k");
    const QMap<QString, QByteArray> before = contents(dir.path());

    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.setProcessEnvironment(pgtest::toolEnvironment(server.fact("QPG_PASSFILE")));
    p.start(QStringLiteral(QUITAREL_SERVER_TOOL),
            {QStringLiteral("enviar"),
             QString::fromUtf8(db.params(server.factBytes("QPG_ADMIN"), Via::Tls).remove("passfile").remove("connect_timeout").conninfo())});
    QVERIFY(p.waitForStarted());
    // Seen by the server writing the rows.
    const pgtest::Conn watcher = pgtest::connectWith(server.params(server.factBytes("QPG_SUPERUSER"), Via::Socket));
    // Narrowed to the tool's session on this case's database, so that other work on the cluster is
    // not counted. The query text shows that the rows are being written and not merely that the
    // tool has connected.
    const QByteArray watch = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'quitarel-servidor' AND "
                             "datname = '" + db.name() + "' AND query LIKE 'INSERT INTO a_pagar%'";
    // Stopping earlier would test a send that had not begun to write, so the test waits up to 30
    // seconds for the first sign of an insert.
    QTRY_VERIFY_WITH_TIMEOUT(QByteArray(PQgetvalue(pgtest::exec(watcher.get(), watch).get(), 0, 0)) == "1", 30000);
    if (restartServer) {
        QString out;
        // In immediate mode PostgreSQL drops its sessions without a clean shutdown and recovers at
        // the start. What was not committed is gone.
        QVERIFY2(own.script("QPG_SCRIPT", {QStringLiteral("restart"), QStringLiteral("immediate")}, &out), qPrintable(out));
    } else {
        ::kill(pid_t(p.processId()), SIGINT);
    }
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // A process killed by the signal would be reported as a crash. A normal exit shows that the
    // tool caught the interruption and ended by itself, with its own code and message.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exit);
    QVERIFY2(err.contains(says), qPrintable(err));
    QCOMPARE(contents(dir.path()), before);
    // A new session, because a restart has ended the watcher's.
    const pgtest::Conn check = pgtest::connectWith(db.params(server.factBytes("QPG_ADMIN"), Via::Socket));
    const pgtest::Result count = pgtest::exec(check.get(), "SELECT count(*) FROM a_pagar");
    QCOMPARE(QByteArray(PQgetvalue(count.get(), 0, 0)), QByteArray("0"));
}

QTEST_GUILESS_MAIN(TestPgSendAndBring)
#include "tst_pg_send_and_bring.moc"
