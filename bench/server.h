#pragma once

// The same ledgers on a PostgreSQL server: a cluster started by
// scripts/bench.sh (tests/pg/cluster.sh), a database of each ledger's own
// made as the admin tool makes one (a_pagar, its day and text indexes, the
// desks' rights), its rows sent through the admin's connection, and a link
// DADOS.mdb in a folder of its own that the program's children open.

#include <QString>

#include <memory>

namespace pgtest {
class Cluster;
}
class EngineLedger;

namespace bench {

// The facts file of the cluster (cluster.sh's cluster.env); also points
// libpq at its password file, as a desk's user would have it.
std::unique_ptr<pgtest::Cluster> loadCluster(const QString &factsFile, QString &error);

// Every row of a generated DADOS.mdb, IDs kept, in a new database on the
// cluster; the link is the result's path(). Null with error when it failed.
std::unique_ptr<EngineLedger> sendLedger(const pgtest::Cluster &cluster, const QString &file, QString &error);

// What a server is for the figures: PostgreSQL's version and settings.
QString serverLine(const pgtest::Cluster &cluster);

} // namespace bench
