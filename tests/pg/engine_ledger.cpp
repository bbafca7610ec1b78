/*
 * Puts one set of test operations over two kinds of ledger: a local SQLite file, or an a_pagar
 * table in a scratch database that a link file points to. The server ledger does its whole set-up
 * in the constructor and keeps the first error in m_why, so made() must be checked before the
 * ledger is used. Its reads and inserts run in an admin session, while a held row lives in the
 * open transaction of a separate desk session until release().
 */
#include "engine_ledger.h"

#include "ledger/date_rule.h"
#include "ledger/entry.h"
#include "ledger/pg/connection.h"
#include "ledger/pg/link.h"
#include "ledger/pg/schema.h"
#include "support/dates.h"
#include "support/temp_ledger.h"

#include <QDir>
#include <QTemporaryDir>

#include <optional>

namespace {

class FileLedger final : public EngineLedger {
public:
    bool made() const override { return true; }
    QString why() const override { return {}; }
    QString folder() const override { return m_ledger.folder(); }
    qint64 insert(const QVariantList &values) override { return m_ledger.insert(values); }
    QVariantList row(qint64 id) const override { return m_ledger.row(id); }
    int count() const override { return m_ledger.count(); }
    // SQLite locks the whole database for writing, so the row's id has no part in this.
    void holdRow(qint64) override { m_lock = std::make_unique<FileLock>(m_ledger.path(), "BEGIN IMMEDIATE"); }
    void release() override { m_lock.reset(); }
    QString named() const override { return QStringLiteral("O arquivo DADOS.mdb"); }

private:
    TempLedger m_ledger;
    std::unique_ptr<FileLock> m_lock;
};

QByteArray eightColumns()
{
    // insert and row share this list and its order, so value n given to insert comes back at index
    // n + 1 of row, after the ID.
    QStringList names;
    for (const ledger::Column c : ledger::columnsFrom(ledger::Column::NroDocumento))
        names.append(ledger::quotedName(c));
    return names.join(QStringLiteral(", ")).toUtf8();
}

class ServerLedger final : public EngineLedger {
public:
    explicit ServerLedger(const pgtest::Cluster &cluster) : m_cluster(cluster), m_db(cluster)
    {
        if (!m_db.made()) {
            m_why = m_db.error();
            return;
        }
        const QByteArray admin = cluster.factBytes("QPG_ADMIN");
        const QByteArray desk = cluster.factBytes("QPG_DESK");
        m_admin = pgtest::connectWith(m_db.params(admin, pgtest::Via::Socket));
        // The steps run in order, and the first error stays in m_why and ends the set-up; an empty
        // m_why after the loop means that all went through.
        for (const ledger::pg::SchemaStep &step : ledger::pg::schemaSteps(brazilianDates()))
            if (m_why = pgtest::run(m_admin.get(), step.sql); !m_why.isEmpty())
                return;
        ledger::pg::Connection session(m_db.params(admin, pgtest::Via::Socket).conninfo());
        if (const ledger::pg::StartupFailure f = session.open(); f.failed()) {
            m_why = f.detail;
            return;
        }
        // The grants are built from the place found here, so the schema must exist by now.
        const ledger::pg::Place place = ledger::pg::findLedger(session);
        for (const QString &grant : ledger::pg::grantStatements(place, QString::fromUtf8(desk)))
            if (m_why = pgtest::run(m_admin.get(), grant.toUtf8()); !m_why.isEmpty())
                return;
        // Written last, so that a link exists only once the schema and the desk's rights are in
        // place.
        if (const auto refused = ledger::pg::writeLink(path(), linkConninfo(m_db.params(desk))))
            m_why = QStringLiteral("link not written: %1").arg(int(refused->kind));
    }
    ~ServerLedger() override
    {
        // The holder goes first, then the admin session; the members are destroyed after that,
        // m_db among them, which drops the database.
        release();
        m_admin.reset();
    }

    bool made() const override { return m_why.isEmpty(); }
    QString why() const override { return m_why; }
    QString folder() const override { return m_dir.path(); }

