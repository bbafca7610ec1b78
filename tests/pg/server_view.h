#pragma once

// What the window tests on a server ledger share: the rows as the server
// holds them, the refusals the windows showed, what a user types into NOVO.

#include "engine_ledger.h"
#include "pg_cluster.h"

#include "support/entry_fixture.h"
#include "support/scripted_messages.h"

#include <QStringList>

// The database a ledger of EngineLedger lives in.
inline QByteArray databaseOf(const EngineLedger &ledger) { return ledger.named().section(u' ', 1, 1).toUtf8(); }

// What the server holds, read on a connection of its own each time (the
// server may have been restarted since the last look).
struct ServerView {
    const pgtest::Cluster &cluster;
    QByteArray database;

    pgtest::Conn admin() const
    {
        return pgtest::connectWith(cluster.params(cluster.factBytes("QPG_ADMIN"), pgtest::Via::Socket)
                                       .set("dbname", database));
    }
    // nro_documento, Descrição and data_pagamento of every row, by ID (the
    // IDs themselves are left out: a crash makes the sequence skip some).
    QStringList rows() const
    {
        const pgtest::Conn c = admin();
        const pgtest::Result r =
            pgtest::exec(c.get(), "SELECT coalesce(nro_documento, '-') || ' ' || coalesce(\"Descrição\", '-') "
                                  "|| ' ' || coalesce(data_pagamento, '-') FROM a_pagar ORDER BY \"ID\"");
        QStringList out;
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            return {QStringLiteral("not read: %1").arg(QString::fromUtf8(PQresultErrorMessage(r.get())))};
        for (int i = 0; i < PQntuples(r.get()); ++i)
            out.append(QString::fromUtf8(PQgetvalue(r.get(), i, 0)));
        return out;
    }
};

// The texts of the error boxes shown, in order.
inline QStringList critical(const ScriptedMessages &messages)
{
    QStringList out;
    for (const auto &shown : messages.shown())
        if (shown.icon == ledger::Icon::Critical)
            out.append(shown.text);
    return out;
}

// A new entry as a user types it into NOVO: number NF 9, value, kind and
// the description given.
inline void typeNewEntry(QWidget &novo, const QString &description)
{
    type(novo, "Text1", QStringLiteral("NF 9"));
    type(novo, "Text3", QStringLiteral("9,90"));
    type(novo, "Text5", QStringLiteral("Vale"));
    type(novo, "Text6", description);
}
