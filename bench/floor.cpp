/*
 * Times SQLite alone, with no window or record source, running the statements the program would
 * give it. Raw holds the connection; ids() finds the matching rows, readRows() fetches one
 * screenful of them, and write() makes one committed change. runFloor() goes through start-up,
 * commands, scrolling and writes, while runIndexCost() compares the same writes with and without
 * the text indexes. ids(), readRows() and write() end the process on a failure, so that no figure
 * comes from a failed statement.
 */
#include "bench/floor.h"

#include "ledger/entry.h"
#include "ledger/db/transaction.h"
#include "ledger/sqlite/connection.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/statement.h"

#include <QFile>


#include <algorithm>
#include <cstdio>
#include <vector>

namespace bench {

namespace {

// The engine alone, through the ledger's own connection to it.
struct Raw {
    std::unique_ptr<ledger::sqlite::Connection> db;
    explicit Raw(const QString &path)
    {
        ledger::Status why = ledger::Status::success();
        db = ledger::sqlite::Connection::open(QFile::encodeName(path), ledger::sqlite::Connection::Access::ReadWrite,
                                              path, why);
        if (!db)
            qFatal("cannot open %s", qPrintable(path));
        // A rollback journal and a full sync: each commit waits for the disk, and the write
        // figures include that wait. Both settings are also part of the start-up time, as they are
        // made on every open.
        exec("PRAGMA journal_mode=DELETE");
        exec("PRAGMA synchronous=FULL");
    }
    void exec(const QString &sql) const
    {
        if (const ledger::Status s = db->exec(sql); !s)
            qFatal("%s: %s", qPrintable(sql), qPrintable(s.reason()));
    }
    std::unique_ptr<ledger::sqlite::Query> query(const QString &sql) const
    {
        // A statement that cannot be prepared is caught here, before the caller binds anything to
        // it.
        auto q = db->query(sql);
        if (!q->status())
            qFatal("%s: %s", qPrintable(sql), qPrintable(q->status().reason()));
        return q;
    }
};

// Every ID the statement gives, in ID order. Without ORDER BY, as the
// program asks: with it SQLite keeps ID order by computing a date key for
// every row rather than reading the key's index; the order is made here.
std::vector<qint64> ids(const Raw &raw, const ledger::Translation &t)
{
    // An empty condition, as in a default Translation, reads the whole table.
    const QString where = t.condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + t.condition;
    auto st = raw.query(QStringLiteral("SELECT %1 FROM a_pagar%2").arg(ledger::quotedName(ledger::Column::ID), where));
    st->bindAll(t.binds);
    std::vector<qint64> out;
    if (const ledger::Status s = st->each([&](const ledger::db::Query &row) { out.push_back(row.integer(0)); }); !s)
        qFatal("step: %s", qPrintable(s.reason()));
    // The check is one pass, cheaper than a sort when the rows already come in ID order. Callers
    // take the first or last screenful by position, so the order matters.
    if (!std::is_sorted(out.begin(), out.end()))
        std::sort(out.begin(), out.end());
    return out;
}

// Reads every column of the rows, as a grid shows them.
size_t readRows(const Raw &raw, const std::vector<qint64> &all, size_t first, size_t count)
{
    // Also keeps the subtraction below from wrapping, as sizes are unsigned. With 40 rows, first
    // 30 and count 16, 10 rows are read.
    if (first >= all.size())
        return 0;
    count = std::min(count, all.size() - first);
    QStringList markers;
    for (size_t i = 0; i < count; ++i)
        markers.append(QStringLiteral("?"));
    // One marker per row: three rows give IN (?,?,?). The rows may come back in another order than
    // asked, which does not matter to a sum.
    auto st = raw.query(QStringLiteral("SELECT %1 FROM a_pagar WHERE %2 IN (%3)")
                            .arg(ledger::sqlite::dialect().selectList(), ledger::quotedName(ledger::Column::ID),
                                 markers.join(u',')));
    // Parameters count from 1, the vector from 0.
    for (size_t i = 0; i < count; ++i)
        st->bind(int(i + 1), all[first + i]);
    // Adding up the sizes makes every value really be fetched and turned into text. A character of
    // QString takes two bytes, so "Boleto" adds 12; a null adds nothing.
    size_t bytes = 0;
    if (const ledger::Status s = st->each([&](const ledger::db::Query &row) {
            for (int c = 1; c < ledger::ColumnCount; ++c)
                if (const QVariant v = row.text(c); !v.isNull())
                    bytes += size_t(v.toString().size()) * 2;
        });
        !s)
        qFatal("rows: %s", qPrintable(s.reason()));
    return bytes;
}

void write(const Raw &raw, const QString &sql, const QVariantList &binds)
{
    ledger::db::Transaction write(*raw.db, ledger::db::Transaction::Kind::Write);
    auto st = raw.query(sql);
    st->bindAll(binds);
    // If the transaction did not begin, its own reason is reported and nothing is run. The commit
    // follows only a successful run, and lies inside the time the callers measure.
    ledger::Status s = write ? st->run() : write.begun();
    if (s)
        s = write.commit();
    if (!s)
        qFatal("%s: %s", qPrintable(sql), qPrintable(s.reason()));
}

// timeWrites() inserts before it asks, so the table has at least one row by then.
qint64 firstId(const Raw &raw)
{
    auto st = raw.query(QStringLiteral("SELECT min(%1) FROM a_pagar").arg(ledger::quotedName(ledger::Column::ID)));
    return st->next() ? st->integer(0) : 0;
}

// Milliseconds, one sample per round in each list.
struct Writes {
    QList<double> added, edited, settled, deleted;
};

// One round of the same writes the windows make, on the first row.
void timeWrites(const Raw &raw, QDate today, Writes &w)
{
    using ledger::Column;
    // Made before the clock starts, so that formatting the date is not counted.
    const QString day = benchRule().toText(today);
    auto t0 = Clock::now();
    write(raw, ledger::sqlite::dialect().insert(Column::NroDocumento),
          {QStringLiteral("990001-1"), day, QStringLiteral("1.234,56"), QStringLiteral("F1001"),
           QStringLiteral("Boleto"), QStringLiteral("Conta de água e esgoto"), day, QVariant()});
    w.added.append(msSince(t0));
    // Looked up between two timings, so its cost falls in neither. The edit, the settling and the
    // deletion all use this row, hence their order. A round adds one row and deletes one, so the
    // ledger keeps its size, but the next round meets another first row.
    const qint64 id = firstId(raw);
    t0 = Clock::now();
    // The values follow the order of the columns named, with the ID last for the row to change.
    write(raw,
          ledger::sqlite::dialect().update({Column::NroDocumento, Column::DataVencimento, Column::ValorDocumento,
                             Column::CodFornecedor, Column::TipoDocumento, Column::Descricao}),
          {QStringLiteral("990002-1"), day, QStringLiteral("2.345,67"), QStringLiteral("F1002"),
           QStringLiteral("Duplicata"), QStringLiteral("Aluguel do galpão"), id});
    w.edited.append(msSince(t0));
    t0 = Clock::now();
    write(raw, ledger::sqlite::dialect().update({Column::DataPagamento}), {day, id});
    w.settled.append(msSince(t0));
    t0 = Clock::now();
    write(raw, QStringLiteral("DELETE FROM a_pagar WHERE \"ID\" = ?"), {id});
    w.deleted.append(msSince(t0));
}

// The pages of the table, of the day indexes and of the text indexes.
void emitSizes(const Raw &raw)
{
    // Asked of the connection directly, as Raw::query() would end the process on a failure. SQLite
    // has dbstat only when built with it; without it the sizes are left out and the run goes on.
    auto st = raw.db->query(QStringLiteral(
        "SELECT CASE WHEN name LIKE 'a_pagar_texto_%' THEN 'text' WHEN name LIKE 'a_pagar_dia_%' THEN 'day' "
        "WHEN name = 'a_pagar' THEN 'table' ELSE 'other' END, sum(pgsize) FROM dbstat GROUP BY 1"));
    if (const ledger::Status s = st->each([](const ledger::db::Query &row) {
            // Bytes to MB: 2097152 under "table" prints as size:table 2.000.
            emitFigure(QStringLiteral("size:") + row.text(0).toString(), double(row.integer(1)) / (1024.0 * 1024.0));
        });
        !s)
        std::fprintf(stderr, "quitarel_bench: no page sizes (%s)\n", qPrintable(s.reason()));
}

} // namespace

int runFloor(const QString &path, QDate today, const Targets &targets, int repeats, bool startupOnly)
{
    // No condition and no binds: the whole ledger.
    const ledger::Translation everything;

    QList<double> times;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = Clock::now();
        // A new connection each round, so that opening the file and reading its schema are counted
        // every time.
        Raw raw(path);
        const auto all = ids(raw, everything);
        readRows(raw, all, 0, Screenful);
        times.append(msSince(t0));
    }
    emitFigure(QStringLiteral("startup"), median(times));
    // Returns before any of the writes below.
    if (startupOnly)
        return 0;

