/*
 * Checks the ledger store against real files in temporary folders: which files open refuses and in
 * what words, what it changes in those it accepts, how create makes a new one, and how a write
 * behaves while another lock is held. Most tests prepare a file, open it with a Store, then look
 * at the Status, the reason text and the bytes or folder entries left on disk. Values inside an
 * open store are read with scalar. Where the file on disk is examined after a successful open or
 * create, the Store sits in an inner block, so that it is closed first.
 */
#include "ledger/entry.h"
#include "ledger/reasons.h"
#include "ledger/sqlite/connection.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/store.h"
#include "support/bad_files.h"
#include "support/temp_ledger.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest/QTest>

#include <sqlite3.h>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace ledger;

// addColumn and QFETCH carry FileKind in a QVariant, which needs the type declared. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(ledger::FileKind)

class TestStore : public QObject {
    Q_OBJECT
private slots:
    void tableSql_data();
    void tableSql();
    void inspect_data();
    void inspect();
    void openRefusesAndLeavesUntouched_data();
    void openRefusesAndLeavesUntouched();
    void openRefusesReadOnlyFile();
    void openRefusesUnreadableFile();
    void openRefusesReadOnlyFolder();
    void openNeverCreatesAFile();
    void openAddsMissingTable();
    void openSetsRollbackJournalAndWait();
    void busyWaitIsHeard_data();
    void busyWaitIsHeard();
    void openTurnsWalFileToRollbackJournal();
    void openAcceptsCompatibleTable();
    void createMakesEmptyLedger();
    void createRefusesExistingFile();
    void pathWithUriCharacters();
    void checkWritable_data();
    void checkWritable();
    void describe_data();
    void describe();
};

namespace {

// Gives the first column of the first row as text. When there is no row it gives the status reason
// in angle brackets, so a failed query shows its cause in the comparison instead of looking like
// an empty value.
QString scalar(const Store &store, const QString &sql)
{
    const std::unique_ptr<db::Query> q = store.connection().prepare(sql);
    if (!q->next())
        return QStringLiteral("<%1>").arg(q->status().reason());
    return q->text(0).toString();
}

} // namespace

