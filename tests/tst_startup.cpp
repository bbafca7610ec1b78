/*
 * Runs app::openLedger on temporary folders in different states: DADOS.mdb missing, impossible to
 * create, holding unusable bytes, lacking its table, or complete. Each test compares the returned
 * value and the messages with what is left on disk. A missing file is created only after a Yes, an
 * unusable one is refused without a question, and the other two open silently. Answers are queued
 * before the call, because openLedger asks while it runs.
 */
#include "app/startup.h"
#include "ledger/record_source.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/store.h"
#include "support/bad_files.h"
#include "support/scripted_messages.h"
#include "support/temp_ledger.h"

#include <QDir>
#include <QFile>
#include <QtTest/QTest>

using namespace ledger;

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void missingFileYesCreatesUsableLedger();
    void missingFileNoCreatesNothing();
    void missingFileInRelativeFolder();
    void missingFileThatCannotBeCreated();
    void unusableFileIsRefusedAndUntouched_data();
    void unusableFileIsRefusedAndUntouched();
    void sqliteFileWithoutTableGetsIt();
    void ledgerOpensAsItIs();
};

namespace {

// The folder is shown with the platform's own separators, so on Windows a path from Qt such as
// C:/x is expected as C:\x.
QString question(const QString &folder)
{
    return QStringLiteral("O arquivo DADOS.mdb não foi encontrado na pasta %1. Deseja criar um novo arquivo vazio?")
        .arg(QDir::toNativeSeparators(folder));
}

} // namespace

// A true result is not enough here: the new file must also take a record through the data control.
void TestStartup::missingFileYesCreatesUsableLedger()
{
    QTemporaryDir dir;
    ScriptedMessages messages;
    messages.answer(Answer::Yes);
    Store store;
    QVERIFY(app::openLedger(store, messages, dir.path()));

    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.last().text, question(dir.path()));
    QCOMPARE(messages.last().icon, Icon::Question);
    QCOMPARE(messages.last().buttons, Buttons::YesNo);
    QCOMPARE(messages.last().title, QStringLiteral("Quitarel"));
    QVERIFY(store.isOpen());
    // The exact list also proves that no helper file was left beside the new ledger.
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("DADOS.mdb")});

    const DateRule rule{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    DataControl data(store, rule);
    QVERIFY(data.Refresh().ok());
    QVERIFY(data.recordset().Eof());
    // The order matters: AddNew() starts the record, setValue() fills it and Update() stores it.
    // rowCount() then goes from 0 to 1 without another Refresh().
    QVERIFY(data.recordset().AddNew().ok());
    QVERIFY(data.recordset().Fields("Descrição").setValue(QStringLiteral("primeiro")).ok());
    QVERIFY(data.recordset().Update().ok());
    QCOMPARE(data.rowCount(), 1);
}

void TestStartup::missingFileNoCreatesNothing()
{
    QTemporaryDir dir;
    ScriptedMessages messages;
    messages.answer(Answer::No);
    Store store;
    QVERIFY(!app::openLedger(store, messages, dir.path()));
    QCOMPARE(messages.count(), 1);
    QVERIFY(!store.isOpen());
    // Not even an empty file may remain after a No.
    QVERIFY(folderEntries(dir.path()).isEmpty());
}

void TestStartup::missingFileInRelativeFolder()
{
    QTemporaryDir dir;
    // The current folder belongs to the whole process. It is put back before the checks, because a
    // failing check returns at once and would leave later tests in a folder that is about to be
    // removed.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    ScriptedMessages messages;
    messages.answer(Answer::No);
    Store store;
    const bool opened = app::openLedger(store, messages, QStringLiteral("."));
    QDir::setCurrent(before);
    QVERIFY(!opened);
    // The message must name the full folder and not ".". The canonical form is needed where the
    // temporary folder is reached through a symbolic link, which the current path may show
    // resolved.
    QCOMPARE(messages.last().text, question(QDir(dir.path()).canonicalPath()));
}

void TestStartup::missingFileThatCannotBeCreated()
{
    // The "folder" is a file: nothing can be made in it.
    QTemporaryDir dir;
    const QString notAFolder = dir.filePath(QStringLiteral("pasta"));
    QVERIFY(writeFile(notAFolder, "x"));
    ScriptedMessages messages;
    messages.answer(Answer::Yes);
    Store store;
    QVERIFY(!app::openLedger(store, messages, notAFolder));
    // The question comes first, as for any missing file, and then the failure to create it.
    QCOMPARE(messages.count(), 2);
    QCOMPARE(messages.last().icon, Icon::Critical);
    QVERIFY2(messages.last().text.contains(QStringLiteral("Não foi possível criar")), qPrintable(messages.last().text));
    QVERIFY(!store.isOpen());
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("pasta")});
}

void TestStartup::unusableFileIsRefusedAndUntouched_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // Each sample brings the part of the reason its message has to contain.
    for (const BadFile &f : badFiles())
        QTest::newRow(qPrintable(f.name)) << f.bytes << f.reason;
}

void TestStartup::unusableFileIsRefusedAndUntouched()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).absoluteFilePath(QStringLiteral("DADOS.mdb"));
    QVERIFY(writeFile(path, bytes));

    ScriptedMessages messages;
    Store store;
    QVERIFY(!app::openLedger(store, messages, dir.path()));
    QVERIFY(!store.isOpen());
    // No answer is queued and one message is expected: the refusal. Replacing the file is not
    // offered.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.last().icon, Icon::Critical);
    QCOMPARE(messages.last().buttons, Buttons::Ok);
    QCOMPARE(messages.last().title, QStringLiteral("Quitarel"));
    QVERIFY2(messages.last().text.contains(QDir::toNativeSeparators(path)), qPrintable(messages.last().text));
    QVERIFY2(messages.last().text.contains(reason), qPrintable(messages.last().text));
    QVERIFY2(messages.last().text.contains(QStringLiteral("não foi alterado")), qPrintable(messages.last().text));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Compared byte for byte, to back up the message's claim that the file was not changed.
    QCOMPARE(f.readAll(), bytes);
    QCOMPARE(folderEntries(dir.path()), QStringList{QStringLiteral("DADOS.mdb")});
}

void TestStartup::sqliteFileWithoutTableGetsIt()
{
    TempLedger ledger;
    // Leaves a valid SQLite file without the one table the program needs.
    ledger.exec(QStringLiteral("DROP TABLE a_pagar"));
    ScriptedMessages messages;
    Store store;
    QVERIFY(app::openLedger(store, messages, ledger.folder()));
    QCOMPARE(messages.count(), 0);
    // The local variable named ledger does not hide the namespace here, since a name before :: is
    // looked up only among namespaces and types.
    const std::unique_ptr<ledger::db::Query> q =
        store.connection().prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'a_pagar'"));
    QVERIFY(q->next());
    // sqlite_master keeps the text of the CREATE statement, so this shows that the table was made
    // from the dialect's own definition.
    QCOMPARE(q->text(0).toString(), ledger::sqlite::dialect().createTable());
}

void TestStartup::ledgerOpensAsItIs()
{
    TempLedger ledger;
    ledger.insert({"1", "05/03/2026", "10,00", "F", "Boleto", "Conta", "01/03/2026", QVariant()});
    // Read before opening, so that any conversion or clean-up of existing rows at startup would
    // show as a difference.
    const auto rows = ledger.rows();
    ScriptedMessages messages;
    Store store;
    QVERIFY(app::openLedger(store, messages, ledger.folder()));
    QCOMPARE(messages.count(), 0);
    QCOMPARE(ledger.rows(), rows);
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
