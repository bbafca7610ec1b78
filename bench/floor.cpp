#include "bench/floor.h"

#include "ledger/entry.h"
#include "ledger/raw_sqlite.h"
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
};

// Every ID the statement gives, in ID order. Without ORDER BY, as the
// program asks: with it SQLite keeps ID order by computing a date key for
// every row rather than reading the key's index; the order is made here.
std::vector<qint64> ids(const Raw &raw, const ledger::Translation &t)
{
    const QString where = t.condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + t.condition;
    ledger::RawStatement st(raw.db, QStringLiteral("SELECT %1 FROM a_pagar%2").arg(ledger::quotedName(ledger::Column::ID), where));
    for (int i = 0; i < t.binds.size(); ++i)
        st.bind(i + 1, t.binds[i]);
    std::vector<qint64> out;
    if (!st.each([&](sqlite3_stmt *row) { out.push_back(sqlite3_column_int64(row, 0)); }))
        qFatal("step: %s", sqlite3_errmsg(raw.db));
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
    ledger::RawStatement st(raw.db, QStringLiteral("SELECT %1 FROM a_pagar WHERE %2 IN (%3)")
                                        .arg(ledger::selectList(), ledger::quotedName(ledger::Column::ID),
                                             markers.join(u',')));
    for (size_t i = 0; i < count; ++i)
        st.bind(int(i + 1), all[first + i]);
    size_t bytes = 0;
    st.each([&](sqlite3_stmt *row) {
        for (int c = 1; c < ledger::ColumnCount; ++c)
            if (sqlite3_column_text(row, c))
                bytes += size_t(sqlite3_column_bytes(row, c));
    });
    return bytes;
}

void write(const Raw &raw, const QString &sql, const QVariantList &binds)
{
    raw.exec("BEGIN IMMEDIATE");
    ledger::RawStatement st(raw.db, sql);
    for (int i = 0; i < binds.size(); ++i)
        st.bind(i + 1, binds[i]);
    if (st.step() != SQLITE_DONE)
        qFatal("%s: %s", qPrintable(sql), sqlite3_errmsg(raw.db));
    raw.exec("COMMIT");
}

qint64 firstId(const Raw &raw)
{
    ledger::RawStatement st(raw.db, QStringLiteral("SELECT min(%1) FROM a_pagar").arg(ledger::quotedName(ledger::Column::ID)));
    st.step();
    const qint64 id = sqlite3_column_int64(st.get(), 0);
    return id;
}

struct Writes {
    QList<double> added, edited, settled, deleted;
};

// One round of the same writes the windows make, on the first row.
void timeWrites(const Raw &raw, QDate today, Writes &w)
{
    using ledger::Column;
    const QString day = benchRule().toText(today);
    auto t0 = Clock::now();
    write(raw, ledger::insertSql(Column::NroDocumento),
          {QStringLiteral("990001-1"), day, QStringLiteral("1.234,56"), QStringLiteral("F1001"),
           QStringLiteral("Boleto"), QStringLiteral("Conta de água e esgoto"), day, QVariant()});
    w.added.append(msSince(t0));
    const qint64 id = firstId(raw);
    t0 = Clock::now();
    write(raw,
          ledger::updateSql({Column::NroDocumento, Column::DataVencimento, Column::ValorDocumento,
                             Column::CodFornecedor, Column::TipoDocumento, Column::Descricao}),
          {QStringLiteral("990002-1"), day, QStringLiteral("2.345,67"), QStringLiteral("F1002"),
           QStringLiteral("Duplicata"), QStringLiteral("Aluguel do galpão"), id});
    w.edited.append(msSince(t0));
    t0 = Clock::now();
    write(raw, ledger::updateSql({Column::DataPagamento}), {day, id});
    w.settled.append(msSince(t0));
    t0 = Clock::now();
    write(raw, QStringLiteral("DELETE FROM a_pagar WHERE \"ID\" = ?"), {id});
    w.deleted.append(msSince(t0));
}

// The pages of the table, of the day indexes and of the text indexes.
void emitSizes(const Raw &raw)
{
    ledger::RawStatement st(raw.db, QStringLiteral(
        "SELECT CASE WHEN name LIKE 'a_pagar_texto_%' THEN 'text' WHEN name LIKE 'a_pagar_dia_%' THEN 'day' "
        "WHEN name = 'a_pagar' THEN 'table' ELSE 'other' END, sum(pgsize) FROM dbstat GROUP BY 1"));
    if (!st.each([](sqlite3_stmt *row) {
            emitFigure(QStringLiteral("size:") + QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, 0))),
                       double(sqlite3_column_int64(row, 1)) / (1024.0 * 1024.0));
        }))
        std::fprintf(stderr, "quitarel_bench: no page sizes (%s)\n", sqlite3_errmsg(raw.db));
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

    Writes w;
    for (int r = 0; r < repeats; ++r)
        timeWrites(raw, today, w);
    emitWritesAndMemory(w.added, w.edited, w.settled, w.deleted);
    return 0;
}

int runIndexCost(const QString &path, QDate today, int repeats)
{
    // A copy of the file without the text indexes, beside the file with them.
    const QString bare = path + QStringLiteral("-sem-indices-de-texto");
    QFile::remove(bare);
    if (!QFile::copy(path, bare))
        qFatal("cannot copy %s", qPrintable(path));
    {
        Raw with(path);
        emitSizes(with);
        Raw without(bare);
        QStringList names;
        ledger::RawStatement st(without.db, QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE 'a_pagar_texto_%'"));
        st.each([&](sqlite3_stmt *row) { names.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, 0)))); });
        for (const QString &name : names)
            without.exec(QStringLiteral("DROP INDEX \"%1\"").arg(name).toUtf8().constData());
        // Taken in turns, so that the machine's other work weighs on both.
        Writes withText, withoutText;
        for (int r = 0; r < repeats; ++r) {
            timeWrites(with, today, withText);
            timeWrites(without, today, withoutText);
        }
        const auto both = [](const char *key, const QList<double> &a, const QList<double> &b) {
            emitFigure(QStringLiteral("with:") + QLatin1String(key), median(a));
            emitFigure(QStringLiteral("without:") + QLatin1String(key), median(b));
        };
        both("new", withText.added, withoutText.added);
        both("edit", withText.edited, withoutText.edited);
        both("settle", withText.settled, withoutText.settled);
        both("delete", withText.deleted, withoutText.deleted);
    }
    QFile::remove(bare);
    return 0;
}

} // namespace bench