    // One connection from here on, so later rounds find pages already in its cache.
    Raw raw(path);
    for (const Step &step : commandSteps(today, targets)) {
        // Translated once, outside the timing: only the engine's work is measured.
        const ledger::Translation t = translated(step);
        times.clear();
        size_t rows = 0;
        for (int r = 0; r < repeats; ++r) {
            const auto t0 = Clock::now();
            const auto found = ids(raw, t);
            readRows(raw, found, 0, Screenful);
            times.append(msSince(t0));
            // Nothing is written between the rounds, so the last count stands for all of them.
            rows = found.size();
        }
        emitFigure(step.key, median(times));
        emitFigure(QStringLiteral("rows:") + step.key, double(rows));
    }

    times.clear();
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = Clock::now();
        const auto all = ids(raw, everything);
        // The last screenful, as after a jump to the end: 1000 rows start at 984. A ledger of 16
        // rows or fewer starts at 0, where the subtraction would otherwise wrap.
        readRows(raw, all, all.size() > Screenful ? all.size() - Screenful : 0, Screenful);
        times.append(msSince(t0));
    }
    emitFigure(QStringLiteral("scroll"), median(times));

    // Writes come last because they change the rows: the reads above all see the ledger as it was
    // given.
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
    // QFile::copy() does not overwrite, so a copy left by a run that ended early must go first.
    QFile::remove(bare);
    if (!QFile::copy(path, bare))
        qFatal("cannot copy %s", qPrintable(path));
    {
        // This block closes both connections before the copy is removed. The rounds below also
        // change the file at path, not only the copy.
        Raw with(path);
        emitSizes(with);
        Raw without(bare);
        // The names are gathered before anything is dropped: SQLite refuses to drop an index while
        // a SELECT on the same connection is still running.
        QStringList names;
        if (const ledger::Status s = without.query(QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE 'a_pagar_texto_%'"))
                                         ->each([&](const ledger::db::Query &row) { names.append(row.text(0).toString()); });
            !s)
            qFatal("indexes: %s", qPrintable(s.reason()));
        for (const QString &name : names)
            without.exec(QStringLiteral("DROP INDEX \"%1\"").arg(name));
        // Taken in turns, so that the machine's other work weighs on both.
        Writes withText, withoutText;
        for (int r = 0; r < repeats; ++r) {
            timeWrites(with, today, withText);
            timeWrites(without, today, withoutText);
        }
        // Two figures per write, such as with:new and without:new; their difference is what the
        // text indexes cost.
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
