#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

struct sqlite3;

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
    // n rows at once, nro_documento "1".."n", the other columns NULL.
    void fill(int n) const;
    // The file's bytes, to show it was left untouched.
    QByteArray bytes() const;
    // a_pagar made again, empty, as the program makes it but with each text
    // column declared TEXT textExtra and each date column TEXT dateExtra
    // (a COLLATE, a DEFAULT), as another tool may have made the file.
    void redeclare(const QString &textExtra, const QString &dateExtra) const;
    // Made read-only for every user (as the store sees it), or back.
    void setReadOnly(bool readOnly) const;
    // As after a first start, its day indexes made, so that the next start
    // writes nothing to it.
    void openOnce() const;

private:
    QTemporaryDir m_dir;
};

// A file's bytes, or whenUnreadable when it cannot be read (a test may show
// which it was in a failure's output).
QByteArray fileBytes(const QString &path, const QByteArray &whenUnreadable = {});

// Everything in a folder, hidden and system entries too, by name: to show
// that nothing was left beside the ledger or taken away.
QStringList folderEntries(const QString &folder);

// SQLite's own verdict on the file, through a fresh connection (which also
// rolls back what a killed copy left half-written, as the next start would).
QString integrityOf(const QString &path);

// Another copy of the program in the middle of a write: holds the file's
// lock from a second connection until released or destroyed.
class FileLock {
public:
    // begin: "BEGIN IMMEDIATE" (a write is starting) or "BEGIN EXCLUSIVE"
    // (a write is being committed; readers wait too).
    explicit FileLock(const QString &path, const char *begin = "BEGIN EXCLUSIVE");
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    void release();

private:
    sqlite3 *m_db = nullptr;
};
