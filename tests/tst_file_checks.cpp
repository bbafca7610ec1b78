// What start-up does with a ledger it must not trust as it is: a journal
// left by an interrupted change, links, a folder name of any bytes, leftovers
// of a conversion, and every refusal said in Portuguese.

#include "app/startup.h"
#include "ledger/reasons.h"
#include "ledger/record_source.h"
#include "ledger/sqlite/connection.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/store.h"
#include "main_window/recovery.h"
#include "support/bad_files.h"
#include "support/dates.h"
#include "support/hot_journal.h"
#include "support/scripted_messages.h"
#include "support/temp_ledger.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <limits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ledger;

class TestFileChecks : public QObject {
    Q_OBJECT
private slots:
    void leftoverJournal_data();
    void leftoverJournal();
    void journalOfAKilledWriter();
    void recoveryKeepsOtherCopiesOut();
    void recoveryStopped_data();
    void recoveryStopped();
    void outsideJournal_data();
    void outsideJournal();
    void links_data();
    void links();
    void folderNameNotUtf8_data();
    void folderNameNotUtf8();
    void idExhausted();
    void conversionLeftoversRemoved_data();
    void conversionLeftoversRemoved();
    void everyRefusalInPortuguese_data();
    void everyRefusalInPortuguese();
    void reasonsInPortuguese_data();
    void reasonsInPortuguese();
};