    qint64 insert(const QVariantList &values) override
    {
        QList<QByteArray> utf8;
        // These are bare pointers into utf8, which must stay unchanged until the insert has run. A
        // null value becomes a null pointer, SQL's NULL, and an empty string stays an empty
        // string.
        QList<const char *> params;
        for (const QVariant &v : values)
            utf8.append(v.isNull() ? QByteArray() : v.toString().toUtf8());
        for (int i = 0; i < values.size(); ++i)
            params.append(values[i].isNull() ? nullptr : utf8[i].constData());
        // The count is fixed at 8, so values must hold eight entries; the server works out their
        // types from the columns.
        const pgtest::Result r(PQexecParams(admin(),
                                            "INSERT INTO a_pagar (" + eightColumns()
                                                + ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING \"ID\"",
                                            8, nullptr, params.constData(), nullptr, nullptr, 0));
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            qFatal("insert: %s", PQresultErrorMessage(r.get()));
        return QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong();
    }

    QVariantList row(qint64 id) const override
    {
        const pgtest::Result r = pgtest::exec(admin(), "SELECT \"ID\", " + eightColumns()
                                                                 + " FROM a_pagar WHERE \"ID\" = " + QByteArray::number(id));
        QVariantList out;
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1)
            return out;
        out.append(QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong());
        for (int c = 1; c < PQnfields(r.get()); ++c)
            out.append(PQgetisnull(r.get(), 0, c) ? QVariant() : QVariant(QString::fromUtf8(PQgetvalue(r.get(), 0, c))));
        return out;
    }

    int count() const override
    {
        const pgtest::Result r = pgtest::exec(admin(), "SELECT count(*) FROM a_pagar");
        return QByteArray(PQgetvalue(r.get(), 0, 0)).toInt();
    }

    // Another desk's write under way: its transaction holds the row's lock.
    void holdRow(qint64 id) override
    {
        m_holder = pgtest::connectWith(m_db.params(m_cluster.factBytes("QPG_DESK"), pgtest::Via::Socket));
        // The explicit BEGIN keeps the transaction, and with it the lock, open after this call
        // returns. An id that is not there locks nothing and gives no error.
        const QString held = pgtest::run(m_holder.get(), "BEGIN; SELECT 1 FROM a_pagar WHERE \"ID\" = "
                                                             + QByteArray::number(id) + " FOR UPDATE");
        if (!held.isEmpty())
            qFatal("row lock: %s", qPrintable(held));
    }
    void release() override
    {
        // Rolling back waits for the server's answer, so the lock is gone when this returns;
        // closing alone would not wait.
        if (m_holder)
            (void)pgtest::run(m_holder.get(), "ROLLBACK");
        m_holder.reset();
    }

    QString ownerSql(const QByteArray &sql) override { return pgtest::run(admin(), sql); }

    // Connected again after a restart of the server.
    PGconn *admin() const
    {
        // A restart leaves the old session dead, and this probe takes the failure instead of the
        // caller's statement.
        const pgtest::Result probe = pgtest::exec(m_admin.get(), "SELECT 1");
        if (PQresultStatus(probe.get()) != PGRES_TUPLES_OK)
            PQreset(m_admin.get());
        return m_admin.get();
    }

    QString named() const override
    {
        return QStringLiteral("banco %1 do servidor %2 (porta %3)")
            .arg(QString::fromUtf8(m_db.name()), m_cluster.fact("QPG_HOSTNAME"), m_cluster.fact("QPG_PORT"));
    }

private:
    const pgtest::Cluster &m_cluster;
    pgtest::ScratchDatabase m_db;
    QTemporaryDir m_dir;
    pgtest::Conn m_admin;
    pgtest::Conn m_holder;
    QString m_why;
};

} // namespace

QByteArray linkConninfo(const pgtest::Params &params)
{
    pgtest::Params p = params;
    p.remove("passfile").remove("connect_timeout");
    return p.conninfo();
}

std::unique_ptr<EngineLedger> EngineLedger::make(Engine engine, const pgtest::Cluster *cluster)
{
    // Only the file engine may come with a null cluster.
    if (engine == Engine::File)
        return std::make_unique<FileLedger>();
    return std::make_unique<ServerLedger>(*cluster);
}
