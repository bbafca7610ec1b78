/*
 * Tests the conversion of old Access ledgers to SQLite, from reading single values to the
 * questions asked at start. A typical test copies a fixture into a temporary folder, takes its
 * checksum, runs Import::convert or app::openLedger, and then compares the stored rows with the
 * fixture's .tsv, the original's bytes with the checksum, and the names in the folder with an
 * exact list. Damage is made by patching bytes of the copy, and system errors by a Fault function
 * handed to convert. Where a second copy of the program is needed, the access_convert helper is
 * started and steered by lines of text.
 */
#include "app/startup.h"
#include "ledger/access/conversion.h"
#include "ledger/access/reader.h"
#include "ledger/date_rule.h"
#include "ledger/entry.h"
#include "ledger/reasons.h"
#include "ledger/record_source.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/store.h"
#include "support/scripted_messages.h"
#include "support/temp_ledger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>

#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ledger;
using Import = AccessImport;

namespace {

// Marks no value, both in the .tsv files and in the cell lists compared here. Stored texts get a
// leading "=", so a stored text that itself reads \N becomes "=\N" and cannot pass for no value.
const QString Null = QStringLiteral("\\N");

QString fixture(const QString &name)
{
    // QUITAREL_FIXTURES has to be a string literal set by the build, because the compiler joins it
    // to the text that follows.
    return QStringLiteral(QUITAREL_FIXTURES "/legacy-access/") + name;
}

QByteArray checksum(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, which differs from the checksum of an
    // empty file: that one still has 64 hex digits.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// A folder holding a copy of a fixture as DADOS.mdb.
struct Folder {
    // Deletes the folder with its contents when the Folder goes out of scope, so stores and
    // connections on the file should be declared after it and thus close first.
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    QString file(const QString &name = QStringLiteral("DADOS.mdb")) const
    {
        return QDir(dir.path()).absoluteFilePath(name);
    }
    QString put(const QString &fixtureName)
    {
        const QString target = file();
        // QFile::copy does not overwrite, so a ledger put here earlier has to go first.
        QFile::remove(target);
        if (!QFile::copy(fixture(fixtureName), target))
            qFatal("cannot copy %s", qPrintable(fixtureName));
        // The copy takes over the fixture's permissions. Setting them here lets the tests patch
        // the copy even when the fixtures are kept read-only, and gives convertsFixture known
        // permissions to compare.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        return target;
    }
};

// The .tsv rows as cells: "\N" for no value, "=" and the text otherwise.
// Values are read as the old program showed them: the empty text in a date
// column is no value, and a Currency text "1234.5600" reads "1234,56".
QList<QStringList> expectedRows(const QString &fixtureName)
{
    QFile f(fixture(QString(fixtureName).replace(QStringLiteral(".mdb"), QStringLiteral(".tsv"))));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no tsv for %s", qPrintable(fixtureName));
    // Only the fixtures whose names start with "tipos" hold the amount as Currency. In the others
    // it is text and must come through unchanged, trailing zeros included.
    const bool typed = fixtureName.startsWith(QStringLiteral("tipos"));
    QList<QStringList> rows;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int l = 1; l < lines.size(); ++l) {
        const QStringList raw = lines[l].split(QLatin1Char('\t'));
        QStringList cells{raw[0]};
        for (int c = 1; c < ColumnCount; ++c) {
            QString v = raw[c];
            if (v == Null || (v.isEmpty() && isDateColumn(columnAt(c)))) {
                cells << Null;
                continue;
            }
            if (typed && columnAt(c) == Column::ValorDocumento) {
                // "1234.5600" turns into "1234,5600" and then "1234,56"; "10.0000" turns into
                // "10,0000", "10," and then "10". The loop relies on the decimals being written
                // out: a bare "100" would lose its zeros.
                v.replace(QLatin1Char('.'), QLatin1Char(','));
                while (v.endsWith(QLatin1Char('0')))
                    v.chop(1);
                if (v.endsWith(QLatin1Char(',')))
                    v.chop(1);
            }
            cells << QLatin1Char('=') + v;
        }
        rows << cells;
    }
    return rows;
}

// The raw .tsv cells, for working out which rows a filter must list.
QList<QStringList> tsvRows(const QString &fixtureName)
{
    // Leaves the cells as written, with no "=" in front and no change to dates or amounts, so that
    // the filter test can work out its expected IDs without the conversion's help.
    QFile f(fixture(QString(fixtureName).replace(QStringLiteral(".mdb"), QStringLiteral(".tsv"))));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("no tsv for %s", qPrintable(fixtureName));
    QList<QStringList> rows;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int l = 1; l < lines.size(); ++l)
        rows << lines[l].split(QLatin1Char('\t'));
    return rows;
}

// Opens an existing file only and sets no waiting time for locks. Unlike the struct of the same
// name in temp_ledger.cpp, its exec reports a failure to the caller, who checks it with QVERIFY;
// both sit in unnamed namespaces, so the names do not clash.
struct Db {
    sqlite3 *h = nullptr;
    explicit Db(const QString &path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
    }
    ~Db() { sqlite3_close(h); }
    bool exec(const char *sql) const { return sqlite3_exec(h, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

// The stored rows as cells, by ID, read through SQLite itself.
QList<QStringList> storedRows(const QString &path)
{
    Db db(path);
    sqlite3_stmt *st = nullptr;
    // The columns are listed in the order of ledger::Column, with ID first. The loop below and
    // expectedRows both count on that order, as cells are compared by position.
    if (sqlite3_prepare_v2(db.h,
                           "SELECT ID, nro_documento, data_vencimento, valor_documento, cod_fornecedor, "
                           "tipo_documento, \"Descrição\", \"data_lançamento\", data_pagamento FROM a_pagar ORDER BY ID",
                           -1, &st, nullptr)
        != SQLITE_OK)
        return {};
    QList<QStringList> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        QStringList cells{QString::number(sqlite3_column_int64(st, 0))};
        for (int c = 1; c < ColumnCount; ++c) {
            // The type is asked before the text, since NULL and the empty text must give different
            // cells: \N for the first, a lone "=" for the second.
            if (sqlite3_column_type(st, c) == SQLITE_NULL)
                cells << Null;
            else
                cells << QLatin1Char('=')
                        + QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, c)),
                                            sqlite3_column_bytes(st, c));
        }
        rows << cells;
    }
    sqlite3_finalize(st);
    return rows;
}

// Replaces the one occurrence of from; a fixture variant made in place.
bool patchOnce(const QString &path, const QByteArray &from, const QByteArray &to)
{
    QFile f(path);
    // The lengths must agree because an Access file refers to its contents by offset: a longer or
    // shorter name would shift what follows it and damage more than the test means to.
    if (from.size() != to.size() || !f.open(QIODevice::ReadWrite))
        return false;
    QByteArray data = f.readAll();
    // A text found twice is refused as well as one not found, since the patch could then land in
    // the wrong place. The caller sees false and the test stops before converting.
    const qsizetype at = data.indexOf(from);
    if (at < 0 || data.indexOf(from, at + 1) >= 0)
        return false;
    data.replace(at, to.size(), to);
    // readAll left the position at the end, so without going back the patched bytes would be
    // appended to the file.
    f.seek(0);
    return f.write(data) == data.size();
}

bool truncateTo(const QString &path, qint64 size) { return QFile(path).resize(size); }

bool overwrite(const QString &path, qint64 offset, const QByteArray &bytes)
{
    // ReadWrite makes the file when there is none, and writing at its end makes it longer. Tests
    // use the first to build a file from nothing and the second to add bytes past the last page.
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.seek(offset) && f.write(bytes) == bytes.size();
}

quint32 readLe(const QString &path, qint64 offset, int size)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return 0;
    const QByteArray b = f.read(size);
    // Builds the number from the last byte down to the first, as Jet stores the low byte first: D2
    // 04 00 00 gives 0x04D2, which is 1234. At most four bytes fit, and a file that cannot be read
    // gives 0.
    quint32 v = 0;
    for (int i = int(b.size()) - 1; i >= 0; --i)
        v = (v << 8) | uchar(b[i]);
    return v;
}

// Jet 4 layout: a table definition page lists its real indexes (12 bytes
// each) from byte 63, then one 25-byte entry per column, its type first.
qint64 jet4ColumnEntry(const QString &path, int tdefPage, int column)
{
    const qint64 page = qint64(tdefPage) * 4096;
    // With one real index, for example, the entry of column 4 starts 63 + 12 + 100 = 175 bytes
    // into the page. Columns count from 0, with ID as column 0 in these fixtures.
    return page + 63 + 12 * readLe(path, page + 51, 4) + 25 * column;
}

