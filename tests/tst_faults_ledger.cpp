// Faults the ledger must survive without a window: a copy killed in the
// middle of a write, two copies on one file, and the file made busy,
// read-only, deleted, replaced or full under an open record source.

#include "helpers/writer_entries.h"

#include "ledger/entry.h"
#include "ledger/record_source.h"
#include "ledger/store.h"
#include "support/temp_ledger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlQuery>
#include <QtTest/QTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ledger;

namespace {

QString helper() { return QStringLiteral(QUITAREL_HELPERS_DIR "/ledger_writer"); }

const DateRule &rule()
{
    static const DateRule r{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    return r;
}

// SQLite's own verdict on the file, through a fresh connection (which also
// rolls back what a killed copy left half-written, as the next start would).
QString integrity(const QString &path)
{
    sqlite3 *db = nullptr;
    QString verdict = QStringLiteral("cannot open");
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
            QStringList lines;
            while (sqlite3_step(st) == SQLITE_ROW)
                lines.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
            verdict = lines.join(u'\n');
        } else {
            verdict = QString::fromUtf8(sqlite3_errmsg(db));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return verdict;
}

QVariantList dataColumns(const QVariantList &row) { return row.mid(1); }

// The numbers of the "stored N" lines; any other line but "open" fails.
bool storedLines(const QByteArray &out, QList<qint64> &numbers, QString &odd)
{
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("stored "))
            numbers.append(line.mid(7).toLongLong());
        else if (!line.isEmpty() && line != "open")
            odd = QString::fromUtf8(line);
    }
    return odd.isEmpty();
}

// Line-by-line talk with a helper in serve mode.
QString ask(QProcess &p, const QByteArray &command)
{
    p.write(command + '\n');
    while (!p.canReadLine())
        if (!p.waitForReadyRead(10000))
            return QStringLiteral("(no answer)");
    return QString::fromUtf8(p.readLine()).trimmed();
}

bool waitForLine(QProcess &p, const QByteArray &expected)
{
    while (!p.canReadLine())
        if (!p.waitForReadyRead(10000))
            return false;
    return p.readLine().trimmed() == expected;
}

Status storeEntry(DataControl &data, qint64 n)
{
    Recordset &rs = data.recordset();
    if (const Status s = rs.AddNew(); !s)
        return s;
    const QVariantList v = writer_entries::values(n);
    for (int i = 0; i < v.size(); ++i)
        if (const Status s = rs.Fields(columnName(columnAt(i + 1))).setValue(v[i]); !s)
            return s;
    return rs.Update();
}

QStringList numbersShown(const DataControl &data)
{
    QStringList out;
    for (int row = 0; row < data.rowCount(); ++row)
        out.append(data.value(row, Column::NroDocumento).toString());
    return out;
}

enum class Fault { Busy, ReadOnly, Deleted, Replaced, Full };
enum class Op { AddNew, Edit, Delete, GridChange, GridAppend, Refresh };

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Op)

class TestFaultsLedger : public QObject {
    Q_OBJECT
private slots:
    void killedMidWrite();
    void twoCopiesInTurns();
    void twoCopiesAtOnce();
    void lockHeldShorterThanTheWait();
    void fileChangesUnderTheRecordSource_data();
    void fileChangesUnderTheRecordSource();
};

