/*
 * Puts many desks to work on a new ledger and compares what it then holds with what they reported.
 * measureDesks() picks the engine and the number of desks; measure() stores the shared bills, runs
 * the load, checks the rows and prints the outcome.
 */
#include "bench/desks.h"

#include "engine_ledger.h"
#include "support/desk_load_run.h"

#include <cstdio>

namespace bench {

namespace {

constexpr int SharedBills = 40;

bool measure(EngineLedger &ledger, int desks, int seconds, const char *where)
{
    if (!ledger.made()) {
        std::fprintf(stderr, "quitarel_bench: %s\n", qPrintable(ledger.why()));
        return false;
    }
    // Each shared bill is kept under the ID its insert gave, and all are stored before the first
    // desk starts.
    QHash<qint64, QVariantList> shared;
    for (int n = 0; n < SharedBills; ++n)
        shared.insert(ledger.insert(sharedBill(n)), sharedBill(n));
    DeskLoad load = runDesks(ledger.path(), desks, seconds, shared);
    // Must come before load.faults is read below.
    checkLedger(load, ledger.rows());
    std::printf("%d desks on %s for %d s, adding, editing and settling through the record source, %d bills "
                "settled by whichever desk comes first, random pauses of up to 2 ms:\n  %s\n",
                desks, where, seconds, SharedBills, qPrintable(load.summary()));
    if (load.faults.isEmpty()) {
        std::printf("  the ledger holds exactly what every desk said it stored\n");
        return true;
    }
    std::printf("  NOT AS STORED:\n    %s\n", qPrintable(load.faults.join(QStringLiteral("\n    "))));
    return false;
}

} // namespace

int measureDesks(const pgtest::Cluster *cluster, int seconds)
{
    bool ok = measure(*EngineLedger::make(Engine::File, nullptr), 8, seconds, "one file");
    if (cluster) {
        std::printf("\n");
        // measure() stands before &&, so the server is measured even when the file failed, and
        // that failure still counts.
        ok = measure(*EngineLedger::make(Engine::Server, cluster), 32, seconds, "one server") && ok;
    }
    return ok ? 0 : 1;
}

} // namespace bench