// Where row r of a Jet 4 data page starts (its first two bytes count the
// columns, the fixed columns follow).
qint64 jet4RowStart(const QString &path, int dataPage, int row)
{
    const qint64 page = qint64(dataPage) * 4096;
    // Row offsets stand in a table from byte 14, two bytes each, so row 1 has its offset at byte
    // 16. The mask keeps the 13 bits of the offset and drops the flags above them.
    return page + (readLe(path, page + 14 + 2 * row, 2) & 0x1FFF);
}

// Where the pointer of a moved row that stands in slot of a data page
// lies in the file: its row (one byte) and page (three bytes).
qint64 movedPointer(const QString &path, int pageSize, int dataPage, int slot)
{
    const qint64 page = qint64(dataPage) * pageSize;
    // A Jet 4 page keeps its row count at byte 12 and a Jet 3 page at byte 8, with the row offsets
    // right after it. Slot 3 therefore has its offset at byte 20 in Jet 4 and at byte 16 in Jet 3.
    const int rowCountOffset = pageSize == 4096 ? 12 : 8;
    const quint32 offset = readLe(path, page + rowCountOffset + 2 + 2 * slot, 2);
    // Bit 0x4000 marks a slot that holds a pointer and bit 0x8000 a deleted row. Only the first
    // may be set; a plain or deleted row here means the test names the wrong slot, and patching it
    // would damage something else.
    if ((offset & 0xC000) != 0x4000)
        qFatal("slot %d of page %d is not a pointer", slot, dataPage);
    return page + (offset & 0x1FFF);
}

// Makes the pointer in slot of a data page name row of page.
bool pointTo(const QString &path, int pageSize, int dataPage, int slot, quint32 page, int row)
{
    // The page takes the upper three bytes and the row the lowest: page 49, row 7 gives 0x3107,
    // stored as 07 31 00 00. The row must stay below 256, or it would spill into the page number.
    const quint32 v = (page << 8) | quint32(row);
    const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return overwrite(path, movedPointer(path, pageSize, dataPage, slot), QByteArray(bytes, 4));
}

