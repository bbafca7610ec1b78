// The list of IDs as runs: every operation Data1 makes on it gives the same
// IDs, place by place, as a plain list would, and a ledger's IDs take a few
// runs, not one entry each.

#include "ledger/id_runs.h"

#include <QtTest/QTest>

#include <algorithm>
#include <random>
#include <vector>

using ledger::IdRuns;

class TestIdRuns : public QObject {
    Q_OBJECT
private slots:
    void sameAsAPlainList_data();
    void sameAsAPlainList();
    void boundsOfAnOrderedList();
    void aLedgerTakesFewRuns();
};

namespace {

IdRuns runsOf(const std::vector<qint64> &ids)
{
    IdRuns out;
    for (const qint64 id : ids)
        out.push_back(id);
    return out;
}

// IDs as a ledger has them: mostly one after the other, some gaps, now and
// then one out of order or twice (a row another copy numbered again).
std::vector<qint64> ledgerLike(std::mt19937 &random, qint64 from, int count)
{
    std::vector<qint64> out;
    qint64 next = from;
    for (int i = 0; i < count; ++i) {
        const unsigned roll = random() % 100;
        if (roll < 10)
            next += 1 + random() % 5;
        else if (roll < 12 && !out.empty())
            next = out.back();   // the same again
        else if (roll < 14)
            next -= random() % 20;
        out.push_back(next++);
    }
    return out;
}

void compare(const IdRuns &runs, const std::vector<qint64> &plain)
{
    QCOMPARE(runs.size(), plain.size());
    QCOMPARE(runs.empty(), plain.empty());
    QVERIFY(runs.toVector() == plain);
    for (size_t i = 0; i < plain.size(); ++i)
        QCOMPARE(runs.at(i), plain[i]);
    if (!plain.empty()) {
        QCOMPARE(runs.front(), plain.front());
        QCOMPARE(runs.back(), plain.back());
    }
}

} // namespace

void TestIdRuns::sameAsAPlainList_data()
{
    QTest::addColumn<int>("start");
    for (int start = 1; start <= 8; ++start)
        QTest::addRow("start %d", start) << start;
}

// Erase (a deleted row), push_back (a new one), append and prepend (pages
// read after the head or before the tail), a range known whole, in any
// order.
void TestIdRuns::sameAsAPlainList()
{
    QFETCH(int, start);
    std::mt19937 random(start);
    std::vector<qint64> plain = ledgerLike(random, 1, 300);
    IdRuns runs = runsOf(plain);
    compare(runs, plain);
    for (int step = 0; step < 400; ++step) {
        switch (random() % 6) {
        case 0:
        case 1:
            if (!plain.empty()) {
                const size_t at = random() % plain.size();
                plain.erase(plain.begin() + qsizetype(at));
                runs.erase(at);
            }
            break;
        case 2: {
            const qint64 id = plain.empty() ? 1 : plain.back() + qint64(random() % 3);
            plain.push_back(id);
            runs.push_back(id);
            break;
        }
        case 3: {
            const std::vector<qint64> more = ledgerLike(random, plain.empty() ? 1 : plain.back() + 1, int(random() % 40));
            plain.insert(plain.end(), more.begin(), more.end());
            runs.append(runsOf(more));
            break;
        }
        case 5: {
            const qint64 first = plain.empty() ? 1 : plain.back() + qint64(random() % 3);
            const size_t count = random() % 50;
            for (size_t i = 0; i < count; ++i)
                plain.push_back(first + qint64(i));
            runs.pushRange(first, count);
            break;
        }
        case 4: {
            const qint64 before = plain.empty() ? 100 : plain.front() - 40;
            const std::vector<qint64> more = ledgerLike(random, before, int(random() % 40));
            plain.insert(plain.begin(), more.begin(), more.end());
            runs.prepend(runsOf(more));
            break;
        }
        }
        compare(runs, plain);
        if (QTest::currentTestFailed())
            return;
    }
}

// What arrives from the reader of the rest is cut to the places between the
// rows already read: by ID, on a list in ID order.
void TestIdRuns::boundsOfAnOrderedList()
{
    const std::vector<qint64> plain{3, 4, 5, 9, 10, 11, 12, 20, 40, 41};
    const IdRuns runs = runsOf(plain);
    for (qint64 id = 0; id <= 45; ++id) {
        QCOMPARE(runs.lowerBound(id), size_t(std::lower_bound(plain.begin(), plain.end(), id) - plain.begin()));
        QCOMPARE(runs.upperBound(id), size_t(std::upper_bound(plain.begin(), plain.end(), id) - plain.begin()));
    }
    QCOMPARE(runs.upperBound(std::numeric_limits<qint64>::max()), plain.size());
    for (size_t keep = 0; keep <= plain.size(); ++keep) {
        IdRuns front = runs;
        front.keepFront(keep);
        compare(front, std::vector<qint64>(plain.begin(), plain.begin() + qsizetype(keep)));
        IdRuns back = runs;
        back.dropFront(keep);
        compare(back, std::vector<qint64>(plain.begin() + qsizetype(keep), plain.end()));
    }
}

void TestIdRuns::aLedgerTakesFewRuns()
{
    IdRuns all;
    for (qint64 id = 1; id <= 1000000; ++id)
        all.push_back(id);
    QCOMPARE(all.runs(), size_t(1));
    QCOMPARE(all.at(654320), qint64(654321));
    // A deleted entry splits its run in two; the next one deleted beside it
    // does not add a third.
    all.erase(500000);
    all.erase(500000);
    QCOMPARE(all.runs(), size_t(2));
    QCOMPARE(all.size(), size_t(999998));
    QCOMPARE(all.at(499999), qint64(500000));
    QCOMPARE(all.at(500000), qint64(500003));
    // Joined again by what comes after it.
    IdRuns rest;
    rest.push_back(1000001);
    all.append(rest);
    QCOMPARE(all.runs(), size_t(2));
}

QTEST_MAIN(TestIdRuns)
#include "tst_id_runs.moc"