namespace {

const QString fileName = QStringLiteral("DADOS.mdb");
const QString journalName = QStringLiteral("DADOS.mdb-journal");

QByteArray readAll(const QString &path)
{
    return fileBytes(path, "<missing>");
}

// An English text of SQLite or of the system inside a message, or nothing.
QString foreignText(const QString &text)
{
    for (int code = 1; code <= 28; ++code)
        if (text.contains(QString::fromUtf8(sqlite3_errstr(code)), Qt::CaseInsensitive))
            return QString::fromUtf8(sqlite3_errstr(code));
    for (int err = 1; err < 134; ++err) {
        const QString s = QString::fromLocal8Bit(std::strerror(err));
        if (!s.startsWith(QLatin1String("Unknown error")) && text.contains(s, Qt::CaseInsensitive))
            return s;
    }
    static const QRegularExpression english(
        QStringLiteral("\\b(the|file|is|not|error|database|disk|failed|unable|cannot|exists|permission|denied|"
                       "such|unknown|locked|full)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = english.match(text);
    return m.hasMatch() ? m.captured(0) : QString();
}

const QString statementsTable = ledger::sqlite::dialect().createTable();

// rows entries; a wider description makes a file large enough for the
// program to show its progress (some 2 MB).
QString fill(int rows, int width = 0)
{
    return QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %1) "
                          "INSERT INTO a_pagar (nro_documento, valor_documento, \"Descrição\") "
                          "SELECT i, '10,00', 'Lançamento de teste número ' || i || printf('%-*s', %2, '') FROM k")
        .arg(rows)
        .arg(width);
}

constexpr int pageSize = 4096;

// after with garbage over one of its table's leaves that the change from
// before did not touch, away from the ends: what a journal brings back
// from it is not sound, and a row added at the end does not reach it.
QByteArray damagedLeaf(const QByteArray &before, const QByteArray &after)
{
    QByteArray damaged = after;
    for (qsizetype at = (after.size() / pageSize / 2) * pageSize; at > pageSize; at -= pageSize) {
        if (before.mid(at, pageSize) == after.mid(at, pageSize) && after.at(at) == char(0x0d)) {
            damaged.replace(at, pageSize, QByteArray(pageSize, char(0x5a)));
            break;
        }
    }
    return damaged;
}

// Which of a journal's segments (0: the first) holds page 1; -1: none.
int segmentOfFirstPage(const QByteArray &journal)
{
    const auto be32 = [&](qsizetype at) {
        return (quint32(uchar(journal[at])) << 24) | (quint32(uchar(journal[at + 1])) << 16)
               | (quint32(uchar(journal[at + 2])) << 8) | quint32(uchar(journal[at + 3]));
    };
    const qsizetype sector = be32(20), record = be32(24) + 8;
    int segment = 0;
    for (qsizetype header = 0; header + sector <= journal.size() && journal.mid(header, 8) == journal.left(8); ++segment) {
        qsizetype at = header + sector;
        for (quint32 n = be32(header + 8); n > 0 && at + record <= journal.size(); --n, at += record)
            if (be32(at) == 1)
                return segment;
        header = (at + sector - 1) / sector * sector;
    }
    return -1;
}

// A start on folder: whether it opened, and what it said last, with any
// English in it.
struct Start {
    bool opened = false;
    int messages = 0;
    QString text;
    Icon icon = Icon::None;
    QString english;
};

Start startOn(Store &store, const QString &folder)
{
    ScriptedMessages messages;
    Start start;
    start.opened = app::openLedger(store, messages, folder);
    start.messages = messages.count();
    if (start.messages > 0) {
        start.text = messages.last().text;
        start.icon = messages.last().icon;
        start.english = foreignText(start.text);
    }
    return start;
}

// The program's helper started on the file, up to its first line.
QByteArray startHelper(QProcess &helper, const QString &program, const QStringList &arguments)
{
    helper.start(QStringLiteral(QUITAREL_HELPERS_DIR "/") + program, arguments);
    QByteArray said;
    while (!said.contains('\n') && helper.waitForReadyRead(60000))
        said += helper.readAllStandardOutput();
    return said.trimmed();
}

// A ledger before and after a change to its first rows, larger than what
// the program checks page by page as it opens (8 MB), so that a result
// that is not sound is found by the recovery's own check.
const QList<QByteArray> &largeVersions()
{
    static const QList<QByteArray> v = fileVersions(
        {statementsTable, fill(40000, 200), QStringLiteral("UPDATE a_pagar SET valor_documento = '99,99' WHERE \"ID\" <= 300")});
    return v;
}

// A row stored by another copy, through SQLite alone; SQLite's result.
int insertFromAnotherCopy(const QString &path, int busyWaitMs)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, busyWaitMs);
    const int rc = sqlite3_exec(db, "INSERT INTO a_pagar (nro_documento) VALUES ('outra cópia')", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

const QString change = QStringLiteral("UPDATE a_pagar SET valor_documento = '99,99' WHERE \"ID\" % 7 = 3");

QString valueOf(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    QString out = QStringLiteral("<none>");
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

} // namespace

void TestFileChecks::leftoverJournal_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<QByteArray>("earlierCopy");   // already in the folder
    QTest::addColumn<QString>("refusal");          // empty: opens

    // v0 → v1 is one change; a kill after it reached the file leaves v1 and
    // the journal of v0's pages.
    const QList<QByteArray> v = fileVersions({statementsTable, fill(400), change, change + QStringLiteral(" OR 1")});
    const QByteArray v0 = v[1], v1 = v[2], v2 = v[3];
    const QByteArray journal = hotJournal(v0, v1);
    QTest::newRow("journal of this file") << v1 << journal << QByteArray() << QString();
    QTest::newRow("journal of this file, an earlier copy aside")
        << v1 << journal << QByteArray("a copy from last year") << QString();
    // Its header's page size overwritten as well: SQLite plays the journal
    // back before it reads the header, and the first page comes back whole.
    QByteArray header = v1;
    header[16] = char(0x7f);
    header[17] = char(0x01);
    QTest::newRow("journal of this file, the header damaged") << header << journal << QByteArray() << QString();
    // The backup v0 restored over the file after a kill in v1 → v2.
    QTest::newRow("journal of another version") << v0 << hotJournal(v1, v2) << QByteArray()
                                                << QStringLiteral("outra versão");

    // A page the journal does not hold was damaged too: what comes back is
    // not sound.
    QByteArray damaged = v1;
    for (qsizetype at = v1.size() - pageSize; at > pageSize; at -= pageSize) {
        if (v0.mid(at, pageSize) == v1.mid(at, pageSize)) {
            damaged.replace(at, pageSize, QByteArray(pageSize, char(0x5a)));
            break;
        }
    }
    QVERIFY(damaged != v1);
    QTest::newRow("journal of this file, another page damaged")
        << damaged << journal << QByteArray() << QStringLiteral("danificado");

    const QList<QByteArray> w = fileVersions(
        {QString(statementsTable).replace(QStringLiteral("\"nro_documento\" TEXT"), QStringLiteral("\"nro_documento\" INTEGER")),
         fill(400), change});
    QTest::newRow("journal of this file, a column not text")
        << w[2] << hotJournal(w[1], w[2]) << QByteArray() << QStringLiteral("nro_documento");
}