QByteArray utf16(const char *s)
{
    const QString text = QString::fromUtf8(s);
    // Gives the text's bytes in the machine's own order, which is the order Jet 4 uses on
    // little-endian machines. The length is doubled because each UTF-16 unit takes two bytes.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// No reading process is left behind, running or unreaped.
bool noChildLeft()
{
    errno = 0;
    // With no children at all, waitpid fails with ECHILD. A child still running would give 0 and
    // an unreaped one its process ID, so both make this false. WNOHANG keeps the check itself from
    // waiting.
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// texto-jet4 grown into a large old ledger: its data page copied until the
// table has `pages` of them (each copy's IDs moved on by 37), listed by a
// usage map of the kind Jet writes for a table of many pages (type 1: the
// numbers of bitmap pages, here one, appended last).
bool makeLargeJet4(const QString &path, int pages)
{
    // Definition, MapPage and Data are page numbers in the fixture: the table's definition, the
    // page that holds its usage map, and its one data page with Rows rows. IdStep is the fixture's
    // largest ID, so copy 1 takes IDs from 38 to 74 and no two copies share one.
    constexpr int Page = 4096, Definition = 25, MapPage = 26, Data = 27, Rows = 33, IdStep = 37;
    QFile source(fixture(QStringLiteral("texto-jet4.mdb")));
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QByteArray db = source.readAll();
    // Both helpers work on the file held in memory, low byte first: le stores the lowest bytes of
    // v at an offset and get reads them back.
    const auto le = [](QByteArray &b, qint64 at, quint32 v, int size) {
        for (int i = 0; i < size; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    const auto get = [](const QByteArray &b, qint64 at, int size) {
        quint32 v = 0;
        for (int i = size - 1; i >= 0; --i)
            v = (v << 8) | uchar(b[at + i]);
        return v;
    };
    const QByteArray data = db.mid(qint64(Data) * Page, Page);
    // Stops if the fixture's data page no longer holds the expected number of rows, as the total
    // written further down would then be wrong.
    if (get(data, 12, 2) != Rows)
        return false;
    const int firstNew = int(db.size() / Page);
    QByteArray bitmap(Page, '\0');
    bitmap[0] = '\x05';
    bitmap[1] = '\x01';
    // The bits start at byte 4, one for each page of the file: page 27 is bit 3 of byte 7. One
    // bitmap page has room for (4096 - 4) * 8 = 32736 pages, and every data page's number must
    // stay below that.
    const auto list = [&](int page) { bitmap[4 + page / 8] = char(uchar(bitmap[4 + page / 8]) | (1 << (page % 8))); };
    list(Data);
    for (int copy = 1; copy < pages; ++copy) {
        QByteArray p = data;
        for (int r = 0; r < Rows; ++r) {
            // A row starts with its two-byte column count, and the ID is the first fixed column
            // after it, hence the 2.
            const qint64 id = (get(p, 14 + 2 * r, 2) & 0x1FFF) + 2;
            le(p, id, get(p, id, 4) + quint32(IdStep * copy), 4);
        }
        // The copies are appended in order, so copy 1 becomes page firstNew, the first number past
        // the fixture's own pages.
        list(firstNew + copy - 1);
        db += p;
    }
    const int bitmapPage = int(db.size() / Page);
    db += bitmap;
    // The definition's row count must match the rows now present, because the import refuses a
    // table that records another number than it reads.
    le(db, qint64(Definition) * Page + 16, quint32(Rows * pages), 4);
    const qint64 map = qint64(MapPage) * Page + (get(db, qint64(MapPage) * Page + 14, 2) & 0x1FFF);
    // Clears the old map, which is row 0 and runs to the end of its page, before the new one is
    // written over it: a type byte of 1 followed by the number of the bitmap page.
    db.replace(map, Page - (map % Page), QByteArray(Page - (map % Page), '\0'));
    db[map] = '\x01';
    le(db, map + 1, quint32(bitmapPage), 4);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(db) == db.size();
}

// The next line the process prints, waited for as long as it takes it.
QString lineOf(QProcess &process)
{
    while (!process.canReadLine())
        if (!process.waitForReadyRead(60000))
            return {};
    return QString::fromUtf8(process.readLine()).trimmed();
}

// Another copy of the program converting the old file at path, held while
// it writes the new file until it is sent a line.
bool convertingElsewhere(QProcess &copy, const QString &path)
{
    // The helper prints "gravando" when it has reached the writing and then stays there. The
    // caller has to send it a line or kill it; a helper that fails earlier prints something else,
    // or nothing, and gives false.
    copy.start(QStringLiteral(QUITAREL_HELPERS_DIR "/access_convert"), {QStringLiteral("--pause"), path});
    return lineOf(copy) == QStringLiteral("gravando");
}

QList<qint64> listed(DataControl &data, const QString &statement)
{
    data.setRecordSource(statement);
    if (!data.Refresh())
        return {-1};
    QList<qint64> ids;
    for (int r = 0; r < data.rowCount(); ++r)
        ids << data.idAt(r);
    return ids;
}

} // namespace

// Qt Test runs the private slots, and one named with _data fills the table of rows for the test of
// the same name. The tests share no fields: each sets up its own files, so any of them can be run
// alone.
class TestAccessImport : public QObject {
    Q_OBJECT
private slots:
    void convertsFixture_data();
    void convertsFixture();
    void filesAccessWroteReadWhole_data();
    void filesAccessWroteReadWhole();
    void valueForms_data();
    void valueForms();
    void filtersAndSettleAfterConversion_data();
    void filtersAndSettleAfterConversion();
    void checkComparesEveryValue_data();
    void checkComparesEveryValue();
    void countsShowTheThousandsSeparator();
    void largeLedgerShowsEveryStep();
    void refusalLeavesOriginal_data();
    void refusalLeavesOriginal();
    void stuckReadingIsStopped_data();
    void stuckReadingIsStopped();
    void readOnlyFolder();
    void takenBackupNamesAreSkipped();
    void filesystemWithoutLinks();
    void desksConvertInTurn();
    void killedConversionLeavesOnlyLeftovers();
    void startupConvertsOnYesAndOpensWithoutAsking();
    void startupNoOrFailureLeavesFile_data();
    void startupNoOrFailureLeavesFile();
};

void TestAccessImport::convertsFixture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("largestId");
    QTest::addColumn<bool>("foreignEnvironment");
    QTest::addColumn<int>("trailingBytes");   // past the last whole page
    // The count is lower than the largest ID because the IDs have gaps. That lets the test tell
    // numbering that goes on from the largest ID from numbering by the count of rows.
    QTest::newRow("Jet 3, text columns, CP1252") << "texto-jet3.mdb" << 22 << qint64(36) << false << 0;
    QTest::newRow("Jet 4, text columns") << "texto-jet4.mdb" << 33 << qint64(37) << false << 0;
    QTest::newRow("Jet 4, Date/Time, Currency, Long") << "tipos-jet4.mdb" << 39 << qint64(43) << false << 0;
    QTest::newRow("Jet 4, Descrição a Memo") << "memo-jet4.mdb" << 31 << qint64(37) << false << 0;
    // libmdb takes its character sets from these variables.
    QTest::newRow("Jet 3, MDBICONV and MDB_JET3_CHARSET set") << "texto-jet3.mdb" << 22 << qint64(36) << true << 0;
    QTest::newRow("Jet 4, MDBICONV set") << "texto-jet4.mdb" << 33 << qint64(37) << true << 0;
    // Rows moved to another page, back again, beside deleted ones.
    QTest::newRow("Jet 3, moved rows") << "movido-jet3.mdb" << 22 << qint64(36) << false << 0;
    QTest::newRow("Jet 4, moved rows, one made longer") << "movido-jet4.mdb" << 33 << qint64(37) << false << 0;
    // Jet reads whole pages: a few bytes more are no page, and no damage.
    QTest::newRow("Jet 3, one byte past the last page") << "texto-jet3.mdb" << 22 << qint64(36) << false << 1;
    QTest::newRow("Jet 4, most of a page past the last") << "movido-jet4.mdb" << 33 << qint64(37) << false << 4000;
}

void TestAccessImport::convertsFixture()
{
    QFETCH(QString, name);
    QFETCH(int, count);
    QFETCH(qint64, largestId);
    QFETCH(bool, foreignEnvironment);
    QFETCH(int, trailingBytes);
    Folder folder;
    const QString path = folder.put(name);
    // Written at the file's end, the bytes make it longer by trailingBytes; with 0 the file stays
    // as copied. The checksum is taken afterwards, so the backup has to keep these bytes too.
    QVERIFY(overwrite(path, QFileInfo(path).size(), QByteArray(trailingBytes, '\x5a')));
    const QByteArray before = checksum(path);

    // Both variables name character sets other than the right ones. If they reached the reading,
    // accented letters would come out wrong and the comparison with the .tsv would fail.
    if (foreignEnvironment) {
        qputenv("MDBICONV", "ISO-8859-1");
        qputenv("MDB_JET3_CHARSET", "CP850");
    }
    Import::Result result;
    const Status s = Import::convert(path, result);
    // Cleared before the first check, since a failed check returns from the function at once and
    // would otherwise leave the variables set for the rows that follow.
    qunsetenv("MDBICONV");
    qunsetenv("MDB_JET3_CHARSET");
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    QCOMPARE(result.count, count);
    QCOMPARE(result.backupPath, folder.file(QStringLiteral("DADOS-access.mdb")));
    QVERIFY(result.extraColumns.isEmpty());

    // Naming the whole contents also shows that no temporary or lock file of the conversion stays
    // behind.
    QCOMPARE(folderEntries(folder.path()), QStringList({"DADOS-access.mdb", "DADOS.mdb"}));
    QCOMPARE(checksum(result.backupPath), before);
    QCOMPARE(Store::inspect(path), FileKind::SQLite);
    QCOMPARE(QFile::permissions(path), QFile::permissions(result.backupPath));   // the same users can open it
    QCOMPARE(storedRows(path), expectedRows(name));

    // New rows continue after the largest ID, gaps left as they are.
    Db db(path);
    QVERIFY(db.exec("INSERT INTO a_pagar (nro_documento) VALUES ('novo')"));
    // For texto-jet3 this must be 37, although only 22 rows are stored.
    QCOMPARE(qint64(sqlite3_last_insert_rowid(db.h)), largestId + 1);
}

void TestAccessImport::filesAccessWroteReadWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Access 2000") << "V2000_overflowTestV2000";
    QTest::newRow("Access 2003") << "V2003_overflowTestV2003";
}

// Files Microsoft Access wrote itself, two of whose seven rows it moved to
// other pages: every row is read once, each text as stored.
void TestAccessImport::filesAccessWroteReadWhole()
{
    QFETCH(QString, name);
    const QString base = QStringLiteral(QUITAREL_FIXTURES "/real-access/") + name;
    QFile tsv(base + QStringLiteral(".tsv"));
    QVERIFY(tsv.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(tsv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The heading line names the columns to ask for, so the cells of a row come back in the same
    // order as in the .tsv.
    const QStringList columns = lines.takeFirst().split(QLatin1Char('\t'));
    QList<QStringList> expected;
    for (const QString &line : lines)
        expected << line.split(QLatin1Char('\t'));

    QList<QStringList> rows;
    const Status s = readAccessText(base + QStringLiteral(".mdb"), QStringLiteral("Table1"), columns, rows);
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    for (QStringList &row : rows)
        for (QString &cell : row)
            cell = cell.isNull() ? QString("") : cell;   // the .tsv writes no value as the empty text
    // The order of the rows is not under test, and moved rows may turn up at another place than in
    // the .tsv. Sorting both sides leaves just their contents to compare.
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(rows.size(), 7);
    QCOMPARE(rows, expected);
}

void TestAccessImport::valueForms_data()
{
    QTest::addColumn<bool>("currency");
    QTest::addColumn<qint64>("money");
    QTest::addColumn<double>("days");
    QTest::addColumn<QString>("text");
    // Currency is a whole number of ten-thousandths: 12345600 stands for 1234,56. The cases want
    // trailing zeros dropped, and the comma too when nothing follows it.
    const auto money = [](const char *tag, qint64 v, const char *text) {
        QTest::newRow(tag) << true << v << 0.0 << QString::fromUtf8(text);
    };
    // Date/Time is a count of days from 30/12/1899, with the time of day as the fraction: 45296.5
    // is noon on 05/01/2024. A null text marks values that have no date, for which a null QString
    // is expected.
    const auto date = [](const char *tag, double v, const char *text) {
        QTest::newRow(tag) << false << qint64(0) << v << (text ? QString::fromUtf8(text) : QString());
    };
    money("cents", 12345600, "1234,56");
    money("whole", 100000, "10");
    money("zero", 0, "0");
    money("one ten-thousandth", 1, "0,0001");
    money("negative", -5000, "-0,5");
    money("largest", std::numeric_limits<qint64>::max(), "922337203685477,5807");
    // The smallest qint64 has no positive counterpart, so a conversion that simply turned the sign
    // round before splitting off the decimals would overflow here.
    money("smallest", std::numeric_limits<qint64>::min(), "-922337203685477,5808");
    date("whole day, day <= 12", 45296.0, "05/01/2024");
    date("day zero", 0.0, "30/12/1899");
    date("time of day kept", 45296.5, "05/01/2024 12:00:00");
    // The fraction is 47045 seconds of 86400 and has no exact double, so the time has to be
    // rounded to the nearest second and not cut off, or it might show 13:04:04.
    date("seconds kept", 45296.0 + (13 * 3600 + 4 * 60 + 5) / 86400.0, "05/01/2024 13:04:05");
    // The value lies about 0.009 seconds before midnight. Rounding to the second must carry into
    // the date, giving the next day and no time.
    date("a hair before midnight is midnight", 45296.9999999, "06/01/2024");
    // The whole part -1 gives the day, 29/12/1899, and the fraction 0.25 counts forward from its
    // midnight to 06:00. Plain subtraction would give 18:00 on 28/12/1899.
    date("before 1899 the time runs forward", -1.25, "29/12/1899 06:00:00");
    date("first Access day", -657434.0, "01/01/0100");
    date("last Access day", 2958465.0, "31/12/9999");
    date("beyond Access", 2958466.0, nullptr);
    date("not a number", std::nan(""), nullptr);
}

void TestAccessImport::valueForms()
{
    QFETCH(bool, currency);
    QFETCH(qint64, money);
    QFETCH(double, days);
    QFETCH(QString, text);
    const QString got = currency ? Import::currencyText(money) : Import::dateTimeText(days);
    QCOMPARE(got, text);
    // QString treats null and empty as equal, so the comparison above cannot tell no value from an
    // empty text.
    QCOMPARE(got.isNull(), text.isNull());
}

void TestAccessImport::filtersAndSettleAfterConversion_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("text dates") << "texto-jet4.mdb";
    QTest::newRow("Date/Time columns") << "tipos-jet4.mdb";
    QTest::newRow("Jet 3") << "texto-jet3.mdb";
}

// The status filters and the settle command work on a converted ledger
// through Data1, with dates read day first.
void TestAccessImport::filtersAndSettleAfterConversion()
{
    QFETCH(QString, name);
    Folder folder;
    const QString path = folder.put(name);
    Import::Result result;
    QVERIFY(Import::convert(path, result).ok());

    const QDate today(2026, 3, 5);   // 5 March: a day that could pass for a month
    const DateRule rule{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    QCOMPARE(rule.toText(today), QStringLiteral("05/03/2026"));
    // The expected lists are worked out from the .tsv in Qt dates, apart from the SQL that the
    // filters run. Their order is that of the .tsv rows, which the statements without ORDER BY
    // must match.
    QList<qint64> dueToday, overdue, unpaid, paid, fifthOfJanuary;
    for (const QStringList &r : tsvRows(name)) {
        const qint64 id = r[0].toLongLong();
        const QDate due = QDate::fromString(r[index(Column::DataVencimento)], QStringLiteral("dd/MM/yyyy"));
        if (due == today)
            dueToday << id;
        // A cell with no date parses to an invalid QDate, which compares as earlier than any real
        // one. Without isValid, entries with no due date would count as overdue.
        if (due.isValid() && due < today)
            overdue << id;
        if (due == QDate(2024, 1, 5))
            fifthOfJanuary << id;
        // An empty payment date counts as unpaid because the conversion stores it as no value, and
        // IS NULL must then find it.
        const QString payment = r[index(Column::DataPagamento)];
        (payment == Null || payment.isEmpty() ? unpaid : paid) << id;
    }
    // With an empty list, the comparisons below could pass on a filter that finds nothing.
    QVERIFY(!overdue.isEmpty() && !unpaid.isEmpty() && !paid.isEmpty());
    // Only entry 1 is due on 5 January 2024. Read month first, #05/01/2024# would mean 1 May, so
    // the statement below would not list this entry.
    QCOMPARE(fifthOfJanuary, QList<qint64>{1});

    Store store;
    QVERIFY2(store.open(path).ok(), "open");
    DataControl data(store, rule);
    const QString day = rule.toText(today);
    QCOMPARE(listed(data, "SELECT * FROM a_pagar WHERE data_vencimento = #" + day + "#"), dueToday);
    QCOMPARE(listed(data, "SELECT * FROM a_pagar WHERE data_vencimento < #" + day + "#"), overdue);
    QCOMPARE(listed(data, "SELECT * FROM a_pagar WHERE data_vencimento = #05/01/2024#"), fifthOfJanuary);
    QCOMPARE(listed(data, "SELECT * FROM a_pagar WHERE data_pagamento IS NULL"), unpaid);
    QCOMPARE(listed(data, "SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL"), paid);

    // Settle the first unpaid entry, as the settle command does.
    QCOMPARE(listed(data, "SELECT * FROM a_pagar WHERE data_pagamento IS NULL"), unpaid);
    Recordset &rs = data.recordset();
    QVERIFY(rs.Edit().ok());
    QVERIFY(rs.Fields(QStringLiteral("data_pagamento")).setValue(today).ok());
    QVERIFY(rs.Update().ok());
    // Taking the settled entry out leaves in unpaid just what the same filter must list from now
    // on.
    const qint64 settled = unpaid.takeFirst();
    QCOMPARE(data.value(0, Column::DataPagamento).toString(), QStringLiteral("05/03/2026"));
    QCOMPARE(listed(data, "SELECT * FROM a_pagar WHERE data_pagamento IS NULL"), unpaid);
    QVERIFY(listed(data, "SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL").contains(settled));
}

void TestAccessImport::checkComparesEveryValue_data()
{
    QTest::addColumn<QByteArray>("change");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");   // all of it
    const QString failed = QStringLiteral("A conferência do arquivo novo falhou: ");
    QTest::newRow("a text changed") << QByteArray("UPDATE a_pagar SET \"Descrição\" = 'Aluguel d''agua' WHERE ID = 8")
                                    << QStringLiteral("coluna \"Descrição\" do lançamento de ID 8")
                                    << failed + "a coluna \"Descrição\" do lançamento de ID 8 não foi gravada igual à "
                                                "original.";
    // The fixture has the empty text at ID 19 and no value at ID 25. These two rows swap one for
    // the other, which a check that compared plain QStrings would let through, as null and empty
    // compare equal there.
    QTest::newRow("the empty text became no value")
        << QByteArray("UPDATE a_pagar SET cod_fornecedor = NULL WHERE ID = 19")
        << QStringLiteral("coluna \"cod_fornecedor\" do lançamento de ID 19")
        << failed + "a coluna \"cod_fornecedor\" do lançamento de ID 19 não foi gravada igual à original.";
    QTest::newRow("no value became the empty text")
        << QByteArray("UPDATE a_pagar SET cod_fornecedor = '' WHERE ID = 25")
        << QStringLiteral("coluna \"cod_fornecedor\" do lançamento de ID 25")
        << failed + "a coluna \"cod_fornecedor\" do lançamento de ID 25 não foi gravada igual à original.";
    QTest::newRow("a row lost") << QByteArray("DELETE FROM a_pagar WHERE ID = 20")
                                << QStringLiteral("o lançamento de ID 20 não foi gravado")
                                << failed + "o lançamento de ID 20 não foi gravado.";
    QTest::newRow("a row more") << QByteArray("INSERT INTO a_pagar (nro_documento) VALUES ('a mais')")
                                << QStringLiteral("há mais lançamentos gravados que lidos")
                                << failed + "há mais lançamentos gravados que lidos.";
    // The fixture's largest ID is 37, so a sequence put back to 30 has to be refused even though
    // the rows themselves are unchanged.
    QTest::newRow("numbering restarted") << QByteArray("UPDATE sqlite_sequence SET seq = 30")
                                         << QStringLiteral("numeração")
                                         << failed + "a numeração dos novos lançamentos não continua após o maior ID.";
}

void TestAccessImport::checkComparesEveryValue()
{
    QFETCH(QByteArray, change);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    Import::Table table;
    QVERIFY(Import::read(fixture(QStringLiteral("texto-jet4.mdb")), table).ok());
    // Opening is what creates the file and gives it a name. It is closed again so that
    // Import::write can fill it by name, and it is deleted when the variable goes out of scope.
    QTemporaryFile file;
    QVERIFY(file.open());
    file.close();
    QVERIFY(Import::write(file.fileName(), table).ok());
    // The untouched file must pass first, so that the refusal further down can only come from the
    // one change made in between.
    QVERIFY(Import::check(file.fileName(), table).ok());
    // The connection is a temporary and closes at the end of this statement, before check opens
    // the file.
    QVERIFY(Db(file.fileName()).exec(change.constData()));
    const Status s = Import::check(file.fileName(), table);
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(reason), qPrintable(s.reason()));
    QCOMPARE(s.reason(), text);
}

void TestAccessImport::countsShowTheThousandsSeparator()
{
    QCOMPARE(countText(100430), QStringLiteral("100.430"));
    QCOMPARE(countText(1000), QStringLiteral("1.000"));
    QCOMPARE(countText(999), QStringLiteral("999"));

    Import::Table table;
    // More than 999 rows are needed for the separator to show in the message. Only the first
    // value, nro_documento, is filled, and the others stay null.
    for (int id = 1; id <= 1500; ++id) {
        Import::Row row;
        row.id = id;
        row.values[0] = QString::number(id);
        table.rows << row;
    }
    QTemporaryFile file;
    QVERIFY(file.open());
    file.close();
    QVERIFY(Import::write(file.fileName(), table).ok());
    // The last row is the one removed because there the message gives the two counts. A row lost
    // in the middle is named by its ID instead, as the row with ID 20 in checkComparesEveryValue
    // shows.
    QVERIFY(Db(file.fileName()).exec("DELETE FROM a_pagar WHERE ID = 1500"));
    const Status s = Import::check(file.fileName(), table);
    QVERIFY2(s.reason().contains(QStringLiteral("foram gravados 1.499 lançamentos de 1.500")), qPrintable(s.reason()));
    QCOMPARE(s.reason(), QStringLiteral("A conferência do arquivo novo falhou: foram gravados 1.499 lançamentos de 1.500."));
}

// A large old ledger: every step, the new file's first open included, says
// how far it has come, and the count is shown as the user reads it.
void TestAccessImport::largeLedgerShowsEveryStep()
{
    // Each data page holds 33 rows, so 700 pages give 23100, the number the closing message must
    // show as "23.100".
    constexpr int Pages = 700, Rows = 33 * Pages;
    Folder folder;
    QVERIFY(makeLargeJet4(folder.file(), Pages));
    struct Report {
        Import::Stage stage;
        qint64 done, total;
    };
    QList<Report> reports;
    Import::Result result;
    const Status s = Import::convert(folder.file(), result, [&](Import::Stage stage, qint64 done, qint64 total) {
        reports.append({stage, done, total});
        // Returning true lets the conversion go on; false would cancel it.
        return true;
    });
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    QCOMPARE(result.count, Rows);
    // Gives the place of a stage's last report, or -1 when the stage never reported, which the
    // check on checked then catches.
    const auto lastOf = [&](Import::Stage stage) {
        for (qsizetype i = reports.size() - 1; i >= 0; --i)
            if (reports[i].stage == stage)
                return i;
        return qsizetype(-1);
    };
    const qsizetype checked = lastOf(Import::Stage::Checking);
    QVERIFY(checked >= 0 && reports[checked].done == Rows);
    // After the rows are checked, the new file's indexes: from the start to the end.
    QVERIFY(checked + 2 < reports.size());
    // The first report after the checking must already belong to Preparing and start at 0, and the
    // very last must reach its own total, so the user sees this step begin and end.
    QCOMPARE(reports[checked + 1].stage, Import::Stage::Preparing);
    QCOMPARE(reports[checked + 1].done, 0);
    QCOMPARE(reports.last().stage, Import::Stage::Preparing);
    QVERIFY(reports.last().total > 0);
    QCOMPARE(reports.last().done, reports.last().total);

    // A second folder, because the first one's ledger is already converted and would open without
    // a question.
    Folder again;
    QVERIFY(makeLargeJet4(again.file(), Pages));
    ScriptedMessages messages;
    messages.answer(Answer::Yes);
    Store store;
    QVERIFY(app::openLedger(store, messages, again.path()));
    QVERIFY2(messages.last().text.contains(QStringLiteral("23.100 lançamentos foram trazidos")),
             qPrintable(messages.last().text));
}

using Setup = std::function<bool(Folder &)>;
// The columns of a test table carry their values through Qt's metatype system, so these two
// function types are declared to it before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Import::Fault)

void TestAccessImport::refusalLeavesOriginal_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Import::Fault>("fault");
    QTest::addColumn<int>("cancelAt");   // a Stage, or -1
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");   // all of it; %D: the folder

    const Setup none = [](Folder &) { return true; };
    const Import::Fault noFault;
    // A Fault is asked with the step about to be taken and returns the errno to act as if the
    // system had given, or 0 to go on. This one fails a single step.
    const auto at = [](Import::Step step, int err) {
        return Import::Fault([step, err](Import::Step s) { return s == step ? err : 0; });
    };
    // Fails two steps, which reaches the way round missing hard links: ENOTSUP at LinkOriginal
    // sends the conversion to renaming, and the second error strikes there or later.
    const auto at2 = [](Import::Step a, int ea, Import::Step b, int eb) {
        return Import::Fault([=](Import::Step s) { return s == a ? ea : s == b ? eb : 0; });
    };

    QTest::newRow("missing column (Jet 4)")
        << "texto-jet4.mdb"
        << Setup([](Folder &f) { return patchOnce(f.file(), utf16("data_pagamento"), utf16("data_pagamentX")); })
        << noFault << -1 << QStringLiteral("não tem a coluna \"data_pagamento\"")
        << QStringLiteral("A tabela a_pagar do arquivo não tem a coluna \"data_pagamento\"; nada foi convertido.");
    QTest::newRow("column name without its accent (Jet 3)")
        << "texto-jet3.mdb"
        << Setup([](Folder &f) {
               // This Jet 3 file keeps names with one byte per letter: E7 E3 is "çã", and a plain
               // c before E3 is "cã". Both spellings are therefore equally long, as patchOnce
               // demands.
               return patchOnce(f.file(), QByteArray("Descri\xe7\xe3o"), QByteArray("Descric\xe3o"));
           })
        << noFault << -1 << QStringLiteral("não tem a coluna \"Descrição\"")
        << QStringLiteral("A tabela a_pagar do arquivo não tem a coluna \"Descrição\"; nada foi convertido.");
    QTest::newRow("missing table")
        << "tipos-jet4.mdb"
        << Setup([](Folder &f) { return patchOnce(f.file(), QByteArray("a_pagar"), QByteArray("a_pagaX")); })
        << noFault << -1 << QStringLiteral("não tem a tabela \"a_pagar\"")
        << QStringLiteral("O arquivo não tem a tabela \"a_pagar\"; nada foi convertido.");
    QTest::newRow("a column of a type that cannot be text")
        << "tipos-jet4.mdb"
        << Setup([](Folder &f) {
               const qint64 at = jet4ColumnEntry(f.file(), 25, index(Column::CodFornecedor));
               // Type 4 is a Long and type 1 Yes/No. The old type is checked first, so a wrong
               // offset fails the set-up instead of damaging another part of the file.
               return readLe(f.file(), at, 1) == 0x04 && overwrite(f.file(), at, QByteArray(1, '\x01'));
           })
        << noFault << -1 << QStringLiteral("A coluna \"cod_fornecedor\" é do tipo Sim/Não")
        << QStringLiteral("A coluna \"cod_fornecedor\" é do tipo Sim/Não, que este programa não converte; nada foi "
                          "convertido.");
    QTest::newRow("the same ID twice")
        << "tipos-jet4.mdb"
        << Setup([](Folder &f) {
               // The second row of data page 27 has ID 2, which is confirmed before it is
               // overwritten with 1. The length 4 is given because the bytes contain zeros, at
               // which a plain string would end.
               const qint64 second = jet4RowStart(f.file(), 27, 1) + 2;
               return readLe(f.file(), second, 4) == 2 && overwrite(f.file(), second, QByteArray("\x01\0\0\0", 4));
           })
        << noFault << -1 << QStringLiteral("O ID 1 aparece em mais de um lançamento")
        << QStringLiteral("O ID 1 aparece em mais de um lançamento do arquivo antigo; nada foi convertido.");
    // Page 27 holds the rows, so the file ends in the middle of it. A half page is no page, hence
    // 0 rows read of the 33 recorded.
    QTest::newRow("truncated within the data page")
        << "texto-jet4.mdb" << Setup([](Folder &f) { return truncateTo(f.file(), 27 * 4096 + 2048); }) << noFault
        << -1 << QStringLiteral("O arquivo está incompleto (truncado)")
        << QStringLiteral("O arquivo está incompleto (truncado): ele termina antes das últimas páginas da tabela "
                          "a_pagar, e foram lidos 0 lançamentos, mas o arquivo registra 33. Copie de novo o arquivo "
                          "completo, do computador do programa antigo ou de uma cópia de segurança, e tente de novo.");
    // Jet 3 pages are 2048 bytes, so this keeps pages 0 to 30 and drops the data page, number 31.
    QTest::newRow("truncated before the data page")
        << "texto-jet3.mdb" << Setup([](Folder &f) { return truncateTo(f.file(), 31 * 2048); }) << noFault << -1
        << QStringLiteral("foram lidos 0 lançamentos, mas o arquivo registra 22")
        << QStringLiteral("O arquivo está incompleto (truncado): ele termina antes das últimas páginas da tabela "
                          "a_pagar, e foram lidos 0 lançamentos, mas o arquivo registra 22. Copie de novo o arquivo "
                          "completo, do computador do programa antigo ou de uma cópia de segurança, e tente de novo.");
    QTest::newRow("only the header left")
        << "tipos-jet4.mdb" << Setup([](Folder &f) { return truncateTo(f.file(), 4096); }) << noFault << -1
        << QStringLiteral("danificado")
        << QStringLiteral("O arquivo está danificado: a lista de tabelas não pôde ser lida. Abra-o no Microsoft "
                          "Access e use \"Compactar e Reparar Banco de Dados\" antes de tentar de novo.");
    // The file keeps its full length here, so the reason has to speak of damage and not of a
    // truncated file, though 0 rows are read in both cases.
    QTest::newRow("data page overwritten")
        << "tipos-jet4.mdb"
        << Setup([](Folder &f) { return overwrite(f.file(), 27 * 4096, QByteArray(4096, '\xff')); }) << noFault
        << -1 << QStringLiteral("foram lidos 0 lançamentos, mas o arquivo registra 39")
        << QStringLiteral("O arquivo está danificado: foram lidos 0 lançamentos, mas o arquivo registra 39. Abra-o "
                          "no Microsoft Access e use \"Compactar e Reparar Banco de Dados\" antes de tentar de novo.");
    // Writes D2 04 00 00, which is 1234, over the row count at byte 16 of the definition page. The
    // 33 rows themselves are untouched, so only the comparison of the two numbers can notice.
    QTest::newRow("the table records more rows than it holds")
        << "texto-jet4.mdb"
        << Setup([](Folder &f) { return overwrite(f.file(), 25 * 4096 + 16, QByteArray("\xd2\x04\0\0", 4)); })
        << noFault << -1 << QStringLiteral("foram lidos 33 lançamentos, mas o arquivo registra 1.234")
        << QStringLiteral("O arquivo está danificado: foram lidos 33 lançamentos, mas o arquivo registra 1.234. "
                          "Abra-o no Microsoft Access e use \"Compactar e Reparar Banco de Dados\" antes de tentar "
                          "de novo.");
    // A moved row's pointer that does not lead to its copy: in movido-jet4,
    // slot 3 of page 27 points to slot 1 of page 49, and slot 7 there is a
    // pointer; in movido-jet3, slot 6 of page 32 is.
    // what: all the reason says of where it leads, when more than reason.
    const auto pointer = [&](const char *tag, const char *file, int slot, quint32 to, int row, const char *reason,
                             const char *what = nullptr) {
        // The file's name decides the layout: the patched slot is on page 27 with 4096-byte pages
        // in Jet 4, and on page 31 with 2048-byte pages in Jet 3.
        const int pageSize = QByteArray(file).contains("jet4") ? 4096 : 2048;
        const int page = pageSize == 4096 ? 27 : 31;
        QTest::newRow(tag) << file
                           << Setup([=](Folder &f) { return pointTo(f.file(), pageSize, page, slot, to, row); })
                           << noFault << -1 << QString::fromUtf8(reason)
                           << QStringLiteral("O arquivo está danificado: o ponteiro de um lançamento que o Access "
                                             "mudou de página %1. Abra-o no Microsoft Access e use \"Compactar e "
                                             "Reparar Banco de Dados\" antes de tentar de novo.")
                                  .arg(QString::fromUtf8(what ? what : reason));
    };
    // 0xFFFFFF is the largest page number the pointer's three bytes can hold.
    pointer("a moved row's pointer past the end of the file", "movido-jet4.mdb", 3, 0xFFFFFF, 1,
            "leva a um lugar além do fim do arquivo");
    // Page 25 lies within the file but holds the table's definition, so a test of the file's
    // length alone would accept it.
    pointer("a moved row's pointer to a page that is no data page", "movido-jet4.mdb", 3, 25, 1,
            "leva a uma página que não é da tabela a_pagar");
    pointer("a moved row's pointer to another table's page", "movido-jet4.mdb", 3, 17, 0,
            "leva a uma página que não é da tabela a_pagar");
    pointer("a moved row's pointer to another pointer (Jet 4)", "movido-jet4.mdb", 3, 49, 7, "leva a outro ponteiro",
            "leva a outro ponteiro, e não ao lançamento");
    pointer("a moved row's pointer to another pointer (Jet 3)", "movido-jet3.mdb", 2, 32, 6, "leva a outro ponteiro",
            "leva a outro ponteiro, e não ao lançamento");
    // Row 0 of page 49 is an ordinary row that is already read in its own place. Following the
    // pointer would list it twice and lose the moved entry.
    pointer("a moved row's pointer to a row read where it is", "movido-jet4.mdb", 3, 49, 0,
            "leva a uma linha que não é a cópia desse lançamento");
    pointer("a moved row's pointer past the rows of its page", "movido-jet4.mdb", 3, 49, 200,
            "leva a uma linha que não é a cópia desse lançamento");
    // Slot 3 already points to row 1 of page 49. With slot 11 made to do the same, the number of
    // rows read would still be right, so the repeated target has to be noticed by itself.
    pointer("two pointers to one moved copy", "movido-jet4.mdb", 11, 49, 1,
            "leva à mesma linha que o de outro lançamento");
    // The reading runs in a process of its own, so a crash in libmdb ends that process and reaches
    // the user as a reason instead of taking the program down.
    QTest::newRow("a file that crashes libmdb")
        << "damaged-catalog-jet3.mdb" << none << noFault << -1
        << QStringLiteral("O arquivo DADOS.mdb parece estar danificado: a leitura dele foi interrompida. Abra-o no "
                          "Microsoft Access e use \"Compactar e Reparar Banco de Dados\"")
        << QStringLiteral("O arquivo DADOS.mdb parece estar danificado: a leitura dele foi interrompida. Abra-o no "
                          "Microsoft Access e use \"Compactar e Reparar Banco de Dados\" antes de tentar de novo.");
    // In the three cancel rows the progress function answers false at the named stage, so they
    // cover a cancel before, during and after the writing of the new file.
    QTest::newRow("cancel while reading") << "texto-jet4.mdb" << none << noFault << int(Import::Stage::Reading)
                                          << QStringLiteral("A conversão foi cancelada.") << QStringLiteral("A conversão foi cancelada.");
    QTest::newRow("cancel while writing") << "texto-jet4.mdb" << none << noFault << int(Import::Stage::Writing)
                                          << QStringLiteral("A conversão foi cancelada.") << QStringLiteral("A conversão foi cancelada.");
    QTest::newRow("cancel while checking") << "texto-jet4.mdb" << none << noFault << int(Import::Stage::Checking)
                                           << QStringLiteral("A conversão foi cancelada.") << QStringLiteral("A conversão foi cancelada.");
    QTest::newRow("new file cannot be made") << "texto-jet4.mdb" << none << at(Import::Step::CreateFile, EACCES)
                                             << -1 << QStringLiteral("sem permissão de gravação na pasta")
        << QStringLiteral("Não foi possível criar o arquivo novo na pasta %D: sem permissão de gravação na pasta.");
    QTest::newRow("disk full while writing") << "texto-jet4.mdb" << none << at(Import::Step::WriteRows, ENOSPC)
                                             << -1 << QStringLiteral("o disco está cheio")
        << QStringLiteral("Não foi possível gravar o arquivo novo: o disco está cheio.");
    QTest::newRow("reading back fails") << "texto-jet4.mdb" << none << at(Import::Step::Check, EIO) << -1
                                        << QStringLiteral("A conferência do arquivo novo falhou")
        << QStringLiteral("A conferência do arquivo novo falhou: erro de leitura ou gravação no disco.");
    QTest::newRow("original cannot get its second name")
        << "texto-jet4.mdb" << none << at(Import::Step::LinkOriginal, EACCES) << -1
        << QStringLiteral("guardar o arquivo original como DADOS-access.mdb")
        << QStringLiteral("Não foi possível guardar o arquivo original como DADOS-access.mdb: sem permissão de "
                          "gravação na pasta.");
    // The fault answers EEXIST to each name tried, so this also shows that the search for a free
    // name comes to an end.
    QTest::newRow("the second name always taken by someone else")
        << "texto-jet4.mdb" << none << at(Import::Step::LinkOriginal, EEXIST) << -1
        << QStringLiteral("nome livre")
        << QStringLiteral("Não foi possível achar um nome livre para guardar o arquivo original.");
    QTest::newRow("no links, and the original cannot be renamed")
        << "texto-jet4.mdb" << none << at2(Import::Step::LinkOriginal, ENOTSUP, Import::Step::RenameOriginal, EACCES)
        << -1 << QStringLiteral("guardar o arquivo original como DADOS-access.mdb")
        << QStringLiteral("Não foi possível guardar o arquivo original como DADOS-access.mdb: sem permissão de "
                          "gravação na pasta.");
    QTest::newRow("new file cannot take the name")
        << "texto-jet4.mdb" << none << at(Import::Step::PutInPlace, EACCES) << -1
        << QStringLiteral("no lugar de DADOS.mdb")
        << QStringLiteral("Não foi possível colocar o arquivo novo no lugar de DADOS.mdb: sem permissão de gravação "
                          "na pasta.");
    // By the time this step fails the original already bears its second name and DADOS.mdb is
    // gone, so refusing is not enough: the original has to get its name back.
    QTest::newRow("no links, new file cannot take the name: original renamed back")
        << "texto-jet4.mdb" << none << at2(Import::Step::LinkOriginal, ENOTSUP, Import::Step::PutInPlace, EIO) << -1
        << QStringLiteral("no lugar de DADOS.mdb")
        << QStringLiteral("Não foi possível colocar o arquivo novo no lugar de DADOS.mdb: erro de leitura ou "
                          "gravação no disco.");
}

// Whatever fails, DADOS.mdb is the same file, byte for byte, under its own
// name, and nothing else is left in the folder.
void TestAccessImport::refusalLeavesOriginal()
{
    QFETCH(QString, name);
    QFETCH(Setup, setup);
    QFETCH(Import::Fault, fault);
    QFETCH(int, cancelAt);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    Folder folder;
    const QString path = folder.put(name);
    QVERIFY(setup(folder));
    // Taken after setup, which damages some of the copies on purpose. From here on the file must
    // not change.
    const QByteArray before = checksum(path);
    const QStringList files = folderEntries(folder.path());

    Import::Progress progress;
    // Without a cancel the function stays empty, so these rows also show that convert works with
    // no progress function.
    if (cancelAt >= 0)
        progress = [cancelAt](Import::Stage stage, qint64, qint64) { return int(stage) != cancelAt; };
    Import::Result result;
    const Status s = Import::convert(path, result, progress, fault);
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(reason), qPrintable(s.reason()));
    // The folder is a new one at each run, so its path is filled in for %D here. The whole text is
    // compared, as it is what the user reads.
    QCOMPARE(s.reason(), QString(text).replace(QStringLiteral("%D"), QDir::toNativeSeparators(folder.path())));
    QCOMPARE(result.cancelled, cancelAt >= 0);
    QCOMPARE(folderEntries(folder.path()), files);
    QCOMPARE(checksum(path), before);
    QVERIFY(noChildLeft());
}