// The table's statements, built from the column table, to the letter: a file
// made before and the statements the importer and the benchmark run.
void TestStore::tableSql_data()
{
    QTest::addColumn<QString>("built");
    QTest::addColumn<QString>("expected");
    // open runs this text on a file without the table, and openAddsMissingTable compares it with
    // what SQLite stored, so a change here shows in that test too.
    QTest::newRow("create") << sqlite::dialect().createTable()
                            << QStringLiteral("CREATE TABLE a_pagar (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, "
                                              "\"nro_documento\" TEXT, \"data_vencimento\" TEXT, \"valor_documento\" TEXT, "
                                              "\"cod_fornecedor\" TEXT, \"tipo_documento\" TEXT, \"Descrição\" TEXT, "
                                              "\"data_lançamento\" TEXT, \"data_pagamento\" TEXT)");
    QTest::newRow("every column") << sqlite::dialect().names()
                                  << QStringLiteral("\"ID\", \"nro_documento\", \"data_vencimento\", \"valor_documento\", "
                                                    "\"cod_fornecedor\", \"tipo_documento\", \"Descrição\", "
                                                    "\"data_lançamento\", \"data_pagamento\"");
    // All columns but ID are cast, so a number stored by another tool is also read as text.
    QTest::newRow("read as text")
        << sqlite::dialect().selectList()
        << QStringLiteral("\"ID\", CAST(\"nro_documento\" AS TEXT), CAST(\"data_vencimento\" AS TEXT), "
                          "CAST(\"valor_documento\" AS TEXT), CAST(\"cod_fornecedor\" AS TEXT), "
                          "CAST(\"tipo_documento\" AS TEXT), CAST(\"Descrição\" AS TEXT), "
                          "CAST(\"data_lançamento\" AS TEXT), CAST(\"data_pagamento\" AS TEXT)");
    // The ID placeholder comes last: with two columns to set, the ID is the third value to bind.
    QTest::newRow("update") << sqlite::dialect().update({Column::TipoDocumento, Column::DataPagamento})
                            << QStringLiteral("UPDATE a_pagar SET \"tipo_documento\" = ?, \"data_pagamento\" = ? "
                                              "WHERE \"ID\" = ?");
    // SQLite has no INSERT with an empty column list, so an entry without values needs DEFAULT
    // VALUES.
    QTest::newRow("insert of nothing") << sqlite::dialect().insert(QList<Column>{}) << QStringLiteral("INSERT INTO a_pagar DEFAULT VALUES");
    // The argument is the first column to write. From ID on there are nine columns and nine
    // placeholders; from NroDocumento on there are eight, and the file gives the ID.
    QTest::newRow("insert with ID") << sqlite::dialect().insert(Column::ID)
                                    << QStringLiteral("INSERT INTO a_pagar (\"ID\", \"nro_documento\", \"data_vencimento\", "
                                                      "\"valor_documento\", \"cod_fornecedor\", \"tipo_documento\", "
                                                      "\"Descrição\", \"data_lançamento\", \"data_pagamento\") "
                                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    QTest::newRow("insert numbered by the file")
        << sqlite::dialect().insert(Column::NroDocumento)
        << QStringLiteral("INSERT INTO a_pagar (\"nro_documento\", \"data_vencimento\", \"valor_documento\", "
                          "\"cod_fornecedor\", \"tipo_documento\", \"Descrição\", \"data_lançamento\", "
                          "\"data_pagamento\") VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
}

void TestStore::tableSql()
{
    QFETCH(QString, built);
    QFETCH(QString, expected);
    QCOMPARE(built, expected);
}

void TestStore::inspect_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<FileKind>("kind");

    for (const BadFile &f : badFiles()) {
        // A bad file not named below still counts as SQLite: inspect tells only the kind, and it
        // is open that refuses the file for its contents.
        FileKind kind = FileKind::SQLite;
        if (f.name == QLatin1String("text"))
            kind = FileKind::Other;
        else if (f.name == QLatin1String("empty"))
            kind = FileKind::Empty;
        else if (f.name == QLatin1String("Jet header"))
            kind = FileKind::Jet;
        else if (f.name == QLatin1String("ACE header"))
            kind = FileKind::Ace;
        QTest::newRow(qPrintable(f.name)) << f.bytes << kind;
    }
    // Three bytes are too few for SQLite's 16-byte header, so a matching beginning is not enough.
    QTest::newRow("a few bytes") << QByteArray("SQL") << FileKind::Other;
}

void TestStore::inspect()
{
    QFETCH(QByteArray, bytes);
    QFETCH(FileKind, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DADOS.mdb"));
    // The same path is asked before the file exists, which must give Missing and not Empty.
    QCOMPARE(Store::inspect(path), FileKind::Missing);
    QVERIFY(writeFile(path, bytes));
    QCOMPARE(Store::inspect(path), kind);
}

void TestStore::openRefusesAndLeavesUntouched_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    for (const BadFile &f : badFiles())
        QTest::newRow(qPrintable(f.name)) << f.bytes << f.reason;
}

void TestStore::openRefusesAndLeavesUntouched()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DADOS.mdb"));
    QVERIFY(writeFile(path, bytes));

    Store store;
    const Status s = store.open(path);
    QVERIFY(!s.ok());
    QVERIFY(!store.isOpen());
    // The reason must hold three things: the cause, the full path in the platform's own form, and
    // the assurance that the file was not changed. The byte comparison below holds the store to
    // that last part.
    QVERIFY2(s.reason().contains(reason), qPrintable(s.reason()));
    QVERIFY2(s.reason().contains(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())),
             qPrintable(s.reason()));
    QVERIFY2(s.reason().contains(QStringLiteral("não foi alterado")), qPrintable(s.reason()));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);
    // No journal or other side file may stay behind after a refusal.
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("DADOS.mdb")});
}

void TestStore::openRefusesReadOnlyFile()
{
    // Refused even for root, who could write it: the user made it read-only.
    TempLedger ledger;
    ledger.insert({"1", "", "", "", "", "", "", QVariant()});
    const QByteArray before = ledger.bytes();
    // The permissions change only after the entry is in and the bytes are read, as the insert
    // needs a writable file.
    QVERIFY(QFile::setPermissions(ledger.path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    Store store;
    const Status s = store.open(ledger.path());
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("somente leitura")), qPrintable(s.reason()));
    QVERIFY(s.reason().contains(ledger.path()));
    QCOMPARE(ledger.bytes(), before);
}

void TestStore::openRefusesUnreadableFile()
{
    if (::geteuid() == 0)
        QSKIP("root reads any file");
    TempLedger ledger;
    // Write permission alone: the file can be found but not read, which has to give its own reason
    // and not the one for a damaged file.
    QVERIFY(QFile::setPermissions(ledger.path(), QFile::WriteOwner));
    Store store;
    const Status s = store.open(ledger.path());
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("Sem permissão para ler")), qPrintable(s.reason()));
    QVERIFY(QFile::setPermissions(ledger.path(), QFile::ReadOwner | QFile::WriteOwner));
}