void TestFileChecks::leftoverJournal()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, journal);
    QFETCH(QByteArray, earlierCopy);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QDir folder(dir.path());
    QVERIFY(writeFile(folder.filePath(fileName), file));
    QVERIFY(writeFile(folder.filePath(journalName), journal));
    if (!earlierCopy.isEmpty())
        QVERIFY(writeFile(folder.filePath(QStringLiteral("DADOS-antes-da-recuperacao.mdb")), earlierCopy));
    const QStringList before = folderEntries(dir.path());

    Store store;
    const Start start = startOn(store, dir.path());
    QCOMPARE(start.messages, 1);
    QVERIFY2(start.english.isEmpty(), qPrintable(start.text));
    const QString &text = start.text;

    if (!refusal.isEmpty()) {
        QVERIFY(!start.opened);
        QCOMPARE(start.icon, Icon::Critical);
        QVERIFY2(text.contains(refusal), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("foi desfeita")), qPrintable(text));
        // Exactly as it was, the journal included, and nothing left aside.
        QCOMPARE(readAll(folder.filePath(fileName)), file);
        QCOMPARE(readAll(folder.filePath(journalName)), journal);
        QCOMPARE(folderEntries(dir.path()), before);
        return;
    }
    QVERIFY(start.opened);
    QCOMPARE(start.icon, Icon::Information);
    QVERIFY2(text.contains(QStringLiteral("foi desfeita")), qPrintable(text));
    // Sound: the copy of the file as it was is no longer needed, and goes;
    // an earlier copy that is not this recovery's stays.
    QVERIFY2(!text.contains(QStringLiteral("cópia")), qPrintable(text));
    QVERIFY(!QFile::exists(folder.filePath(journalName)));
    QStringList expected = before;
    expected.removeOne(journalName);
    QCOMPARE(folderEntries(dir.path()), expected);
    if (!earlierCopy.isEmpty())
        QCOMPARE(readAll(folder.filePath(QStringLiteral("DADOS-antes-da-recuperacao.mdb"))), earlierCopy);
    // The change was undone: every amount as it was before it.
    store.close();
    QCOMPARE(valueOf(folder.filePath(fileName), QStringLiteral("SELECT count(*) FROM a_pagar WHERE valor_documento <> '10,00'")),
             QStringLiteral("0"));
    QCOMPARE(valueOf(folder.filePath(fileName), QStringLiteral("SELECT count(*) FROM a_pagar")), QStringLiteral("400"));
    QCOMPARE(valueOf(folder.filePath(fileName), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

// The journal SQLite itself leaves when a writer is killed in the middle of
// storing: played back, the ledger sound, and nothing left beside it.
void TestFileChecks::journalOfAKilledWriter()
{
    TempLedger ledger;
    ledger.fill(300);
    const QString journal = ledger.path() + QStringLiteral("-journal");
    // SQLite writes the journal's first bytes only once its pages are on the
    // disk: until then it is not played back, and is no leftover.
    const auto hot = [&] {
        const QByteArray b = readAll(journal);
        return QFile::exists(journal) && !b.isEmpty() && b.at(0) != 0;
    };
    QRandomGenerator random(12);
    for (int tries = 0; tries < 300 && !hot(); ++tries) {
        QProcess writer;
        writer.start(QStringLiteral(QUITAREL_HELPERS_DIR "/ledger_writer"),
                     {QStringLiteral("loop"), ledger.path(), QString::number(1000 + tries * 1000)});
        QVERIFY(writer.waitForStarted());
        QVERIFY(writer.waitForReadyRead(10000));
        writer.waitForFinished(5 + int(random.bounded(30)));
        writer.kill();
        QVERIFY(writer.waitForFinished(5000));
        if (!hot())
            QFile::remove(journal);
    }
    if (!hot())
        QSKIP("no kill left a journal to play back");
    QStringList after = folderEntries(ledger.folder());
    after.removeOne(journalName);

    ScriptedMessages messages;
    Store store;
    QVERIFY(app::openLedger(store, messages, ledger.folder()));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.last().icon, Icon::Information);
    const QString text = messages.last().text;
    QVERIFY2(text.contains(QStringLiteral("foi desfeita")) && !text.contains(QStringLiteral("cópia")), qPrintable(text));
    // The recovery was sound: no copy of the ledger is left behind for it.
    QCOMPARE(folderEntries(ledger.folder()), after);
    store.close();
    QCOMPARE(valueOf(ledger.path(), QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    QVERIFY(ledger.count() >= 300);
}

// Another copy that stores a row while a recovery checks a result that
// turns out not sound: kept out until the file is put back, then stored,
// and the putting back did not undo it.
void TestFileChecks::recoveryKeepsOtherCopiesOut()
{
    const QList<QByteArray> &v = largeVersions();
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(fileName);
    const QByteArray file = damagedLeaf(v[1], v[2]);
    QVERIFY(file != v[2]);
    QVERIFY(writeFile(path, file));
    QVERIFY(writeFile(path + QStringLiteral("-journal"), hotJournal(v[1], v[2])));

    QProcess recovery;
    const auto stopIt = qScopeGuard([&] {
        recovery.kill();
        recovery.waitForFinished();
    });
    QCOMPARE(startHelper(recovery, QStringLiteral("slow_open"), {path, QStringLiteral("check:0")}), QByteArray("stopped"));
    const qint64 pid = recovery.processId();
    // In the middle of its check: who holds the lock a writer holds.
    struct flock held {};
    held.l_type = F_WRLCK;
    held.l_whence = SEEK_SET;
    held.l_start = 0x40000001;
    held.l_len = 1;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    QCOMPARE(::fcntl(fd, F_GETLK, &held), 0);
    ::close(fd);
    const int during = insertFromAnotherCopy(path, 0);
    ::kill(pid_t(pid), SIGUSR1);
    QVERIFY(recovery.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(recovery.readAllStandardOutput());
    QVERIFY2(said.contains(QStringLiteral("devolvidos exatamente como estavam")), qPrintable(said));
    if (during != SQLITE_OK)
        QCOMPARE(insertFromAnotherCopy(path, 5000), SQLITE_OK);
    // By its ID: a scan of the table would reach the damaged page.
    QCOMPARE(valueOf(path, QStringLiteral("SELECT nro_documento FROM a_pagar ORDER BY \"ID\" DESC LIMIT 1")),
             QStringLiteral("outra cópia"));
    QCOMPARE(during, SQLITE_BUSY);
    QVERIFY(held.l_type != F_UNLCK);
    QCOMPARE(qint64(held.l_pid), pid);
}

void TestFileChecks::recoveryStopped_data()
{
    QTest::addColumn<QString>("stop");   // where the program is killed
    QTest::addColumn<bool>("sound");     // what playing the journal back gives
    QTest::newRow("while the copy is made") << QStringLiteral("copy:500") << true;
    QTest::newRow("while a sound result is checked") << QStringLiteral("check:0") << true;
    QTest::newRow("while an unsound result is checked") << QStringLiteral("check:0") << false;
    QTest::newRow("while the file is put back") << QStringLiteral("restore:500") << false;
}

// The program killed in the middle of a recovery: the next start goes on
// from where it was, and ends as an uninterrupted one would, with no copy
// or half-made file left.
void TestFileChecks::recoveryStopped()
{
    QFETCH(QString, stop);
    QFETCH(bool, sound);
    const QList<QByteArray> &v = largeVersions();
    const QByteArray file = sound ? v[2] : damagedLeaf(v[1], v[2]), journal = hotJournal(v[1], v[2]);
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const QString path = folder.filePath(fileName);
    QVERIFY(writeFile(path, file));
    QVERIFY(writeFile(folder.filePath(journalName), journal));
    const QStringList before = folderEntries(dir.path());

    QProcess recovery;
    const QByteArray first = startHelper(recovery, QStringLiteral("slow_open"), {path, stop});
    ::kill(pid_t(recovery.processId()), SIGKILL);
    QVERIFY(recovery.waitForFinished());
    QCOMPARE(first, QByteArray("stopped"));
    if (stop.startsWith(QLatin1String("copy"))) {
        // Never a part of a copy under the name a person reads.
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("DADOS-antes-da-recuperacao.mdb"))));
        QVERIFY(folderEntries(dir.path()).filter(QStringLiteral(".tmp")).size() > 0);
        QCOMPARE(readAll(path), file);
    }

    Store store;
    const Start start = startOn(store, dir.path());
    QCOMPARE(start.messages, 1);
    QVERIFY2(start.english.isEmpty(), qPrintable(start.text));
    const QString &text = start.text;
    if (!sound) {
        QVERIFY(!start.opened);
        QVERIFY2(text.contains(QStringLiteral("devolvidos exatamente como estavam")), qPrintable(text));
        QCOMPARE(readAll(path), file);
        QCOMPARE(readAll(folder.filePath(journalName)), journal);
        QCOMPARE(folderEntries(dir.path()), before);
        return;
    }
    QVERIFY(start.opened);
    QVERIFY2(text.contains(QStringLiteral("foi desfeita")) && !text.contains(QStringLiteral("cópia")), qPrintable(text));
    store.close();
    QStringList expected = before;
    expected.removeOne(journalName);
    QCOMPARE(folderEntries(dir.path()), expected);
    QCOMPARE(valueOf(path, QStringLiteral("SELECT count(*) FROM a_pagar WHERE valor_documento <> '10,00'")),
             QStringLiteral("0"));
    QCOMPARE(valueOf(path, QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
}

void TestFileChecks::outsideJournal_data()
{
    QTest::addColumn<QString>("change");   // by an outside tool, killed before its commit
    QTest::addColumn<bool>("restored");    // the ledger put back from a copy of before
    QTest::addColumn<bool>("opens");
    // Same length: no page is added or freed, and the first page is not
    // changed before the commit. Rows deleted half-way free pages, which
    // changes it, and what is changed after them syncs it into a later
    // segment of the journal.
    const QString update = QStringLiteral("UPDATE a_pagar SET valor_documento = '99,99'");
    const QString thenDelete = update + QStringLiteral(" WHERE \"ID\" <= 1500; DELETE FROM a_pagar WHERE \"ID\" > 2900; ")
                               + update + QStringLiteral(" WHERE \"ID\" > 1500");
    QTest::newRow("page 1 in a later segment, beside its own file") << thenDelete << false << true;
    QTest::newRow("page 1 in a later segment, beside a restored copy") << thenDelete << true << false;
    QTest::newRow("no page 1, beside a restored copy") << update << true << false;
    QTest::newRow("no page 1, beside its own file") << update << false << false;
}

// The journal a large change by an outside SQLite tool leaves when it is
// killed: played back only when it is shown to be the file's own last
// change, never into a copy of the ledger restored over it.
void TestFileChecks::outsideJournal()
{
    QFETCH(QString, change);
    QFETCH(bool, restored);
    QFETCH(bool, opens);
    TempLedger ledger;
    ledger.exec(fill(2988, 100));
    const QByteArray copy = ledger.bytes();
    ledger.exec(fill(12, 100));
    const QList<QVariantList> rows = ledger.rows();
    QProcess spill;
    spill.start(QStringLiteral(QUITAREL_HELPERS_DIR "/ledger_writer"), {QStringLiteral("spill"), ledger.path(), change});
    QVERIFY(spill.waitForFinished(60000));
    QCOMPARE(spill.exitStatus(), QProcess::CrashExit);
    const QString journalPath = ledger.path() + QStringLiteral("-journal");
    const QByteArray journal = readAll(journalPath);
    QVERIFY(journal.size() > 512 && journal.at(0) != 0);
    QCOMPARE(segmentOfFirstPage(journal) > 0, change.contains(QLatin1String("DELETE")));
    if (!change.contains(QLatin1String("DELETE")))
        QCOMPARE(segmentOfFirstPage(journal), -1);
    if (restored)
        QVERIFY(writeFile(ledger.path(), copy));
    const QByteArray file = ledger.bytes();
    const QStringList before = folderEntries(ledger.folder());

    Store store;
    const Start start = startOn(store, ledger.folder());
    QCOMPARE(start.messages, 1);
    QVERIFY2(start.english.isEmpty(), qPrintable(start.text));
    const QString &text = start.text;
    QCOMPARE(start.opened, opens);
    if (!opens) {
        QCOMPARE(start.icon, Icon::Critical);
        QVERIFY2(text.contains(QStringLiteral("mova o diário")) && !text.contains(QStringLiteral("foi desfeita")),
                 qPrintable(text));
        QCOMPARE(ledger.bytes(), file);
        QCOMPARE(readAll(journalPath), journal);
        QCOMPARE(folderEntries(ledger.folder()), before);
        return;
    }
    QVERIFY2(text.contains(QStringLiteral("foi desfeita")), qPrintable(text));
    store.close();
    QCOMPARE(ledger.rows(), rows);
}

void TestFileChecks::links_data()
{
    QTest::addColumn<QString>("target");   // relative to the folder
    QTest::addColumn<QString>("reason");
    QTest::newRow("dangling link") << QStringLiteral("contas/DADOS.mdb") << QStringLiteral("que não existe");
    QTest::newRow("link to itself") << fileName << QStringLiteral("a si mesmo");
    QTest::newRow("two links to each other") << QStringLiteral("outro.mdb") << QStringLiteral("a si mesmo");
}

void TestFileChecks::links()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QDir folder(dir.path());
    QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder.filePath(fileName)).constData()), 0);
    if (target == QLatin1String("outro.mdb"))
        QCOMPARE(::symlink("DADOS.mdb", QFile::encodeName(folder.filePath(target)).constData()), 0);
    const QStringList before = folderEntries(dir.path());

    ScriptedMessages messages;
    messages.fallback = Answer::Yes;   // were it offered, a new file would be made
    Store store;
    QVERIFY(!app::openLedger(store, messages, dir.path()));
    QCOMPARE(messages.count(), 1);
    const QString text = messages.last().text;
    QCOMPARE(messages.last().icon, Icon::Critical);
    QVERIFY2(text.contains(QStringLiteral("atalho")) && text.contains(reason), qPrintable(text));
    QVERIFY2(foreignText(text).isEmpty(), qPrintable(text));
    QCOMPARE(folderEntries(dir.path()), before);
    QCOMPARE(QFile::symLinkTarget(folder.filePath(fileName)), folder.absoluteFilePath(target));
}