void TestAccessImport::stuckReadingIsStopped_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("reason");
    QTest::newRow("cancelled") << true << QStringLiteral("A conversão foi cancelada.");
    QTest::newRow("silent for too long")
        << false << QStringLiteral("O arquivo DADOS.mdb parece estar danificado: a leitura dele parou de avançar.");
}

// A reading that makes no headway (libmdb waits for ever on a pipe nobody
// writes to) is stopped by a cancel, or once nothing has come for the time
// limit, and its process does not outlive it.
void TestAccessImport::stuckReadingIsStopped()
{
    QFETCH(bool, cancel);
    QFETCH(QString, reason);
    Folder folder;
    // Opening a pipe for reading waits until someone opens it for writing, which nobody does here,
    // so the reading hangs without using a damaged file.
    QVERIFY(::mkfifo(QFile::encodeName(folder.file()).constData(), 0600) == 0);
    int calls = 0;
    const Import::Progress progress = [&](Import::Stage stage, qint64, qint64) {
        // When cancelling, two reports are answered with true and the third with false. Otherwise
        // the first operand already decides, so calls stays at 0, as the check below expects.
        return !cancel || (stage == Import::Stage::Reading && ++calls < 3);
    };
    Import::Table table;
    // The cancelled row gets an hour, so only the cancel can end it in good time; the other gets
    // 300 milliseconds and must end by the limit alone.
    const Status s = Import::read(folder.file(), table, progress, cancel ? 3600 * 1000 : 300);
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().startsWith(reason), qPrintable(s.reason()));
    QCOMPARE(calls, cancel ? 3 : 0);
    QVERIFY(table.rows.isEmpty());
    QVERIFY(noChildLeft());
    QCOMPARE(folderEntries(folder.path()), QStringList{"DADOS.mdb"});
}

