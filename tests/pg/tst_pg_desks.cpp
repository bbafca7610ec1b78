// Thirty-two desks at once on one server's ledger, each a process of the
// desk helper on a link DADOS.mdb (the program's own record source),
// storing new entries, editing and settling its own and racing the others
// to settle the same bills: every write is stored or refused with a reason,
// none lost; a bill is settled once; every stored entry is exactly as its
// desk last wrote it. The waits are reported, not judged (the benchmark
// runs the same for a minute, beside the eight desks on a file).

#include "engine_ledger.h"
#include "pg_cluster.h"
#include "support/desk_load_run.h"

#include <QtTest/QtTest>

#include <cstdlib>

namespace {

constexpr int Desks = 32;
constexpr int Seconds = 15;
constexpr int Shared = 40;

} // namespace

class TestPgDesks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void thirtyTwoDesksOnOneServer();

private:
    pgtest::Cluster m_cluster;
};

void TestPgDesks::initTestCase()
{
    m_cluster = pgtest::Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
    // libpq's own place for the desks' passwords, as a user would have it.
    ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1);
}

void TestPgDesks::thirtyTwoDesksOnOneServer()
{
    const auto server = EngineLedger::make(Engine::Server, &m_cluster);
    QVERIFY2(server->made(), qPrintable(server->why()));
    QHash<qint64, QVariantList> shared;
    for (int n = 0; n < Shared; ++n)
        shared.insert(server->insert(sharedBill(n)), sharedBill(n));

    DeskLoad load = runDesks(server->path(), Desks, Seconds, shared);
    checkLedger(load, server->rows());
    qInfo("%d desks on one server for %d s: %s", Desks, Seconds, qPrintable(load.summary()));
    QVERIFY2(load.faults.isEmpty(), qPrintable(load.faults.join(u'\n')));
    QVERIFY(load.stored > 0);
}

QTEST_GUILESS_MAIN(TestPgDesks)
#include "tst_pg_desks.moc"
