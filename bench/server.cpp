/*
 * Copies a SQLite ledger to a PostgreSQL cluster and describes that cluster in one line.
 * loadCluster comes first: it yields the cluster the other two functions take, and sets PGPASSFILE
 * for the whole process. sendLedger makes the server's ledger, opens the file read-only and gives
 * send() a callback that steps through one SELECT, a row at a time. Both report a failure as null,
 * with the reason in error.
 */
#include "bench/server.h"

#include "engine_ledger.h"
#include "pg_cluster.h"

#include "ledger/entry.h"

#include <QStringList>

#include <sqlite3.h>

#include <cstdlib>

namespace bench {

std::unique_ptr<pgtest::Cluster> loadCluster(const QString &factsFile, QString &error)
{
    auto cluster = std::make_unique<pgtest::Cluster>(pgtest::Cluster::load(factsFile));
    if (!cluster->ready()) {
        error = cluster->notReadyReason();
        return nullptr;
    }
    ::setenv("PGPASSFILE", cluster->factBytes("QPG_PASSFILE").constData(), 1);
    return cluster;
}

std::unique_ptr<EngineLedger> sendLedger(const pgtest::Cluster &cluster, const QString &file, QString &error)
{
    auto server = EngineLedger::make(Engine::Server, &cluster);
    if (!server->made()) {
        error = server->why();
        return nullptr;
    }
    sqlite3 *db = nullptr;
    sqlite3_stmt *rows = nullptr;
    qint64 total = 0;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *count = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM a_pagar", -1, &count, nullptr) == SQLITE_OK
            && sqlite3_step(count) == SQLITE_ROW)
            total = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        QStringList names;
        for (int c = 0; c < ledger::ColumnCount; ++c)
            names.append(ledger::quotedName(ledger::columnAt(c)));
        const QByteArray select = "SELECT " + names.join(QStringLiteral(", ")).toUtf8() + " FROM a_pagar ORDER BY 1";
        sqlite3_prepare_v2(db, select.constData(), -1, &rows, nullptr);
    }
    if (!rows) {
        // Reached when the open or the prepare failed. The message belongs to the connection, so
        // it is copied before the close.
        error = QStringLiteral("%1: %2").arg(file, QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return nullptr;
    }
    const auto next = [&](ledger::pg::Row &row) {
        if (sqlite3_step(rows) != SQLITE_ROW)
            return false;
        row.id = sqlite3_column_int64(rows, 0);
        // Column 0 went to the ID, so texts[0] takes column 1, texts[1] column 2, and so on. A
        // NULL gives a default Value instead of a converted text.
        for (int c = 0; c < int(row.texts.size()); ++c)
            row.texts[size_t(c)] =
                sqlite3_column_type(rows, c + 1) == SQLITE_NULL
                    ? ledger::pg::Value()
                    : ledger::pg::Value(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(rows, c + 1)),
                                                          sqlite3_column_bytes(rows, c + 1)));
        return true;
    };
    // The rows are pulled through next, so the statement and the file stay open until send()
    // returns. A count of 0 skips the sending and leaves error empty: the ledger without rows is
    // then returned as a success.
    error = total > 0 ? server->send(next, total) : QString();
    // The statement goes first, since sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(rows);
    sqlite3_close(db);
    if (!error.isEmpty())
        return nullptr;
    return server;
}

QString serverLine(const pgtest::Cluster &cluster)
{
    const pgtest::Conn c = pgtest::connectWith(cluster.params(cluster.factBytes("QPG_SUPERUSER"), pgtest::Via::Socket));
    const pgtest::Result r = pgtest::exec(
        c.get(), "SELECT current_setting('server_version'), current_setting('shared_buffers'), "
                 "current_setting('fsync'), current_setting('synchronous_commit')");
    // A failed query costs only the details: the caller still gets a line to print.
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        return QStringLiteral("PostgreSQL (version not read)");
    return QStringLiteral("PostgreSQL %1 on this machine (shared_buffers %2, fsync %3, synchronous_commit %4)")
        .arg(QString::fromUtf8(PQgetvalue(r.get(), 0, 0)), QString::fromUtf8(PQgetvalue(r.get(), 0, 1)),
             QString::fromUtf8(PQgetvalue(r.get(), 0, 2)), QString::fromUtf8(PQgetvalue(r.get(), 0, 3)));
}

} // namespace bench
