// Faults the ledger must survive without a window: a copy killed in the
// middle of a write, two copies on one file, and the file made busy,
// read-only, deleted, replaced or full under an open record source.

#include "support/file_faults.h"
#include "support/writer_entries.h"

#include "ledger/entry.h"
#include "ledger/record_source.h"
#include "ledger/store.h"
#include "support/dates.h"
#include "support/temp_ledger.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest/QTest>

#include <sqlite3.h>

using namespace ledger;

namespace {

// Tests the record source and its store against one ledger file that other processes write, lock
// or die on, or that a fault changes under them. The other copy is a separate helper process,
// started in loop, serve or hold mode and followed through the lines it prints. The table of
// faults works inside the test process instead, applying a file_faults::Fault once the store has
// opened the file and loaded its rows. Tests then compare what was reported as stored or refused
// with the rows and the integrity verdict read back from the file.
QString helper() { return QStringLiteral(QUITAREL_HELPERS_DIR "/ledger_writer"); }

// Column 0 is the ID, which a test cannot predict. The columns after it follow from the entry's
// number, so they can be compared whole with writer_entries::stored(n).
QVariantList dataColumns(const QVariantList &row) { return row.mid(1); }

// The numbers of the "stored N" lines; any other line but "open" fails.
bool storedLines(const QByteArray &out, QList<qint64> &numbers, QString &odd)
{
    // "open\nstored 7\nstored 8\n" splits into "open", the two numbers' lines and an empty tail,
    // which is why empty pieces are passed over.
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("stored "))
            numbers.append(line.mid(7).toLongLong());
        else if (!line.isEmpty() && line != "open")
            odd = QString::fromUtf8(line);
    }
    // Numbers are added to the list without clearing it, so twoCopiesAtOnce can collect both
    // writers in one list.
    return odd.isEmpty();
}

// Line-by-line talk with a helper in serve mode.
QString ask(QProcess &p, const QByteArray &command)
{
    p.write(command + '\n');
    // The buffer is checked before waiting: waitForReadyRead reports only new data, so waiting
    // with a whole line already buffered could run out the time. The ten seconds count for each
    // wait, not for the whole answer.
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
    // Takes a single line and leaves later ones in the buffer, where killedMidWrite goes on
    // reading the "stored" lines.
    return p.readLine().trimmed() == expected;
}

QStringList numbersShown(const DataControl &data)
{
    // Reads the rows loaded in the control, in its order, so a Refresh has to come first for the
    // other copy's entries to appear.
    QStringList out;
    for (int row = 0; row < data.rowCount(); ++row)
        out.append(data.value(row, Column::NroDocumento).toString());
    return out;
}

// The first three go through the Recordset and work on the current row or a new one. GridChange
// and GridAppend call updateRow and appendRow on the DataControl directly, without Edit or AddNew.
enum class Op { AddNew, Edit, Delete, GridChange, GridAppend, Refresh };

} // namespace

// Lets addColumn and QFETCH carry these enums in the test table. The macro has to stand outside
// the unnamed namespace.
Q_DECLARE_METATYPE(file_faults::Kind)
Q_DECLARE_METATYPE(Op)

class TestFaultsLedger : public QObject {
    Q_OBJECT
private slots:
    void killedMidWrite();
    void twoCopiesInTurns();
    void twoCopiesAtOnce();
    void lockHeldShorterThanTheWait();
    void lockHeldLongerThanTheWait();
    void fileChangesUnderTheRecordSource_data();
    void fileChangesUnderTheRecordSource();
};