void TestFaultsLedger::killedMidWrite()
{
    TempLedger ledger;
    // Fixed so that a failure can be rerun exactly; another value can be
    // given through the environment.
    quint32 start = 20260305;
    if (qEnvironmentVariableIsSet("QUITAREL_KILL_RANDOM_START"))
        start = quint32(qEnvironmentVariableIntValue("QUITAREL_KILL_RANDOM_START"));
    qInfo("random start value: %u (QUITAREL_KILL_RANDOM_START=%u repeats this run)", start, start);
    QRandomGenerator random(start);

    QSet<qint64> confirmed;
    qint64 next = 1;
    int killsAfterOpen = 0, hotJournals = 0;
    constexpr int Kills = 40;
    for (int k = 0; k < Kills; ++k) {
        QProcess writer;
        writer.start(helper(), {QStringLiteral("loop"), ledger.path(), QString::number(next)});
        QVERIFY2(writer.waitForStarted(), qPrintable(writer.errorString()));
        // Mostly among the writes; sometimes while the file is being opened.
        if (random.bounded(5) != 0) {
            QVERIFY2(waitForLine(writer, "open"), "the writer did not open the file");
            ++killsAfterOpen;
        }
        writer.waitForFinished(int(random.bounded(40)));
        QCOMPARE(writer.state(), QProcess::Running);
        writer.kill();   // SIGKILL
        QVERIFY(writer.waitForFinished(5000));

        QList<qint64> stored;
        QString odd;
        QVERIFY2(storedLines(writer.readAllStandardOutput(), stored, odd),
                 qPrintable(QStringLiteral("kill %1: %2").arg(k).arg(odd)));
        if (QFile::exists(ledger.path() + QStringLiteral("-journal")))
            ++hotJournals;

        const QString verdict = integrity(ledger.path());
        QVERIFY2(verdict == QLatin1String("ok"), qPrintable(QStringLiteral("kill %1: %2").arg(k).arg(verdict)));

        // The one the writer was storing when it died may or may not be in.
        const qint64 inFlight = stored.isEmpty() ? next : stored.last() + 1;
        for (qint64 n : stored)
            confirmed.insert(n);
        QSet<qint64> seen;
        for (const QVariantList &row : ledger.rows()) {
            const qint64 n = row[1].toLongLong();
            QVERIFY2(!seen.contains(n), qPrintable(QStringLiteral("kill %1: entry %2 twice").arg(k).arg(n)));
            seen.insert(n);
            QVERIFY2(confirmed.contains(n) || n == inFlight,
                     qPrintable(QStringLiteral("kill %1: entry %2 never confirmed").arg(k).arg(n)));
            QCOMPARE(dataColumns(row), writer_entries::stored(n));
        }
        for (qint64 n : std::as_const(confirmed))
            QVERIFY2(seen.contains(n), qPrintable(QStringLiteral("kill %1: confirmed entry %2 lost").arg(k).arg(n)));
        if (seen.contains(inFlight))
            confirmed.insert(inFlight);
        next = inFlight + 1;
    }
    qInfo("%d kills (%d after the file was open), %d left a journal to roll back, %lld entries kept",
          Kills, killsAfterOpen, hotJournals, qlonglong(confirmed.size()));
    QVERIFY2(confirmed.size() > Kills, "too few writes happened between the kills to show anything");
}

void TestFaultsLedger::twoCopiesInTurns()
{
    TempLedger ledger;
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl mine(store, rule());
    QVERIFY(mine.Refresh().ok());

    QProcess other;
    other.start(helper(), {QStringLiteral("serve"), ledger.path()});
    QVERIFY(other.waitForStarted());
    QVERIFY(waitForLine(other, "open"));

    QStringList expected;
    for (int turn = 0; turn < 4; ++turn) {
        const qint64 ours = 100 + turn, theirs = 200 + turn;
        QVERIFY(storeEntry(mine, ours).ok());
        expected.append(QString::number(ours));
        QCOMPARE(ask(other, "add " + QByteArray::number(theirs)), QStringLiteral("stored %1").arg(theirs));
        expected.append(QString::number(theirs));

        QVERIFY(mine.Refresh().ok());
        QCOMPARE(numbersShown(mine), expected);
        QCOMPARE(ask(other, "refresh"), QStringLiteral("rows ") + expected.join(u' '));
    }

    // A row the other copy removed cannot be changed here; nothing stays
    // pending and the next write works.
    const qint64 gone = ledger.rows().first()[0].toLongLong();
    ledger.exec(QStringLiteral("DELETE FROM a_pagar WHERE ID = %1").arg(gone));
    mine.setCurrentRow(0);
    QVERIFY(mine.recordset().Edit().ok());
    QVERIFY(mine.recordset().Fields(QStringLiteral("Descrição")).setValue(QStringLiteral("x")).ok());
    const Status s = mine.recordset().Update();
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("não existe mais")), qPrintable(s.reason()));
    QCOMPARE(mine.editMode(), DataControl::EditMode::None);
    QVERIFY(!mine.recordset().Delete().ok());
    QVERIFY(storeEntry(mine, 300).ok());
    expected.removeFirst();
    expected.append(QStringLiteral("300"));
    QCOMPARE(ask(other, "refresh"), QStringLiteral("rows ") + expected.join(u' '));

    other.write("quit\n");
    QVERIFY(other.waitForFinished(5000));
    QCOMPARE(other.exitCode(), 0);
    QCOMPARE(ledger.count(), expected.size());
    for (const QVariantList &row : ledger.rows())
        QCOMPARE(dataColumns(row), writer_entries::stored(row[1].toLongLong()));
}

