// Eight desks at once on one file, each storing new entries, editing and
// settling its own and racing the others to settle the same bills, through
// the record source: every write is stored or refused with a reason, never
// lost unseen; a bill is settled once; the file stays sound; every stored
// entry is exactly as its desk last wrote it. The waits are reported, not
// judged (the benchmark runs the same for a minute).

#include "support/desk_load_run.h"
#include "support/temp_ledger.h"

#include <QtTest/QtTest>

namespace {

constexpr int Desks = 8;
constexpr int Seconds = 15;
constexpr int Shared = 40;

} // namespace

class TestDesks : public QObject {
    Q_OBJECT
private slots:
    void eightDesksOnOneFile();
};

void TestDesks::eightDesksOnOneFile()
{
    TempLedger file;
    QHash<qint64, QVariantList> shared;
    for (int n = 0; n < Shared; ++n)
        shared.insert(file.insert(sharedBill(n)), sharedBill(n));

    DeskLoad load = runDesks(file.path(), Desks, Seconds, shared);
    QCOMPARE(integrityOf(file.path()), QStringLiteral("ok"));
    checkLedger(load, file.rows());
    qInfo("%d desks on one file for %d s: %s", Desks, Seconds, qPrintable(load.summary()));
    QVERIFY2(load.faults.isEmpty(), qPrintable(load.faults.join(u'\n')));
    QVERIFY(load.stored > 0);
}

QTEST_GUILESS_MAIN(TestDesks)
#include "tst_desks.moc"