// Each round starts a writer at `next`, kills it, and reconciles what it printed with what the
// file holds. The confirmed set grows over all the rounds, so an entry stored in the first one is
// looked for again after every later kill.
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
        // Mostly among the writes, once a few are stored whatever the
        // machine's pace; sometimes while the file is being opened.
        QByteArray said;
        // bounded(5) gives 0 to 4, so about four rounds in five wait for "open" and for some
        // stored lines. The others go straight to the short wait and may be killed before the file
        // is open.
        if (random.bounded(5) != 0) {
            QVERIFY2(waitForLine(writer, "open"), "the writer did not open the file");
            ++killsAfterOpen;
            // Asks for one to three stored lines before the kill.
            for (int n = 1 + int(random.bounded(3)); n > 0; --n) {
                while (!writer.canReadLine())
                    QVERIFY2(writer.waitForReadyRead(10000), "the writer stopped storing");
                // A line read here has left the process's buffer, so it is kept and later joined
                // in front of whatever is still unread.
                said += writer.readLine();
            }
        }
        // Serves as a pause of 0 to 39 ms that is meant to time out, so its result is ignored. A
        // writer that ended by itself is caught by the state check that follows.
        writer.waitForFinished(int(random.bounded(40)));
        QCOMPARE(writer.state(), QProcess::Running);
        writer.kill();   // SIGKILL
        QVERIFY(writer.waitForFinished(5000));

        QList<qint64> stored;
        QString odd;
        // Parsed only after the process has ended, so that all it managed to print before dying is
        // counted.
        QVERIFY2(storedLines(said + writer.readAllStandardOutput(), stored, odd),
                 qPrintable(QStringLiteral("kill %1: %2").arg(k).arg(odd)));
        // Has to be looked at before integrityOf and rows() read the file, because SQLite rolls a
        // leftover journal back on the next read and then removes it.
        if (QFile::exists(ledger.path() + QStringLiteral("-journal")))
            ++hotJournals;

        const QString verdict = integrityOf(ledger.path());
        QVERIFY2(verdict == QLatin1String("ok"), qPrintable(QStringLiteral("kill %1: %2").arg(k).arg(verdict)));

        // The one the writer was storing when it died may or may not be in.
        const qint64 inFlight = stored.isEmpty() ? next : stored.last() + 1;
        // With next = 5 and the lines "stored 5" to "stored 7", entry 8 is in flight. With no line
        // at all, it is entry 5 itself.
        for (qint64 n : stored)
            confirmed.insert(n);
        QSet<qint64> seen;
        for (const QVariantList &row : ledger.rows()) {
            const qint64 n = row[1].toLongLong();
            QVERIFY2(!seen.contains(n), qPrintable(QStringLiteral("kill %1: entry %2 twice").arg(k).arg(n)));
            seen.insert(n);
            // A row needs a confirmation from this round or an earlier one, or must be the single
            // entry in flight. Anything else was never reported by a writer.
            QVERIFY2(confirmed.contains(n) || n == inFlight,
                     qPrintable(QStringLiteral("kill %1: entry %2 never confirmed").arg(k).arg(n)));
            // Comparing every data column shows that an entry is in the file whole or not at all,
            // the one in flight included.
            QCOMPARE(dataColumns(row), writer_entries::stored(n));
        }
        for (qint64 n : std::as_const(confirmed))
            QVERIFY2(seen.contains(n), qPrintable(QStringLiteral("kill %1: confirmed entry %2 lost").arg(k).arg(n)));
        // Once seen in the file after the rollback, the entry is committed, so later kills may not
        // lose it either.
        if (seen.contains(inFlight))
            confirmed.insert(inFlight);
        // The number in flight is passed over even when its entry is absent. No number is handed
        // out twice, so a duplicate in the file is a real one.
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
    DataControl mine(store, brazilianDates());
    QVERIFY(mine.Refresh().ok());

    QProcess other;
    other.start(helper(), {QStringLiteral("serve"), ledger.path()});
    QVERIFY(other.waitForStarted());
    QVERIFY(waitForLine(other, "open"));

    QStringList expected;
    for (int turn = 0; turn < 4; ++turn) {
        // Turn 0 stores 100 then 200, turn 1 stores 101 then 201. The expected list is therefore
        // in order of storing, not of number: 100 200 101 201 and so on.
        const qint64 ours = 100 + turn, theirs = 200 + turn;
        QVERIFY(writer_entries::store(mine, ours).ok());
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
    // Deletes behind the back of `mine`, which is not refreshed and so still has the entry as its
    // row 0.
    ledger.exec(QStringLiteral("DELETE FROM a_pagar WHERE ID = %1").arg(gone));
    mine.setCurrentRow(0);
    QVERIFY(mine.recordset().Edit().ok());
    QVERIFY(mine.recordset().Fields(QStringLiteral("Descrição")).setValue(QStringLiteral("x")).ok());
    // Edit and setValue still succeed on the removed row; the refusal comes only here, when the
    // change goes to the file.
    const Status s = mine.recordset().Update();
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("não existe mais")), qPrintable(s.reason()));
    QCOMPARE(mine.editMode(), DataControl::EditMode::None);
    QVERIFY(!mine.recordset().Delete().ok());
    QVERIFY(writer_entries::store(mine, 300).ok());
    // The removed entry was the first one stored, 100. With it gone and 300 added, the eight
    // expected numbers are again eight.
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
    // Starting at 1 and at 100001 with 150 entries each keeps the two ranges apart, so a number
    // tells which writer stored it.
    a.start(helper(), {QStringLiteral("loop"), ledger.path(), QStringLiteral("1"), QString::number(Each)});
    b.start(helper(), {QStringLiteral("loop"), ledger.path(), QStringLiteral("100001"), QString::number(Each)});
    // The second writer keeps running while the first is waited for, so both compete for the file.
    QVERIFY(a.waitForFinished(60000));
    QVERIFY(b.waitForFinished(60000));
    QList<qint64> stored;
    QString odd;
    QVERIFY2(storedLines(a.readAllStandardOutput(), stored, odd), qPrintable(odd));
    QVERIFY2(storedLines(b.readAllStandardOutput(), stored, odd), qPrintable(odd));
    QCOMPARE(a.exitCode(), 0);
    QCOMPARE(b.exitCode(), 0);
    QCOMPARE(stored.size(), 2 * Each);

    QCOMPARE(integrityOf(ledger.path()), QStringLiteral("ok"));
    const QList<QVariantList> rows = ledger.rows();
    // The count and the lookup below work together: with 300 rows and all 300 reported numbers
    // among them, nothing was lost, doubled or added.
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
    DataControl data(store, brazilianDates());
    QVERIFY(data.Refresh().ok());

    QProcess holder;
    holder.start(helper(), {QStringLiteral("hold"), ledger.path(), QStringLiteral("700")});
    QVERIFY(holder.waitForStarted());
    // The store below must not begin before the helper has the lock, or it could finish first and
    // prove nothing about waiting.
    QVERIFY(waitForLine(holder, "held"));
    // Waits for the other copy instead of refusing.
    const Status s = writer_entries::store(data, 7);
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    QVERIFY(holder.waitForFinished(5000));
    QCOMPARE(ledger.count(), 1);
}