// Root writes into any folder, so the conversion runs in a helper that has
// given up root: what this shows is that a folder the user may not write to
// stops the conversion at the new file and leaves everything as it was.
void TestAccessImport::readOnlyFolder()
{
    Folder folder;
    const QString path = folder.put(QStringLiteral("texto-jet4.mdb"));
    const QByteArray before = checksum(path);
    QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                     | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    QProcess helper;
    helper.start(QStringLiteral(QUITAREL_HELPERS_DIR "/access_convert"), {path});
    QVERIFY(helper.waitForFinished(60000));
    const QString out = QString::fromUtf8(helper.readAllStandardOutput());
    // Write permission comes back before the checks and skips below can leave the function, since
    // the temporary folder could not be emptied at the end without it.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Exit codes 3 and 4 mean that the helper could not set up the trial, so the test is skipped.
    // Code 1 is a conversion that was refused, with its reason on the output.
    if (helper.exitCode() == 3)
        QSKIP("cannot run the helper as an ordinary user here");
    if (helper.exitCode() == 4)
        QSKIP("the temporary folder is out of an ordinary user's reach");
    QCOMPARE(helper.exitCode(), 1);
    QVERIFY2(out.contains(QStringLiteral("Não foi possível criar o arquivo novo")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("sem permissão de gravação na pasta")), qPrintable(out));
    QCOMPARE(folderEntries(folder.path()), QStringList{"DADOS.mdb"});
    QCOMPARE(checksum(path), before);
}