void TestFileChecks::folderNameNotUtf8_data()
{
    QTest::addColumn<QString>("fixture");   // empty: a ledger of the program's own
    QTest::addColumn<int>("messages");
    QTest::newRow("a ledger") << QString() << 0;
    QTest::newRow("an old Access file, converted") << QStringLiteral("texto-jet4.mdb") << 2;
}

// A folder name in Latin-1, as copied from an old Windows disk: the ledger
// in it opens, takes a new entry, and is the file in that very folder.
void TestFileChecks::folderNameNotUtf8()
{
    QFETCH(QString, fixture);
    QFETCH(int, messages);
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path()) + "/Finan\xe7" "as";
    QCOMPARE(::mkdir(folder.constData(), 0755), 0);
    const QByteArray file = folder + "/DADOS.mdb";
    QByteArray original;
    if (fixture.isEmpty()) {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(file.constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, ledger::sqlite::dialect().createTable().toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    } else {
        original = readAll(QStringLiteral(QUITAREL_FIXTURES "/legacy-access/") + fixture);
        FILE *f = std::fopen(file.constData(), "wb");
        QVERIFY(f && std::fwrite(original.constData(), 1, size_t(original.size()), f) == size_t(original.size()));
        std::fclose(f);
    }
    char previous[PATH_MAX];
    QVERIFY(::getcwd(previous, sizeof previous));
    QCOMPARE(::chdir(folder.constData()), 0);
    ScriptedMessages shown;
    shown.fallback = Answer::Yes;
    bool opened = false;
    int rows = -1;
    Status added = Status::refused(Refusal::Kind::Refused);   // not run
    QByteArray kept;
    {
        Store store;
        opened = app::openLedger(store, shown, QStringLiteral("."));
        if (opened) {
            DataControl data(store, brazilianDates());
            (void)data.Refresh();
            rows = data.rowCount();
            added = data.appendRow({{Column::NroDocumento, QStringLiteral("007")}});
        }
        kept = readAll(QStringLiteral("DADOS-access.mdb"));
    }
    // A grid row the file refused at the session's end is kept beside it.
    recovery::Row refused;
    refused.values.insert(Column::Descricao, QStringLiteral("linha guardada"));
    const bool saved = recovery::save(QStringLiteral("./DADOS.mdb"), refused).ok();
    const auto back = recovery::load(recovery::pathFor(QStringLiteral("./DADOS.mdb")));
    QCOMPARE(::chdir(previous), 0);
    QVERIFY(saved && back && back->values.value(Column::Descricao) == QStringLiteral("linha guardada"));
    QVERIFY2(opened, shown.count() ? qPrintable(shown.last().text) : "not opened");
    QCOMPARE(shown.count(), messages);
    QVERIFY2(added.ok(), qPrintable(added.reason()));
    if (!fixture.isEmpty()) {
        QCOMPARE(rows, 33);
        QCOMPARE(kept, original);
    }
    // Read through the native name itself.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "SELECT nro_documento FROM a_pagar ORDER BY \"ID\" DESC LIMIT 1", -1, &st, nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_step(st), SQLITE_ROW);
    QCOMPARE(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))), QStringLiteral("007"));
    sqlite3_finalize(st);
    sqlite3_close(db);
    for (const char *name : {"/DADOS.mdb", "/DADOS-access.mdb", "/DADOS-linha-nao-gravada.json"})
        ::unlink((folder + name).constData());
    QCOMPARE(::rmdir(folder.constData()), 0);
}