void TestStore::openRefusesReadOnlyFolder()
{
    // The journal of every change is made beside the file.
    if (::geteuid() == 0)
        QSKIP("root writes in any folder");
    TempLedger ledger;
    const QByteArray before = ledger.bytes();
    const auto folderMode = QFile::permissions(ledger.folder());
    // Execute permission stays, since without it the file in the folder could not be reached at
    // all and another reason would come up.
    QVERIFY(QFile::setPermissions(ledger.folder(), QFile::ReadOwner | QFile::ExeOwner));
    Store store;
    const Status s = store.open(ledger.path());
    // Put back before the first check: a failing QVERIFY leaves the function at once, and the
    // temporary folder could not be emptied without write permission.
    QFile::setPermissions(ledger.folder(), folderMode);
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("Sem permissão de gravação na pasta")), qPrintable(s.reason()));
    QCOMPARE(ledger.bytes(), before);
}

void TestStore::openNeverCreatesAFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DADOS.mdb"));
    Store store;
    QVERIFY(!store.open(path).ok());
    // SQLite creates a missing file when opened with its default flags, so the folder itself is
    // checked and not just the status.
    QVERIFY(folderEntries(dir.path()).isEmpty());
}

void TestStore::openAddsMissingTable()
{
    TempLedger ledger;
    ledger.exec(QStringLiteral("DROP TABLE a_pagar"));
    // A table of somebody else's shows that open adds a_pagar without touching what is already
    // there.
    ledger.exec(QStringLiteral("CREATE TABLE outra (x TEXT)"));
    ledger.exec(QStringLiteral("INSERT INTO outra VALUES ('fica')"));

    Store store;
    const Status s = store.open(ledger.path());
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    // sqlite_master keeps the text of the CREATE TABLE statement, so the comparison is to the
    // letter.
    QCOMPARE(scalar(store, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'a_pagar'")),
             ledger::sqlite::dialect().createTable());
    QCOMPARE(scalar(store, QStringLiteral("SELECT x FROM outra")), QStringLiteral("fica"));
}

void TestStore::openSetsRollbackJournalAndWait()
{
    TempLedger ledger;
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    // "delete" is SQLite's rollback journal that is removed after each transaction.
    QCOMPARE(scalar(store, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
    QCOMPARE(store.busyWait(), 5000);
    // 2 is FULL: SQLite waits for the disk at the critical moments, so a power cut does not damage
    // the file.
    QCOMPARE(scalar(store, QStringLiteral("PRAGMA synchronous")), QStringLiteral("2"));
}

// A write that finds the file held waits, and the window layer hears once
// that it started; a free file is written without a word.
void TestStore::busyWaitIsHeard_data()
{
    QTest::addColumn<int>("heldMs");   // -1: not held; 0: held past the wait
    QTest::addColumn<bool>("written");
    QTest::addColumn<int>("heard");
    QTest::newRow("free file") << -1 << true << 0;
    QTest::newRow("held past the wait") << 0 << false << 1;
    QTest::newRow("let go during the wait") << 50 << true << 1;
}

void TestStore::busyWaitIsHeard()
{
    QFETCH(int, heldMs);
    QFETCH(bool, written);
    QFETCH(int, heard);
    TempLedger ledger;
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    // The wait is in milliseconds. A lock let go after 50 fits well within 3000; a lock that stays
    // runs the wait out, so 150 keeps that case short.
    store.setBusyWait(heldMs > 0 ? 3000 : 150);
    std::unique_ptr<FileLock> lock;
    // The lock is taken only after open, which might otherwise have to wait for it itself.
    if (heldMs >= 0)
        lock = std::make_unique<FileLock>(ledger.path());
    int calls = 0;
    // The hook runs on this same thread, inside the waiting write. It sleeps for heldMs and then
    // lets the lock go, so the write can succeed only if the hook is called before the wait is
    // given up.
    store.setWaitHook([&] {
        ++calls;
        if (heldMs > 0) {
            QThread::msleep(ulong(heldMs));
            lock.reset();
        }
    });
    const Status s = store.connection().exec(QStringLiteral("INSERT INTO a_pagar (nro_documento) VALUES ('1')"));
    QCOMPARE(s.ok(), written);
    // A refused write must name the cause, that the file is in use.
    if (!s)
        QVERIFY2(s.reason().contains(QStringLiteral("em uso")), qPrintable(s.reason()));
    // One call for the whole wait, however often the write is tried again; a free file gives none.
    QCOMPARE(calls, heard);
}

void TestStore::openTurnsWalFileToRollbackJournal()
{
    TempLedger ledger;
    // WAL mode is recorded in the file and outlasts the connection that set it, so the store meets
    // it on opening.
    ledger.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    ledger.insert({"1", "", "", "", "", "", "", QVariant()});
    {
        Store store;
        QVERIFY(store.open(ledger.path()).ok());
        QCOMPARE(scalar(store, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
    }
    // The file itself now says "rollback journal" (format bytes 1, 1).
    const QByteArray head = ledger.bytes().left(20);
    // Bytes 18 and 19 of the SQLite header are the write and read versions: 2 stands for WAL and 1
    // for the rollback journal.
    QCOMPARE(int(head.at(18)), 1);
    QCOMPARE(int(head.at(19)), 1);
    // The entry written in WAL mode must have come through the change.
    QCOMPARE(ledger.count(), 1);
}

void TestStore::openAcceptsCompatibleTable()
{
    // Another tool's table: no AUTOINCREMENT, lower-case types, an extra column.
    TempLedger ledger;
    // The fixture's own table has to go first, or the CREATE below would fail on the name.
    ledger.exec(QStringLiteral("DROP TABLE a_pagar"));
    ledger.exec(QString::fromUtf8("CREATE TABLE a_pagar (ID integer PRIMARY KEY, nro_documento text, "
                                  "data_vencimento text, valor_documento text, cod_fornecedor text, "
                                  "tipo_documento text, \"Descrição\" text, \"data_lançamento\" text, "
                                  "data_pagamento text, observacao text)"));
    Store store;
    const Status s = store.open(ledger.path());
    QVERIFY2(s.ok(), qPrintable(s.reason()));
}

void TestStore::createMakesEmptyLedger()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DADOS.mdb"));
    {
        Store store;
        const Status s = store.create(path);
        QVERIFY2(s.ok(), qPrintable(s.reason()));
        QVERIFY(store.isOpen());
        // The statements of all tables are joined, so a second table would show as a difference.
        // Names beginning with sqlite_ are left out because AUTOINCREMENT makes SQLite add its own
        // sqlite_sequence.
        QCOMPARE(scalar(store, QStringLiteral("SELECT group_concat(sql) FROM sqlite_master WHERE type = 'table' "
                                              "AND name NOT LIKE 'sqlite_%'")),
                 ledger::sqlite::dialect().createTable());
        QCOMPARE(scalar(store, QStringLiteral("SELECT count(*) FROM a_pagar")), QStringLiteral("0"));
        QCOMPARE(scalar(store, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
    }
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("DADOS.mdb")});
    // A file made by create must also pass the checks that open makes.
    Store again;
    QVERIFY(again.open(path).ok());
}

void TestStore::createRefusesExistingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DADOS.mdb"));
    // Text that is no database: create must refuse any file already at the path, without writing
    // over it.
    const QByteArray bytes("not a ledger, but somebody's file");
    QVERIFY(writeFile(path, bytes));
    Store store;
    QVERIFY(!store.create(path).ok());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes);

    // A second case of refusal: create does not make the missing folder, and says that it is the
    // folder that is missing.
    Store nowhere;
    const Status s = nowhere.create(dir.filePath(QStringLiteral("no such folder/DADOS.mdb")));
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("Não foi possível criar")), qPrintable(s.reason()));
    QVERIFY2(s.reason().contains(QStringLiteral("a pasta não existe")), qPrintable(s.reason()));
}

