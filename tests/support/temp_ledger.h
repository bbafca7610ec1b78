#pragma once

#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// A DADOS.mdb in a fresh folder, read and written behind the program's back
// through SQLite itself, so tests see exactly what is stored.
class TempLedger {
public:
    // With the empty table a_pagar, as the program makes it.
    TempLedger();

    QString folder() const { return m_dir.path(); }
    QString path() const;

    // Eight values, nro_documento .. data_pagamento; a null QVariant stores
    // no value. Returns the new ID.
    qint64 insert(const QVariantList &eightValues);
    // All rows by ID, nine values each (ID as qint64, others QString or null).
    QList<QVariantList> rows() const;
    QVariantList row(qint64 id) const;
    // Runs raw SQL (test set-up only).
    void exec(const QString &sql) const;
    int count() const;

private:
    QTemporaryDir m_dir;
};