// With the store's own wait, not a shortened one: the other copy keeps the
// file past it, then dies holding the lock.
void TestFaultsLedger::lockHeldLongerThanTheWait()
{
    TempLedger ledger;
    // One entry beforehand lets the row count of 1 after the refusal show that the new one was not
    // left in the control.
    ledger.insert(writer_entries::values(1));
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl data(store, brazilianDates());
    QVERIFY(data.Refresh().ok());

    QProcess holder;
    holder.start(helper(), {QStringLiteral("hold"), ledger.path(), QStringLiteral("60000")});
    QVERIFY(holder.waitForStarted());
    QVERIFY(waitForLine(holder, "held"));
    // Blocks for the store's whole wait before the refusal comes back, which makes this test slow
    // by design.
    const Status s = writer_entries::store(data, 2);
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("em uso")), qPrintable(s.reason()));
    QCOMPARE(data.editMode(), DataControl::EditMode::None);
    QCOMPARE(data.rowCount(), 1);

    // The system drops a dead process's file locks, so the same store can write again without
    // being reopened.
    holder.kill();
    QVERIFY(holder.waitForFinished(5000));
    QVERIFY(writer_entries::store(data, 2).ok());
    QCOMPARE(ledger.count(), 2);
    QCOMPARE(integrityOf(ledger.path()), QStringLiteral("ok"));
}