void TestStore::pathWithUriCharacters()
{
    // ?, # and % mean something in a file: URI; the file must still be this one.
    QTemporaryDir dir;
    // Taken as a URI, "?" would end the path, "#" would start a fragment and "%41" would turn into
    // "A". Each of them would lead to another name.
    const QString folder = dir.filePath(QString::fromUtf8("contas ?#%41 de março&x=1"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("DADOS.mdb"));
    {
        Store store;
        const Status s = store.create(path);
        QVERIFY2(s.ok(), qPrintable(s.reason()));
    }
    Store store;
    const Status s = store.open(path);
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    // A path read wrongly could still open and give ok, so the entries on disk are compared: one
    // folder with its name unchanged, and one file in it.
    QCOMPARE(folderEntries(dir.path()), QStringList{QFileInfo(folder).fileName()});
    QCOMPARE(folderEntries(folder), QStringList{QStringLiteral("DADOS.mdb")});
}

void TestStore::checkWritable_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");   // empty: allowed
    QTest::newRow("unchanged") << "none" << "";
    QTest::newRow("made read-only") << "chmod" << "somente leitura";
    QTest::newRow("deleted") << "delete" << "não existe mais";
    QTest::newRow("moved away") << "move" << "não existe mais";
    QTest::newRow("replaced by a copy") << "replace" << "substituído";
}