void TestFileChecks::idExhausted()
{
    TempLedger ledger;
    ledger.exec(QStringLiteral("INSERT INTO a_pagar (\"ID\", nro_documento) VALUES (9223372036854775807, 'último')"));
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl data(store, brazilianDates());
    QVERIFY(data.Refresh().ok());
    const Status s = data.appendRow({{Column::NroDocumento, QStringLiteral("mais um")}});
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("o arquivo chegou ao maior número de ID possível")), qPrintable(s.reason()));
    QVERIFY2(!s.reason().contains(QStringLiteral("disco")), qPrintable(s.reason()));
    QCOMPARE(ledger.count(), 1);
}

void TestFileChecks::conversionLeftoversRemoved_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");   // file, folder, link
    QTest::addColumn<bool>("removed");
    QTest::newRow("the new file") << "DADOS-convertendo-a1B2c3.tmp" << "file" << true;
    QTest::newRow("its journal") << "DADOS-convertendo-a1B2c3.tmp-journal" << "file" << true;
    QTest::newRow("its wal") << "DADOS-convertendo-Zz9xY0.tmp-wal" << "file" << true;
    QTest::newRow("five letters") << "DADOS-convertendo-a1B2c.tmp" << "file" << false;
    QTest::newRow("another ending") << "DADOS-convertendo-a1B2c3.tmp.bak" << "file" << false;
    QTest::newRow("another stem") << "contas-convertendo-a1B2c3.tmp" << "file" << false;
    QTest::newRow("the kept original") << "DADOS-access.mdb" << "file" << false;
    QTest::newRow("a folder of that name") << "DADOS-convertendo-pasta1.tmp" << "folder" << false;
    QTest::newRow("a link of that name") << "DADOS-convertendo-link01.tmp" << "link" << false;
}