// An earlier DADOS-access.mdb, a file or a folder, is never overwritten.
void TestAccessImport::takenBackupNamesAreSkipped()
{
    Folder folder;
    const QString path = folder.put(QStringLiteral("tipos-jet4.mdb"));
    const QByteArray before = checksum(path);
    {
        // The inner block closes the file, so its text is on the disk before the checksum is
        // taken.
        QFile earlier(folder.file(QStringLiteral("DADOS-access.mdb")));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier conversion");
    }
    const QByteArray earlier = checksum(folder.file(QStringLiteral("DADOS-access.mdb")));
    // With a file on the first name and a folder on the second, the next name to try ends in -3.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("DADOS-access-2.mdb")));

    Import::Result result;
    const Status s = Import::convert(path, result);
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    QCOMPARE(result.backupPath, folder.file(QStringLiteral("DADOS-access-3.mdb")));
    QCOMPARE(checksum(result.backupPath), before);
    QCOMPARE(checksum(folder.file(QStringLiteral("DADOS-access.mdb"))), earlier);
    // The names sort by character and "-" comes before ".", so the numbered files stand ahead of
    // DADOS-access.mdb.
    QCOMPARE(folderEntries(folder.path()),
             QStringList({"DADOS-access-2.mdb", "DADOS-access-3.mdb", "DADOS-access.mdb", "DADOS.mdb"}));
    QCOMPARE(storedRows(path).size(), 39);
}