void TestStore::checkWritable()
{
    QFETCH(QString, change);
    QFETCH(QString, reason);
    TempLedger ledger;
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    // The check must pass while nothing has changed, so that a later refusal can come only from
    // the change made below.
    QVERIFY(store.checkWritable().ok());

    const QString path = ledger.path();
    if (change == QLatin1String("chmod")) {
        // The store already holds the file open, where a change of permissions no longer matters
        // to the system; the check has to look at the path again.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
    } else if (change == QLatin1String("delete")) {
        // An open file lives on after its name is removed, and writes to it would be lost when the
        // store closes. This is why a missing path counts as a refusal.
        QVERIFY(QFile::remove(path));
    } else if (change == QLatin1String("move")) {
        QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
    } else if (change == QLatin1String("replace")) {
        // The copy has the same contents, so only the identity of the file can tell that it was
        // replaced.
        QVERIFY(QFile::copy(path, path + QStringLiteral(".new")));
        // QFile::rename refuses when the target exists; the POSIX call puts the new file in its
        // place in one step.
        QVERIFY(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                         QFile::encodeName(path).constData()) == 0);
    }
    const Status s = store.checkWritable();
    if (reason.isEmpty()) {
        QVERIFY2(s.ok(), qPrintable(s.reason()));
    } else {
        QVERIFY(!s.ok());
        QVERIFY2(s.reason().contains(reason), qPrintable(s.reason()));
        // The path is named in each refusal, whatever the change was.
        QVERIFY(s.reason().contains(path));
    }
}

void TestStore::describe_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("reason");
    const QString busy = QStringLiteral("O arquivo DADOS.mdb está em uso por outro programa");
    QTest::newRow("BUSY") << "5" << busy;
    // An extended SQLite code holds the primary code in its low byte: 517 = 2 * 256 + 5 is a form
    // of BUSY. In the same way 1032 gives 8, 778 gives 10 and 1299 gives 19, so each must find the
    // text of its primary code.
    QTest::newRow("BUSY_SNAPSHOT") << "517" << busy;
    QTest::newRow("LOCKED") << "6" << busy;
    QTest::newRow("READONLY") << "8" << "somente leitura";
    QTest::newRow("READONLY_DBMOVED") << "1032" << "somente leitura";
    QTest::newRow("FULL") << "13" << "Não há espaço";
    QTest::newRow("CORRUPT") << "11" << "danificado";
    QTest::newRow("NOTADB") << "26" << "danificado";
    QTest::newRow("IOERR_WRITE") << "778" << "Erro de leitura ou gravação";
    QTest::newRow("CANTOPEN") << "14" << "Não foi possível abrir";
    QTest::newRow("TOOBIG") << "18" << "grande demais";
    QTest::newRow("CONSTRAINT_NOTNULL") << "1299" << "recusou o valor";
    // Code 1 is SQLite's general error and has no text of its own, so it shares the last-resort
    // text with a refusal that carries no code.
    QTest::newRow("other") << "1" << "recusou a operação";
    QTest::newRow("no code") << "" << "recusou a operação";
}

void TestStore::describe()
{
    QFETCH(QString, code);
    QFETCH(QString, reason);
    TempLedger ledger;
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    const QString file = file_checks::shown(ledger.path());
    // An empty code cannot go through sqlite::refusal, where toInt would make it 0, SQLite's code
    // for success. The refusal is built from its kind instead.
    const QString text = reasonText(code.isEmpty() ? Refusal::of(Refusal::Kind::EngineRefused, file)
                                                   : sqlite::refusal(code.toInt(), file));
    QVERIFY2(text.contains(reason), qPrintable(text));
    // SQLite's own text is English.
    QVERIFY2(!text.contains(QString::fromUtf8(sqlite3_errstr(code.toInt()))), qPrintable(text));
}

// Store needs no windows, so the tests run on a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