void TestFaultsLedger::twoCopiesAtOnce()
{
    TempLedger ledger;
    constexpr int Each = 150;
    QProcess a, b;
    a.start(helper(), {QStringLiteral("loop"), ledger.path(), QStringLiteral("1"), QString::number(Each)});
    b.start(helper(), {QStringLiteral("loop"), ledger.path(), QStringLiteral("100001"), QString::number(Each)});
    QVERIFY(a.waitForFinished(60000));
    QVERIFY(b.waitForFinished(60000));
    QList<qint64> stored;
    QString odd;
    QVERIFY2(storedLines(a.readAllStandardOutput(), stored, odd), qPrintable(odd));
    QVERIFY2(storedLines(b.readAllStandardOutput(), stored, odd), qPrintable(odd));
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);
    QCOMPARE(stored.size(), 2 * Each);

    QCOMPARE(integrity(ledger.path()), QStringLiteral("ok"));
    const QList<QVariantList> rows = ledger.rows();
    QCOMPARE(rows.size(), 2 * Each);
    QSet<qint64> inFile;
    for (const QVariantList &row : rows) {
        inFile.insert(row[1].toLongLong());
        QCOMPARE(dataColumns(row), writer_entries::stored(row[1].toLongLong()));
    }
    for (qint64 n : stored)
        QVERIFY(inFile.contains(n));
}

void TestFaultsLedger::lockHeldShorterThanTheWait()
{
    TempLedger ledger;
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl data(store, rule());
    QVERIFY(data.Refresh().ok());

    QProcess holder;
    holder.start(helper(), {QStringLiteral("hold"), ledger.path(), QStringLiteral("700")});
    QVERIFY(holder.waitForStarted());
    QVERIFY(waitForLine(holder, "held"));
    // Waits for the other copy instead of refusing.
    const Status s = storeEntry(data, 7);
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    QVERIFY(holder.waitForFinished(5000));
    QCOMPARE(ledger.count(), 1);
}

void TestFaultsLedger::fileChangesUnderTheRecordSource_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("reason");   // empty: the operation is not refused

    const struct {
        Fault fault;
        const char *name;
        const char *reason;
    } faults[] = {
        {Fault::Busy, "busy", "em uso"},
        {Fault::ReadOnly, "read-only", "somente leitura"},
        {Fault::Deleted, "deleted", "não existe mais"},
        {Fault::Replaced, "replaced", "substituído"},
        {Fault::Full, "full", "espaço"},
    };
    const struct {
        Op op;
        const char *name;
    } ops[] = {
        {Op::AddNew, "AddNew+Update"}, {Op::Edit, "Edit+Update"}, {Op::Delete, "Delete"},
        {Op::GridChange, "grid row change"}, {Op::GridAppend, "grid new row"}, {Op::Refresh, "Refresh"},
    };
    for (const auto &f : faults) {
        for (const auto &o : ops) {
            QString reason = QString::fromUtf8(f.reason);
            // Reading a file that is still there is no fault; removing a row
            // takes no new page.
            if (o.op == Op::Refresh && (f.fault == Fault::ReadOnly || f.fault == Fault::Full))
                reason.clear();
            if (o.op == Op::Delete && f.fault == Fault::Full)
                reason.clear();
            QTest::addRow("%s, %s", f.name, o.name) << f.fault << o.op << reason;
        }
    }
}

