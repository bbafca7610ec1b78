/*
 * Makes and inspects a ledger file through SQLite's C interface, apart from openOnce, which goes
 * through the store. The helpers that run SQL open a connection of their own and close it before
 * they return, so no lock outlives the call; FileLock is the exception and keeps its connection to
 * hold one. A failed set-up ends the test program through qFatal, while fileBytes and integrityOf
 * hand a failure back as a value.
 */
#include "support/temp_ledger.h"

#include "ledger/entry.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/store.h"

#include <QDir>
#include <QFile>
#include <QtTest/QTest>

#include <sqlite3.h>

namespace {

struct Db {
    sqlite3 *h = nullptr;
    explicit Db(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
        // Waits up to five seconds for a lock held by another connection instead of failing at
        // once.
        sqlite3_busy_timeout(h, 5000);
    }
    ~Db() { sqlite3_close(h); }
    void exec(const QString &sql) const
    {
        char *err = nullptr;
        if (sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            const QString msg = QString::fromUtf8(err);
            sqlite3_free(err);
            qFatal("sql failed: %s: %s", qPrintable(sql), qPrintable(msg));
        }
    }
};

// NULL becomes an invalid QVariant and integers stay numbers; other types are read as UTF-8 text
// by their byte length, so the empty text stays apart from no value.
QVariant columnValue(sqlite3_stmt *st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL: return QVariant();
    case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(st, i)));
    default:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)),
                                 sqlite3_column_bytes(st, i));
    }
}

} // namespace

TempLedger::TempLedger()
{
    Db db(path());
    db.exec(ledger::sqlite::dialect().createTable());
}

void TempLedger::redeclare(const QString &textExtra, const QString &dateExtra) const
{
    QStringList columns{ledger::quotedName(ledger::Column::ID) + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT")};
    for (const ledger::Column c : ledger::columnsFrom(ledger::Column::NroDocumento))
        columns.append(QStringLiteral("%1 TEXT %2").arg(ledger::quotedName(c), ledger::isDateColumn(c) ? dateExtra : textExtra));
    // Dropping the table takes its rows and its indexes with it, so this belongs before the rows a
    // test needs are inserted.
    Db db(path());
    db.exec(QStringLiteral("DROP TABLE a_pagar"));
    db.exec(QStringLiteral("CREATE TABLE a_pagar (%1)").arg(columns.join(QStringLiteral(", "))));
}

QString TempLedger::path() const { return QDir(m_dir.path()).absoluteFilePath(QStringLiteral("DADOS.mdb")); }

qint64 TempLedger::insert(const QVariantList &v)
{
    // The values follow the order of the columns in the statement: v[0] goes to nro_documento,
    // v[7] to data_pagamento.
    Q_ASSERT(v.size() == 8);
    Db db(path());
    sqlite3_stmt *st = nullptr;
    const char *sql = "INSERT INTO a_pagar (nro_documento, data_vencimento, valor_documento, cod_fornecedor, "
                      "tipo_documento, \"Descrição\", \"data_lançamento\", data_pagamento) VALUES (?,?,?,?,?,?,?,?)";
    if (sqlite3_prepare_v2(db.h, sql, -1, &st, nullptr) != SQLITE_OK)
        qFatal("prepare failed: %s", sqlite3_errmsg(db.h));
    QList<QByteArray> keep;
    for (int i = 0; i < 8; ++i) {
        if (v[i].isNull()) {
            sqlite3_bind_null(st, i + 1);
        } else {
            keep.append(v[i].toString().toUtf8());
            // Parameters count from 1, and the value is bound as text whatever its type, so a
            // number 7 goes in as "7".
            sqlite3_bind_text(st, i + 1, keep.last().constData(), int(keep.last().size()), SQLITE_TRANSIENT);
        }
    }
    if (sqlite3_step(st) != SQLITE_DONE)
        qFatal("insert failed: %s", sqlite3_errmsg(db.h));
    sqlite3_finalize(st);
    // The last row ID belongs to this connection, so it is read before db closes.
    return sqlite3_last_insert_rowid(db.h);
}

QList<QVariantList> TempLedger::rows() const
{
    Db db(path());
    sqlite3_stmt *st = nullptr;
    const char *sql = "SELECT ID, nro_documento, data_vencimento, valor_documento, cod_fornecedor, tipo_documento, "
                      "\"Descrição\", \"data_lançamento\", data_pagamento FROM a_pagar ORDER BY ID";
    if (sqlite3_prepare_v2(db.h, sql, -1, &st, nullptr) != SQLITE_OK)
        qFatal("prepare failed: %s", sqlite3_errmsg(db.h));
    QList<QVariantList> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        QVariantList r;
        for (int i = 0; i < 9; ++i)
            r.append(columnValue(st, i));
        out.append(r);
    }
    sqlite3_finalize(st);
    return out;
}

QVariantList TempLedger::row(qint64 id) const
{
    // Reads the whole table for one row; an ID that is not there gives an empty list.
    for (const auto &r : rows())
        if (r[0].toLongLong() == id)
            return r;
    return {};
}

void TempLedger::exec(const QString &sql) const { Db(path()).exec(sql); }

int TempLedger::count() const { return int(rows().size()); }

void TempLedger::fill(int n) const
{
    // The recursive query counts from 1 to n and inserts in one statement. It needs n of at least
    // 1, since the first row is made before the limit is tested.
    exec(QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %1) "
                        "INSERT INTO a_pagar (nro_documento) SELECT CAST(i AS TEXT) FROM k")
             .arg(n));
}

QByteArray TempLedger::bytes() const
{
    return fileBytes(path());
}

QByteArray fileBytes(const QString &path, const QByteArray &whenUnreadable)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : whenUnreadable;
}

FileLock::FileLock(const QString &path, const char *begin)
{
    if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        qFatal("cannot open %s", qPrintable(path));
    if (sqlite3_exec(m_db, begin, nullptr, nullptr, nullptr) != SQLITE_OK)
        qFatal("cannot lock %s: %s", qPrintable(path), sqlite3_errmsg(m_db));
}

FileLock::~FileLock() { release(); }

void FileLock::release()
{
    // A second call does nothing, so a test may release the lock early and still let the
    // destructor run.
    if (!m_db)
        return;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
    m_db = nullptr;
}

void TempLedger::setReadOnly(bool readOnly) const
{
    QFile::setPermissions(path(), readOnly ? QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther
                                           : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                 | QFile::ReadOther);
}

void TempLedger::openOnce() const
{
    ledger::Store store;
    if (!store.open(path()))
        qFatal("cannot open the test ledger %s", qPrintable(path()));
}

QStringList folderEntries(const QString &folder)
{
    // QDir::System brings in entries that are neither files nor folders, such as the pipe an
    // import test puts in the ledger's place.
    return QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

QString integrityOf(const QString &path)
{
    sqlite3 *db = nullptr;
    QString verdict = QStringLiteral("cannot open");
    // Opened for writing because rolling back a leftover journal changes the file. A sound file
    // gives the single line "ok".
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK) {
            QStringList lines;
            while (sqlite3_step(st) == SQLITE_ROW)
                lines.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
            verdict = lines.join(u'\n');
        } else {
            verdict = QString::fromUtf8(sqlite3_errmsg(db));
        }
        sqlite3_finalize(st);
    }
    // Reached after a failed open too, as SQLite may leave a handle to close even then.
    sqlite3_close(db);
    return verdict;
}