void TestFileChecks::conversionLeftoversRemoved()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);
    TempLedger ledger;
    const QDir folder(ledger.folder());
    const QString path = folder.filePath(name);
    const QByteArray bytes("somebody's bytes");
    QVERIFY(writeFile(folder.filePath(QStringLiteral("guardado.txt")), bytes));
    if (kind == QLatin1String("file"))
        QVERIFY(writeFile(path, bytes));
    else if (kind == QLatin1String("folder"))
        QVERIFY(folder.mkdir(name));
    else
        QVERIFY(QFile::link(QStringLiteral("guardado.txt"), path));

    ScriptedMessages messages;
    Store store;
    QVERIFY(app::openLedger(store, messages, ledger.folder()));
    QCOMPARE(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), !removed);
    QCOMPARE(readAll(folder.filePath(QStringLiteral("guardado.txt"))), bytes);
    if (!removed && kind == QLatin1String("file"))
        QCOMPARE(readAll(path), bytes);
}

// Each file refused at start-up: one box, critical, in Portuguese, naming
// its own cause, and the file as it was.
void TestFileChecks::everyRefusalInPortuguese_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    for (const BadFile &f : badFiles())
        QTest::newRow(qPrintable(f.name)) << f.bytes << f.reason;
}

void TestFileChecks::everyRefusalInPortuguese()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(fileName);
    QVERIFY(writeFile(path, bytes));
    ScriptedMessages messages;
    Store store;
    QVERIFY(!app::openLedger(store, messages, dir.path()));
    QCOMPARE(messages.count(), 1);
    const QString text = messages.last().text;
    QCOMPARE(messages.last().icon, Icon::Critical);
    QVERIFY2(text.contains(reason), qPrintable(text));
    QVERIFY2(foreignText(text).isEmpty(), qPrintable(QStringLiteral("«%1» in: %2").arg(foreignText(text), text)));
    QCOMPARE(readAll(path), bytes);
    QCOMPARE(folderEntries(dir.path()), QStringList{fileName});
}