void TestFaultsLedger::fileChangesUnderTheRecordSource_data()
{
    using file_faults::Kind;
    QTest::addColumn<Kind>("fault");
    QTest::addColumn<Op>("op");
    QTest::addColumn<bool>("refused");

    const struct {
        Op op;
        const char *name;
    } ops[] = {
        {Op::AddNew, "AddNew+Update"}, {Op::Edit, "Edit+Update"}, {Op::Delete, "Delete"},
        {Op::GridChange, "grid row change"}, {Op::GridAppend, "grid new row"}, {Op::Refresh, "Refresh"},
    };
    for (const Kind f : file_faults::all) {
        for (const auto &o : ops) {
            // Removing a row takes no new page.
            const bool refused = o.op == Op::Refresh ? file_faults::refusesReads(f)
                                                     : !(o.op == Op::Delete && f == Kind::Full);
            // Every fault is expected to stop every write except Full with Delete. Refresh is
            // stopped only by the faults that refusesReads names. Full with "grid new row" is
            // therefore refused, Full with "Delete" is not.
            QTest::addRow("%s, %s", file_faults::name(f), o.name) << f << o.op << refused;
        }
    }
}

void TestFaultsLedger::fileChangesUnderTheRecordSource()
{
    QFETCH(file_faults::Kind, fault);
    QFETCH(Op, op);
    QFETCH(bool, refused);

    TempLedger ledger;
    for (qint64 n = 1; n <= 3; ++n)
        ledger.insert(writer_entries::values(n));
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl data(store, brazilianDates());
    QVERIFY(data.Refresh().ok());
    // Edit and Delete work on the current row, and GridChange names row 1 itself, so all three aim
    // at the middle entry of three.
    data.setCurrentRow(1);
    const QString shown = data.value(1, Column::Descricao).toString();

    // Comes after open and Refresh, so the fault meets a store already in use. The text of row 1
    // was taken before it, for the comparison after a refusal.
    file_faults::Fault applied(fault, ledger, store);
    QVERIFY(applied.applied());

    // Large enough to need new pages in the file.
    const QString big = QStringLiteral("Descrição longa ").repeated(2000);
    // Returns at the first step that refuses, so the reason may come from AddNew or Edit as well
    // as from Update. It is run again unchanged after the fault is lifted.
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
        return Status::refused(Refusal::Kind::Refused);
    };

    const Status s = run();
    // Holds for both outcomes: neither a success nor a refusal at any step may leave an edit open.
    QCOMPARE(data.editMode(), DataControl::EditMode::None);
    if (!refused) {
        QVERIFY2(s.ok(), qPrintable(s.reason()));
        return;
    }
    QVERIFY2(!s.ok(), "the fault was not reported");
    QVERIFY2(s.reason().contains(file_faults::reasonWord(fault)), qPrintable(s.reason()));
    // A refused write must leave the loaded rows as they were. A refused Refresh is exempt from
    // this.
    if (op != Op::Refresh) {
        QCOMPARE(data.rowCount(), 3);
        QCOMPARE(data.value(1, Column::Descricao).toString(), shown);
    }

    applied.lift();
    // Compared before the retry, since an operation that works changes the bytes.
    QCOMPARE(applied.openedBytes(), applied.bytesBefore());
    if (applied.liftable()) {
        // Once the fault is gone the same operation works.
        if (op == Op::Refresh)
            QVERIFY(data.Refresh().ok());
        // Selects the middle row again, so that the retry aims at the same entry even after a
        // Refresh.
        data.setCurrentRow(1);
        const Status again = run();
        QVERIFY2(again.ok(), qPrintable(again.reason()));
        QCOMPARE(integrityOf(ledger.path()), QStringLiteral("ok"));
    } else {
        // For a fault that cannot be lifted, the refused operation must not have left a fresh
        // database at the path.
        QVERIFY(Store::inspect(ledger.path()) != FileKind::SQLite);
    }
}

QTEST_GUILESS_MAIN(TestFaultsLedger)
#include "tst_faults_ledger.moc"