void TestFaultsLedger::fileChangesUnderTheRecordSource()
{
    QFETCH(Fault, fault);
    QFETCH(Op, op);
    QFETCH(QString, reason);

    TempLedger ledger;
    for (qint64 n = 1; n <= 3; ++n)
        ledger.insert(writer_entries::values(n));
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl data(store, rule());
    QVERIFY(data.Refresh().ok());
    data.setCurrentRow(1);
    const QList<QVariantList> before = ledger.rows();
    const QByteArray bytesBefore = ledger.bytes();
    const QString shown = data.value(1, Column::Descricao).toString();

    const QString aside = QDir(ledger.folder()).absoluteFilePath(QStringLiteral("kept.mdb"));
    std::unique_ptr<FileLock> lock;
    QSqlQuery pragma(store.database());
    switch (fault) {
    case Fault::Busy:
        QVERIFY(pragma.exec(QStringLiteral("PRAGMA busy_timeout = 200")));   // the real wait is seconds
        pragma.finish();
        lock = std::make_unique<FileLock>(ledger.path());
        break;
    case Fault::ReadOnly:
        QVERIFY(::chmod(QFile::encodeName(ledger.path()).constData(), 0444) == 0);
        break;
    case Fault::Deleted:
        // A second name keeps the file's bytes where the test can see them.
        QVERIFY(::link(QFile::encodeName(ledger.path()).constData(), QFile::encodeName(aside).constData()) == 0);
        QVERIFY(QFile::remove(ledger.path()));
        break;
    case Fault::Replaced: {
        QVERIFY(QFile::rename(ledger.path(), aside));
        QFile junk(ledger.path());
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray("Planilha de contas\n").repeated(100));
        break;
    }
    case Fault::Full: {
        QVERIFY(pragma.exec(QStringLiteral("PRAGMA page_count")) && pragma.next());
        const int pages = pragma.value(0).toInt();
        QVERIFY(pragma.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)));
        pragma.finish();
        break;
    }
    }

    // Large enough to need new pages in the file.
    const QString big = QStringLiteral("Descrição longa ").repeated(2000);
    auto run = [&]() -> Status {
        Recordset &rs = data.recordset();
        switch (op) {
        case Op::AddNew: {
            if (const Status s = rs.AddNew(); !s)
                return s;
            if (const Status s = rs.Fields(QStringLiteral("nro_documento")).setValue(QStringLiteral("novo")); !s)
                return s;
            if (const Status s = rs.Fields(QStringLiteral("Descrição")).setValue(big); !s)
                return s;
            return rs.Update();
        }
        case Op::Edit:
            if (const Status s = rs.Edit(); !s)
                return s;
            if (const Status s = rs.Fields(QStringLiteral("Descrição")).setValue(big); !s)
                return s;
            return rs.Update();
        case Op::Delete:
            return rs.Delete();
        case Op::GridChange:
            return data.updateRow(1, {{Column::Descricao, big}});
        case Op::GridAppend:
            return data.appendRow({{Column::NroDocumento, QStringLiteral("novo")}, {Column::Descricao, big}});
        case Op::Refresh:
            return data.Refresh();
        }
        return Status::refused(QString());
    };

    const Status s = run();
    QCOMPARE(data.editMode(), DataControl::EditMode::None);
    if (reason.isEmpty()) {
        QVERIFY2(s.ok(), qPrintable(s.reason()));
    } else {
        QVERIFY2(!s.ok(), "the fault was not reported");
        QVERIFY2(s.reason().contains(reason), qPrintable(s.reason()));
        if (op != Op::Refresh) {
            QCOMPARE(data.rowCount(), 3);
            QCOMPARE(data.value(1, Column::Descricao).toString(), shown);
        }
    }

    switch (fault) {
    case Fault::Busy:
    case Fault::ReadOnly:
    case Fault::Full:
        lock.reset();
        if (!reason.isEmpty())
            QCOMPARE(ledger.rows(), before);
        // Once the fault is gone the same operation works.
        QVERIFY(::chmod(QFile::encodeName(ledger.path()).constData(), 0644) == 0);
        QVERIFY(pragma.exec(QStringLiteral("PRAGMA max_page_count = 1073741823")));
        pragma.finish();
        if (!reason.isEmpty()) {
            if (op == Op::Refresh)
                QVERIFY(data.Refresh().ok());
            data.setCurrentRow(1);
            const Status again = run();
            QVERIFY2(again.ok(), qPrintable(again.reason()));
        }
        QCOMPARE(integrity(ledger.path()), QStringLiteral("ok"));
        break;
    case Fault::Deleted:
    case Fault::Replaced: {
        QFile kept(aside);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytesBefore);
        QVERIFY(Store::inspect(ledger.path()) != FileKind::SQLite);
        break;
    }
    }
}

QTEST_GUILESS_MAIN(TestFaultsLedger)
#include "tst_faults_ledger.moc"