// Where the disk has no hard links, the original is renamed instead.
void TestAccessImport::filesystemWithoutLinks()
{
    Folder folder;
    const QString path = folder.put(QStringLiteral("texto-jet3.mdb"));
    const QByteArray before = checksum(path);
    Import::Result result;
    const Status s = Import::convert(path, result, {}, [](Import::Step step) {
        // EPERM is what Linux gives for a link on a file system that has none; the refusal rows
        // use ENOTSUP for the same case.
        return step == Import::Step::LinkOriginal ? EPERM : 0;
    });
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    QCOMPARE(checksum(result.backupPath), before);
    QCOMPARE(folderEntries(folder.path()), QStringList({"DADOS-access.mdb", "DADOS.mdb"}));
    QCOMPARE(storedRows(path), expectedRows(QStringLiteral("texto-jet3.mdb")));
}

// Two copies of the program converting the same old file take turns: the
// one that comes second waits, then opens what the first made instead of
// converting that again; and a copy starting meanwhile leaves the first
// one's new file alone.
void TestAccessImport::desksConvertInTurn()
{
    Folder folder;
    const QString path = folder.put(QStringLiteral("texto-jet4.mdb"));
    const QByteArray before = checksum(path);
    QProcess first;
    QVERIFY(convertingElsewhere(first, path));
    // Taken while the helper is held at its writing, so the list includes its temporary files,
    // which a copy starting now must not remove.
    const QStringList during = folderEntries(folder.path());
    QVERIFY2(!during.filter(QRegularExpression(QStringLiteral("^DADOS-convertendo-\\w{6}\\.tmp$"))).isEmpty(),
             qPrintable(during.join(QLatin1Char(' '))));

    {
        // A first visitor starts, is asked and says no. Its start must leave the running
        // conversion's files in place, as the comparison with during shows.
        ScriptedMessages messages;
        messages.answer(Answer::No);
        Store store;
        QVERIFY(!app::openLedger(store, messages, folder.path()));
        QCOMPARE(folderEntries(folder.path()), during);
    }

    // This copy says yes too, and waits: once its progress window says so,
    // the first copy goes on.
    const QString waiting = QStringLiteral("Outra cópia do programa está convertendo o arquivo DADOS.mdb. Aguardando "
                                           "que ela termine...");
    QTimer release;
    // openLedger does not return while it waits, but its progress window lets events through, so
    // this timer can look for the window from inside the call. The helper is released only once
    // the waiting text is up, which makes sure that the wait took place.
    QObject::connect(&release, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QProgressDialog *>(w); dialog && dialog->labelText() == waiting) {
                release.stop();
                first.write("\n");
                first.waitForBytesWritten();
            }
    });
    release.start(10);
    ScriptedMessages messages;
    messages.answer(Answer::Yes);
    Store store;
    QVERIFY(app::openLedger(store, messages, folder.path()));
    // A timer still running would mean that the waiting text never came up.
    QVERIFY(!release.isActive());
    QVERIFY(first.waitForFinished(60000));
    // The helper has ended by now, but what it printed is still held by the QProcess and can be
    // read.
    QCOMPARE(lineOf(first), QStringLiteral("OK"));
    QCOMPARE(first.exitCode(), 0);

    // The question and the notice are the only boxes: this copy must not also announce a
    // conversion of its own.
    QCOMPARE(messages.count(), 2);
    QCOMPARE(messages.last().icon, Icon::Information);
    QCOMPARE(messages.last().text,
             QStringLiteral("Enquanto esta cópia do programa aguardava, o arquivo DADOS.mdb foi convertido por outra "
                            "cópia e já está no formato do Quitarel. Ele será aberto agora."));
    QCOMPARE(folderEntries(folder.path()), QStringList({"DADOS-access.mdb", "DADOS.mdb"}));
    QCOMPARE(checksum(folder.file(QStringLiteral("DADOS-access.mdb"))), before);
    QCOMPARE(storedRows(path), expectedRows(QStringLiteral("texto-jet4.mdb")));
}

