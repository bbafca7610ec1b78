#pragma once

// One ledger for the tests that run on both engines: a DADOS.mdb that is
// the ledger itself (SQLite), or a link to an a_pagar of its own on the
// test cluster, read and written behind the program's back either way.

#include "pg_cluster.h"

#include <QString>
#include <QVariant>

#include <memory>

enum class Engine { File, Server };

class EngineLedger {
public:
    virtual ~EngineLedger() = default;
    // The cluster's, for a server ledger (none for a file); made() false with
    // why() when it could not be set up.
    static std::unique_ptr<EngineLedger> make(Engine engine, const pgtest::Cluster *cluster);

    virtual bool made() const = 0;
    virtual QString why() const = 0;
    virtual QString folder() const = 0;
    QString path() const { return folder() + QStringLiteral("/DADOS.mdb"); }

    // Eight values, nro_documento .. data_pagamento (null: no value); the new ID.
    virtual qint64 insert(const QVariantList &eightValues) = 0;
    // The nine stored values (ID first), empty when the row is not there.
    virtual QVariantList row(qint64 id) const = 0;
    virtual int count() const = 0;

    // Another copy (another desk) in the middle of a write of the row: it
    // holds what a write of the row needs until released.
    virtual void holdRow(qint64 id) = 0;
    virtual void release() = 0;

    // SQL run on the server as the database's owner (a server ledger only):
    // nothing when done, else the server's error.
    virtual QString ownerSql(const QByteArray &) { return QStringLiteral("not a server"); }

    // The Portuguese a refusal names the ledger by: "o arquivo …" or the server.
    virtual QString named() const = 0;
};

// The link file's connection string for a role on a database of the cluster:
// TLS checked (verify-full) and nothing that a link may not hold (the
// password file comes from PGPASSFILE, set by the test).
QByteArray linkConninfo(const pgtest::Params &params);