// Whatever SQLite or the system answers, the user reads Portuguese.
void TestFileChecks::reasonsInPortuguese_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("engine");
    for (int code = 1; code <= 28; ++code)
        QTest::newRow(qPrintable(QStringLiteral("SQLite %1").arg(code))) << code << true;
    for (const int code : {SQLITE_CONSTRAINT_NOTNULL, SQLITE_CONSTRAINT_UNIQUE, SQLITE_CONSTRAINT_CHECK,
                           SQLITE_CONSTRAINT_TRIGGER, SQLITE_CONSTRAINT_FOREIGNKEY, SQLITE_IOERR_WRITE})
        QTest::newRow(qPrintable(QStringLiteral("SQLite %1").arg(code))) << code << true;
    for (int err = 1; err < 134; ++err)
        QTest::newRow(qPrintable(QStringLiteral("errno %1").arg(err))) << err << false;
}

void TestFileChecks::reasonsInPortuguese()
{
    QFETCH(int, code);
    QFETCH(bool, engine);
    QString text;
    if (engine) {
        TempLedger ledger;
        const Refusal refused = sqlite::refusal(code, file_checks::shown(ledger.path()));
        text = reasonText(refused) + u' ' + enginePhrase(refused);
    } else {
        text = systemReason(code);
    }
    QVERIFY2(!text.isEmpty(), "no reason");
    QVERIFY2(foreignText(text).isEmpty(), qPrintable(QStringLiteral("«%1» in: %2").arg(foreignText(text), text)));
}

QTEST_MAIN(TestFileChecks)
#include "tst_file_checks.moc"