// What a conversion killed midway left is removed at the next start, and
// nothing else; the old file converts as if nothing had happened.
void TestAccessImport::killedConversionLeavesOnlyLeftovers()
{
    Folder folder;
    const QString path = folder.put(QStringLiteral("texto-jet4.mdb"));
    const QByteArray before = checksum(path);
    QProcess first;
    QVERIFY(convertingElsewhere(first, path));
    // The helper gets no chance to tidy up, so its files stay as they were in the middle of the
    // writing.
    first.kill();
    QVERIFY(first.waitForFinished(60000));
    // The ledger itself and at least two leftovers; otherwise the removal checked below would
    // prove nothing.
    QVERIFY(folderEntries(folder.path()).size() > 2);

    ScriptedMessages messages;
    messages.answer(Answer::Yes);
    Store store;
    QVERIFY(app::openLedger(store, messages, folder.path()));
    QVERIFY2(messages.last().text.contains(QStringLiteral("33 lançamentos")), qPrintable(messages.last().text));
    QCOMPARE(folderEntries(folder.path()), QStringList({"DADOS-access.mdb", "DADOS.mdb"}));
    QCOMPARE(checksum(folder.file(QStringLiteral("DADOS-access.mdb"))), before);
}

void TestAccessImport::startupConvertsOnYesAndOpensWithoutAsking()
{
    Folder folder;
    const QString path = folder.put(QStringLiteral("texto-jet4.mdb"));
    const QByteArray before = checksum(path);
    ScriptedMessages messages;
    // One answer is enough, for the question. The closing box has only Ok and takes nothing from
    // the script.
    messages.answer(Answer::Yes);
    {
        // The inner block closes the store, so the second start below opens the file afresh, as a
        // new run would.
        Store store;
        QVERIFY(app::openLedger(store, messages, folder.path()));
        QVERIFY(store.isOpen());
        const DateRule rule{QLocale(QLocale::Portuguese, QLocale::Brazil)};
        DataControl data(store, rule);
        QVERIFY(data.Refresh().ok());
        QCOMPARE(data.rowCount(), 33);
    }
    QCOMPARE(messages.count(), 2);
    const auto &question = messages.shown()[0];
    QCOMPARE(question.text, QStringLiteral("O arquivo DADOS.mdb está no formato antigo do Microsoft Access. Deseja "
                                           "convertê-lo agora para o formato do Quitarel? O arquivo original será "
                                           "guardado como DADOS-access.mdb."));
    QCOMPARE(question.icon, Icon::Question);
    QCOMPARE(question.buttons, Buttons::YesNo);
    QCOMPARE(question.title, QStringLiteral("Quitarel"));
    const auto &done = messages.shown()[1];
    QCOMPARE(done.icon, Icon::Information);
    QCOMPARE(done.buttons, Buttons::Ok);
    QVERIFY2(done.text.contains(QStringLiteral("33 lançamentos")), qPrintable(done.text));
    QVERIFY2(done.text.contains(QStringLiteral("DADOS-access.mdb")), qPrintable(done.text));
    QCOMPARE(checksum(folder.file(QStringLiteral("DADOS-access.mdb"))), before);

    // The next start opens the converted file without a word.
    ScriptedMessages again;
    Store store;
    QVERIFY(app::openLedger(store, again, folder.path()));
    // No box at all may appear: a question here would be answered No by the fallback, and the
    // count would show it.
    QCOMPARE(again.count(), 0);
    QCOMPARE(folderEntries(folder.path()), QStringList({"DADOS-access.mdb", "DADOS.mdb"}));
}

void TestAccessImport::startupNoOrFailureLeavesFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<bool>("damage");
    QTest::addColumn<QString>("last");   // the text of the last box, "" for the question
    // An empty last means that the question is the only box, so the test expects one box for this
    // row and two for the others.
    QTest::newRow("No") << "texto-jet3.mdb" << false << false << QString();
    QTest::newRow("Yes on a damaged file")
        << "texto-jet4.mdb" << true << true << QStringLiteral("não tem a coluna \"data_pagamento\"");
    QTest::newRow("Yes on a Jet header and nothing else") << "" << true << false << QStringLiteral("danificado");
    QTest::newRow("Yes on a file that crashes libmdb")
        << "damaged-catalog-jet3.mdb" << true << false << QStringLiteral("DADOS.mdb parece estar danificado");
}

void TestAccessImport::startupNoOrFailureLeavesFile()
{
    QFETCH(QString, name);
    QFETCH(bool, yes);
    QFETCH(bool, damage);
    QFETCH(QString, last);
    Folder folder;
    QString path = folder.file();
    if (name.isEmpty()) {
        // One Jet 3 page of 2048 bytes with the signature at byte 4 and almost nothing else. It is
        // enough for the file to be taken for an old Access one, so the question is asked and the
        // failure comes in the reading.
        QByteArray header(2048, '\0');
        header[1] = '\x01';
        header.replace(4, 15, "Standard Jet DB");
        QVERIFY(overwrite(path, 0, header));
    } else {
        path = folder.put(name);
    }
    if (damage)
        QVERIFY(patchOnce(path, utf16("data_pagamento"), utf16("data_pagamentX")));
    // Taken after the damage, so the comparison at the end covers only what the start itself might
    // do to the file.
    const QByteArray before = checksum(path);
    ScriptedMessages messages;
    messages.answer(yes ? Answer::Yes : Answer::No);
    Store store;
    QVERIFY(!app::openLedger(store, messages, folder.path()));
    QVERIFY(!store.isOpen());
    QCOMPARE(messages.count(), last.isEmpty() ? 1 : 2);
    if (!last.isEmpty()) {
        QCOMPARE(messages.last().icon, Icon::Critical);
        // The path is compared in the platform's own form, the one in which the box shows it to
        // the user.
        QVERIFY2(messages.last().text.contains(QDir::toNativeSeparators(path)), qPrintable(messages.last().text));
        QVERIFY2(messages.last().text.contains(last), qPrintable(messages.last().text));
        QVERIFY2(messages.last().text.contains(QStringLiteral("O arquivo original não foi alterado.")),
                 qPrintable(messages.last().text));
    }
    QCOMPARE(folderEntries(folder.path()), QStringList{"DADOS.mdb"});
    QCOMPARE(checksum(path), before);
}

// Supplies main with a QApplication, which the progress windows need. The .moc file has to be
// included because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestAccessImport)
#include "tst_access_import.moc"
