#include "bench/floor.h"

#include "ledger/entry.h"
#include "ledger/statement.h"

#include <QFile>

#include <sqlite3.h>


#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

namespace {

struct Raw {
    sqlite3 *db = nullptr;
    explicit Raw(const QString &path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            qFatal("cannot open %s", qPrintable(path));
        sqlite3_busy_timeout(db, 5000);
        exec("PRAGMA journal_mode=DELETE");
        exec("PRAGMA synchronous=FULL");
    }
    ~Raw() { sqlite3_close(db); }
    void exec(const char *sql) const
    {
        char *err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK)
            qFatal("%s: %s", sql, err);
    }
    sqlite3_stmt *prepare(const QString &sql) const
    {
        sqlite3_stmt *st = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &st, nullptr) != SQLITE_OK)
            qFatal("%s: %s", text.constData(), sqlite3_errmsg(db));
        return st;
    }
};

void bind(sqlite3_stmt *st, int at, const QVariant &v)
{
    if (v.isNull()) {
        sqlite3_bind_null(st, at);
    } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
        sqlite3_bind_int64(st, at, v.toLongLong());
    } else {
        const QByteArray text = v.toString().toUtf8();
        sqlite3_bind_text(st, at, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
}

QString columnsSql()
{
    QStringList parts{QStringLiteral("\"ID\"")};
    for (int i = 1; i < ledger::ColumnCount; ++i)
        parts.append(QStringLiteral("CAST(\"%1\" AS TEXT)").arg(ledger::columnName(ledger::columnAt(i))));
    return parts.join(QStringLiteral(", "));
}

// Every ID the statement gives, in ID order. Without ORDER BY, as the
// program asks: with it SQLite keeps ID order by computing a date key for
// every row rather than reading the key's index; the order is made here.
std::vector<qint64> ids(const Raw &raw, const ledger::Translation &t)
{
    const QString where = t.condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + t.condition;
    sqlite3_stmt *st = raw.prepare(QStringLiteral("SELECT \"ID\" FROM a_pagar%1").arg(where));
    for (int i = 0; i < t.binds.size(); ++i)
        bind(st, i + 1, t.binds[i]);
    std::vector<qint64> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out.push_back(sqlite3_column_int64(st, 0));
    if (rc != SQLITE_DONE)
        qFatal("step: %s", sqlite3_errmsg(raw.db));
    sqlite3_finalize(st);
    if (!std::is_sorted(out.begin(), out.end()))
        std::sort(out.begin(), out.end());
    return out;
}

// Reads every column of the rows, as a grid shows them.
size_t readRows(const Raw &raw, const std::vector<qint64> &all, size_t first, size_t count)
{
    if (first >= all.size())
        return 0;
    count = std::min(count, all.size() - first);
    QStringList markers;
    for (size_t i = 0; i < count; ++i)
        markers.append(QStringLiteral("?"));
    sqlite3_stmt *st = raw.prepare(
        QStringLiteral("SELECT %1 FROM a_pagar WHERE \"ID\" IN (%2)").arg(columnsSql(), markers.join(u',')));
    for (size_t i = 0; i < count; ++i)
        sqlite3_bind_int64(st, int(i + 1), all[first + i]);
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 1; c < ledger::ColumnCount; ++c)
            if (sqlite3_column_text(st, c))
                bytes += size_t(sqlite3_column_bytes(st, c));
    sqlite3_finalize(st);
    return bytes;
}

ledger::Translation translated(const Step &step)
{
    ledger::Translation t;
    if (const ledger::Status s = ledger::Statement::translate(step.statement, step.params, benchRule(), t); !s)
        qFatal("%s: %s", qPrintable(step.statement), qPrintable(s.reason()));
    return t;
}

void write(const Raw &raw, const QString &sql, const QVariantList &binds)
{
    raw.exec("BEGIN IMMEDIATE");
    sqlite3_stmt *st = raw.prepare(sql);
    for (int i = 0; i < binds.size(); ++i)
        bind(st, i + 1, binds[i]);
    if (sqlite3_step(st) != SQLITE_DONE)
        qFatal("%s: %s", qPrintable(sql), sqlite3_errmsg(raw.db));
    sqlite3_finalize(st);
    raw.exec("COMMIT");
}

qint64 firstId(const Raw &raw)
{
    sqlite3_stmt *st = raw.prepare(QStringLiteral("SELECT min(\"ID\") FROM a_pagar"));
    sqlite3_step(st);
    const qint64 id = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return id;
}

} // namespace

int runFloor(const QString &path, QDate today, const Targets &targets, int repeats, bool startupOnly)
{
    const ledger::Translation everything;

    QList<double> times;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = Clock::now();
        Raw raw(path);
        const auto all = ids(raw, everything);
        readRows(raw, all, 0, Screenful);
        times.append(msSince(t0));
    }
    emitFigure(QStringLiteral("startup"), median(times));
    if (startupOnly)
        return 0;

    Raw raw(path);
    for (const Step &step : commandSteps(today, targets)) {
        const ledger::Translation t = translated(step);
        times.clear();
        size_t rows = 0;
        for (int r = 0; r < repeats; ++r) {
            const auto t0 = Clock::now();
            const auto found = ids(raw, t);
            readRows(raw, found, 0, Screenful);
            times.append(msSince(t0));
            rows = found.size();
        }
        emitFigure(step.key, median(times));
        emitFigure(QStringLiteral("rows:") + step.key, double(rows));
    }

    times.clear();
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = Clock::now();
        const auto all = ids(raw, everything);
        readRows(raw, all, all.size() > Screenful ? all.size() - Screenful : 0, Screenful);
        times.append(msSince(t0));
    }
    emitFigure(QStringLiteral("scroll"), median(times));

    // The same writes the windows make, on the first row.
    const QString day = benchRule().toText(today);
    QList<double> added, edited, settled, deleted;
    for (int r = 0; r < repeats; ++r) {
        auto t0 = Clock::now();
        write(raw,
              QStringLiteral("INSERT INTO a_pagar (\"nro_documento\", \"data_vencimento\", \"valor_documento\", "
                             "\"cod_fornecedor\", \"tipo_documento\", \"Descrição\", \"data_lançamento\", "
                             "\"data_pagamento\") VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
              {QStringLiteral("990001-1"), day, QStringLiteral("1.234,56"), QStringLiteral("F1001"),
               QStringLiteral("Boleto"), QStringLiteral("Conta de água e esgoto"), day, QVariant()});
        added.append(msSince(t0));
        const qint64 id = firstId(raw);
        t0 = Clock::now();
        write(raw,
              QStringLiteral("UPDATE a_pagar SET \"nro_documento\" = ?, \"data_vencimento\" = ?, "
                             "\"valor_documento\" = ?, \"cod_fornecedor\" = ?, \"tipo_documento\" = ?, "
                             "\"Descrição\" = ? WHERE \"ID\" = ?"),
              {QStringLiteral("990002-1"), day, QStringLiteral("2.345,67"), QStringLiteral("F1002"),
               QStringLiteral("Duplicata"), QStringLiteral("Aluguel do galpão"), id});
        edited.append(msSince(t0));
        t0 = Clock::now();
        write(raw, QStringLiteral("UPDATE a_pagar SET \"data_pagamento\" = ? WHERE \"ID\" = ?"), {day, id});
        settled.append(msSince(t0));
        t0 = Clock::now();
        write(raw, QStringLiteral("DELETE FROM a_pagar WHERE \"ID\" = ?"), {id});
        deleted.append(msSince(t0));
    }
    emitWritesAndMemory(added, edited, settled, deleted);
    return 0;
}

} // namespace bench
