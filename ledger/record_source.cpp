#include "ledger/record_source.h"

#include "ledger/id_runs.h"
#include "ledger/raw_sqlite.h"
#include "ledger/statement.h"
#include "ledger/store.h"
#include "ledger/values.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

namespace ledger {

namespace {

// Rows are read from the file this many at a time, and only a few batches
// are kept, so a ledger of any size holds little more than its IDs.
constexpr int BatchSize = 64;
constexpr size_t MaxBatches = 64;
// Places the tail is read back towards when a row just before it is painted.
constexpr int NearTail = 4;
constexpr int DataColumns = ColumnCount - 1;   // all but ID


QString noCurrentRow() { return QStringLiteral("Não há lançamento selecionado."); }

QString unknownColumn(const QString &name)
{
    return QStringLiteral("A coluna \"%1\" não existe na tabela a_pagar.").arg(name);
}

QString rowGone()
{
    return QStringLiteral("O lançamento não existe mais no arquivo (pode ter sido excluído por outra "
                          "cópia do programa). Nada foi gravado.");
}

QVariantList readValues(const QSqlQuery &q)
{
    QVariantList out;
    out.reserve(DataColumns);
    for (int i = 1; i < ColumnCount; ++i)
        out.append(values::fromStored(q.value(i)));
    return out;
}

// The connection's last error, as the driver would report it, for the
// store's Portuguese reasons.
QSqlError errorOf(sqlite3 *db)
{
    return QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(db)), QSqlError::StatementError,
                     QString::number(sqlite3_extended_errcode(db)));
}

bool run(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Steps q to the end, appending the ID of each row to out.
template <class List>
bool appendIds(RawStatement &q, List &out)
{
    return q.each([&](sqlite3_stmt *st) { out.push_back(sqlite3_column_int64(st, 0)); });
}

// Steps q, whose IDs lie after low up to high, to the end and puts them in
// ID order in out. An index gives its IDs in the order of its key: marking
// each in a bitmap of the range puts them in order without holding every ID
// on its own (a million IDs mark 125 kB), and stop() is asked now and then,
// so that a newer Refresh need not wait for the end. Only a range too wide
// for a bitmap is gathered whole and sorted.
constexpr qint64 MaxMarks = qint64(1) << 25;
bool readInOrder(RawStatement &q, qint64 low, qint64 high, IdRuns &out, const std::function<bool()> &stop = {})
{
    if (high <= low || quint64(high) - quint64(low) > quint64(MaxMarks)) {
        std::vector<qint64> ids;
        if (!appendIds(q, ids) || (stop && stop()))
            return false;
        if (!std::is_sorted(ids.begin(), ids.end()))
            std::sort(ids.begin(), ids.end());
        for (const qint64 id : ids)
            out.push_back(id);
        return true;
    }
    std::vector<quint64> marks(size_t((high - low) / 64 + 1));
    bool inRange = true;
    const bool read = q.each([&](sqlite3_stmt *st) {
        const qint64 id = sqlite3_column_int64(st, 0);
        inRange = inRange && id > low && id <= high;
        if (!inRange)
            return;
        const quint64 at = quint64(id - low - 1);
        marks[at / 64] |= quint64(1) << (at % 64);
    });
    if (!read || !inRange)
        return false;
    for (size_t word = 0; word < marks.size(); ++word) {
        if (word % 4096 == 0 && stop && stop())
            return false;
        for (quint64 w = marks[word]; w != 0; w &= w - 1)
            out.push_back(low + 1 + qint64(word * 64) + std::countr_zero(w));
    }
    return true;
}

// How many rows of the whole table have an ID after low up to high, in the
// read transaction under way: count(*) of the whole table reads its
// smallest index, the ranges few rows (the first ones, and those added
// since the Refresh).
bool rowsBetween(sqlite3 *db, qint64 low, qint64 high, qint64 &n)
{
    qint64 all = 0, upToLow = 0, pastHigh = 0;
    const auto one = [&](const char *sql, qint64 bound, qint64 &out) {
        RawStatement q(db, QString::fromLatin1(sql));
        if (std::strchr(sql, '?'))
            q.bind(1, bound);
        return q.each([&](sqlite3_stmt *st) { out = sqlite3_column_int64(st, 0); });
    };
    if (!one("SELECT count(*) FROM a_pagar", 0, all) || !one("SELECT count(*) FROM a_pagar WHERE \"ID\" <= ?", low, upToLow)
        || !one("SELECT count(*) FROM a_pagar WHERE \"ID\" > ?", high, pastHigh))
        return false;
    n = std::max<qint64>(0, all - upToLow - pastHigh);
    return true;
}

// Whether n rows between low and high are every ID there: a ledger's IDs
// run one after the other where nothing was deleted, and then they need
// not be read one by one.
bool everyId(qint64 low, qint64 high, qint64 n) { return high > low && quint64(high) - quint64(low) == quint64(n); }

} // namespace

// Reads the rest of a statement's IDs on a connection of its own, so that the
// window goes on answering while a large ledger's rows are read. What it
// found reaches Data1 through its event queue; a newer Refresh drops it.
class DataControl::RestReader {
public:
    // The IDs read are those from after low up to high; of the whole table
    // they are counted first, and read only if some are missing.
    RestReader(DataControl *owner, quint64 generation, const QString &path, const QString &sql,
               const QVariantList &binds, qint64 low, qint64 high, bool wholeTable)
    {
        m_read.start(
            QFile::encodeName(path),
            [=, this](sqlite3 *db) {
                if (!run(db, "BEGIN"))
                    return;
                qint64 n = 0;
                if (wholeTable && rowsBetween(db, low, high, n) && everyId(low, high, n)) {
                    m_ids.pushRange(low + 1, size_t(n));
                    m_ok = true;
                } else {
                    RawStatement q(db, sql);
                    for (int i = 0; i < binds.size(); ++i)
                        q.bind(i + 1, binds[i]);
                    m_ok = readInOrder(q, low, high, m_ids, [this] { return m_read.cancelled(); });
                }
                run(db, "COMMIT");
            },
            [=, this] {
                if (!m_ok)
                    m_ids.clear();
                QMetaObject::invokeMethod(owner, [owner, generation] { owner->restArrived(generation); },
                                          Qt::QueuedConnection);
            });
    }
    RestReader(const RestReader &) = delete;
    RestReader &operator=(const RestReader &) = delete;

    void wait() { m_read.wait(); }
    // After wait(): the IDs in ID order, or false when the read failed.
    bool take(IdRuns &out)
    {
        out.swap(m_ids);
        return m_ok;
    }

private:
    bool m_ok = false;
    IdRuns m_ids;
    BackgroundRead m_read;   // last: stopped before the rest goes
};

struct DataControl::Rows {
    // The IDs of the statement's rows by place: first the head, read in
    // order up to the row with ID cursor. Until the end is known that is all
    // the places there are; once it is (counted on the way to the last row),
    // gap places follow, not read yet, their IDs between cursor and tailLow,
    // and then the tail, read. The gap holds no IDs, so a count of a million
    // rows costs nothing until they are read.
    IdRuns head;
    int gap = 0;
    IdRuns tail;
    bool endKnown = true;
    qint64 cursor = 0;
    qint64 tailLow = 0;
    qint64 ceiling = 0;    // the highest ID when it ran: rows added later are not its rows
    QString condition;     // the statement, for the pages still to read
    QVariantList binds;
    int failedReads = 0;   // of the reader of the rest

    // Stored values by ID, read a batch of places at a time; the oldest
    // batches are dropped.
    struct Cached {
        QVariantList values;   // empty: not found
        quint64 load = 0;
    };
    std::unordered_map<qint64, Cached> cache;
    std::deque<std::pair<quint64, std::vector<qint64>>> loads;
    quint64 loadCount = 0;

    int headEnd() const { return int(head.size()); }
    int tailStart() const { return headEnd() + gap; }
    int count() const { return tailStart() + int(tail.size()); }
    bool complete() const { return endKnown && gap == 0; }
    bool known(int row) const { return row >= 0 && row < count() && (row < headEnd() || row >= tailStart()); }
    // A new row goes after the last one, a deleted one leaves its part.
    void append(qint64 id) { (gap > 0 || !tail.empty() ? tail : head).push_back(id); }
    void erase(int row)
    {
        if (row < headEnd())
            head.erase(size_t(row));
        else
            tail.erase(size_t(row - tailStart()));
    }
    void forget(qint64 id) { cache.erase(id); }

    // The statement's IDs after the cursor: where the head goes on. With
    // a limit, in ID order through the table itself: an index on a day key
    // would make SQLite read every match first and sort them.
    // anyOrder: read whole and put in order afterwards.
    QString after(const char *order, int limit, bool anyOrder = false) const
    {
        QString sql = QStringLiteral("SELECT \"ID\" FROM a_pagar%1 WHERE ").arg(limit > 0 ? QStringLiteral(" NOT INDEXED") : QString());
        if (!condition.isEmpty())
            sql += u'(' + condition + QStringLiteral(") AND ");
        // Read whole, a condition goes by its own index if it has one, and
        // the whole table by its smallest index rather than every row's
        // page: the + keeps SQLite from walking the table for the bounds.
        const bool byIndex = limit <= 0 && (anyOrder || !condition.isEmpty());
        const QString id = byIndex ? QStringLiteral("+\"ID\"") : QStringLiteral("\"ID\"");
        sql += QStringLiteral("%1 > ? AND %1 <= ?").arg(id);
        if (limit > 0)
            sql += QStringLiteral(" ORDER BY \"ID\" %1 LIMIT %2").arg(QLatin1String(order)).arg(limit);
        return sql;
    }
    // Reads up to limit IDs after the cursor (up to the tail, if known) and
    // moves the cursor past them; `found` gets them in order.
    bool readHead(sqlite3 *db, int limit, IdRuns &found, bool &atEnd);
    // Of the whole table, the last limit IDs after the cursor up to high,
    // in ID order.
    bool readBack(sqlite3 *db, qint64 high, int limit, IdRuns &found) const
    {
        RawStatement q(db, after("DESC", limit));
        q.bind(1, cursor);
        q.bind(2, high);
        std::vector<qint64> page;
        if (!appendIds(q, page))
            return false;
        for (auto it = page.rbegin(); it != page.rend(); ++it)
            found.push_back(*it);
        return true;
    }

    qint64 id(int row) const
    {
        if (!known(row))
            return -1;
        return row < headEnd() ? head.at(size_t(row)) : tail.at(size_t(row - tailStart()));
    }
    // The stored values of a row, read with its batch; null when the batch
    // could not be read (it is tried again next time).
    const QVariantList *find(const Store &store, int row);
    bool load(const Store &store, int batch);
};

bool DataControl::Rows::readHead(sqlite3 *db, int limit, IdRuns &found, bool &atEnd)
{
    const qint64 bound = endKnown ? tailLow - 1 : ceiling;
    RawStatement q(db, after("ASC", limit));
    for (int i = 0; i < binds.size(); ++i)
        q.bind(i + 1, binds[i]);
    q.bind(int(binds.size()) + 1, cursor);
    q.bind(int(binds.size()) + 2, bound);
    // A page comes in ID order; the rest whole, in the order of an index.
    if (!(limit > 0 ? appendIds(q, found) : readInOrder(q, cursor, bound, found)))
        return false;
    atEnd = limit <= 0 || int(found.size()) < limit;
    cursor = atEnd ? bound : found.back();
    return true;
}

const QVariantList *DataControl::Rows::find(const Store &store, int row)
{
    const qint64 rowId = id(row);
    if (rowId < 0)
        return nullptr;
    auto it = cache.find(rowId);
    if (it == cache.end()) {
        if (!load(store, row / BatchSize))
            return nullptr;
        it = cache.find(rowId);
        if (it == cache.end())
            return nullptr;
    }
    const QVariantList &v = it->second.values;
    return v.isEmpty() ? nullptr : &v;
}

bool DataControl::Rows::load(const Store &store, int batch)
{
    const int first = batch * BatchSize;
    const int last = std::min(count(), first + BatchSize);
    if (first >= last)
        return false;
    std::vector<qint64> wanted;
    wanted.reserve(size_t(last - first));
    for (int i = first; i < last; ++i)
        if (const qint64 rowId = id(i); rowId >= 0)
            wanted.push_back(rowId);
    if (wanted.empty())
        return false;

    QStringList markers;
    for (size_t i = 0; i < wanted.size(); ++i)
        markers.append(QStringLiteral("?"));
    QSqlQuery q(store.database());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM a_pagar WHERE \"ID\" IN (%2)")
                       .arg(selectList(), markers.join(u','))))
        return false;
    for (const qint64 rowId : wanted)
        q.addBindValue(rowId);
    if (!q.exec())
        return false;

    std::unordered_map<qint64, QVariantList> byId;
    while (q.next())
        byId.emplace(q.value(0).toLongLong(), readValues(q));
    if (q.lastError().isValid())
        return false;

    const quint64 stamp = ++loadCount;
    for (const qint64 rowId : wanted) {
        auto found = byId.find(rowId);
        cache[rowId] = Cached{found != byId.end() ? std::move(found->second) : QVariantList(), stamp};
    }
    loads.emplace_back(stamp, std::move(wanted));
    while (loads.size() > MaxBatches) {
        for (const qint64 rowId : loads.front().second) {
            const auto it = cache.find(rowId);
            if (it != cache.end() && it->second.load == loads.front().first)
                cache.erase(it);
        }
        loads.pop_front();
    }
    return true;
}

// Field -------------------------------------------------------------------

Field::Field(DataControl *owner, const QString &name) : m_owner(owner), m_name(name) {}

bool Field::exists() const { return columnByName(m_name).has_value(); }

Status Field::read(QVariant &out) const
{
    out = QVariant();
    const auto column = columnByName(m_name);
    if (!column)
        return Status::refused(unknownColumn(m_name));
    return m_owner->readField(*column, out);
}

QVariant Field::Value() const
{
    QVariant v;
    return read(v) ? v : QVariant();
}

Status Field::setValue(const QVariant &value)
{
    const auto column = columnByName(m_name);
    if (!column) {
        m_owner->clearPending();
        return Status::refused(unknownColumn(m_name));
    }
    return m_owner->setField(*column, value);
}

// Recordset ---------------------------------------------------------------

bool Recordset::Eof() const { return m_owner->knownRows() == 0; }
Status Recordset::AddNew() { return m_owner->openNew(); }
Status Recordset::Edit() { return m_owner->openCurrent(); }
Field Recordset::Fields(const QString &name) { return Field(m_owner, name); }
Status Recordset::Update() { return m_owner->storePending(); }
void Recordset::CancelUpdate() { m_owner->clearPending(); }
Status Recordset::Delete() { return m_owner->deleteCurrent(); }

// DataControl -------------------------------------------------------------

DataControl::DataControl(Store &store, const DateRule &rule, QObject *parent)
    : QObject(parent), m_store(store), m_rule(rule), m_rows(std::make_unique<Rows>())
{
}

DataControl::~DataControl() = default;

void DataControl::setRecordSource(const QString &statement, const QVariantList &params)
{
    m_statement = statement;
    m_params = params;
}

DataControl::Paging &DataControl::paging()
{
    static Paging p;
    return p;
}

Status DataControl::Refresh()
{
    clearPending();
    Translation t;
    Status s = Statement::translate(m_statement, m_params, m_rule, t);
    auto rows = std::make_unique<Rows>();
    if (s)
        s = readFirst(*rows, t.condition, t.binds, t.dayKey || t.textKey);
    // A refused Refresh keeps the rows shown, and the pages still to come
    // of them.
    if (!s)
        return s;

    m_rest.reset();
    emit aboutToReset();
    m_rows = std::move(rows);
    ++m_generation;
    m_current = m_rows->count() > 0 ? 0 : -1;
    emit reset();
    emit currentRowChanged(m_current);
    readRestLater();
    return s;
}

// Once the first rows are on screen, or a write is done: a moment later,
// so that the reading does not compete with the paint.
void DataControl::readRestLater(int afterMs)
{
    if (m_rows->complete() || !paging().inBackground)
        return;
    m_restQueued = true;
    QTimer::singleShot(afterMs, this, [this, generation = m_generation] {
        m_restQueued = false;
        if (generation != m_generation || m_rows->complete() || m_rest)
            return;
        const Rows &r = *m_rows;
        m_rest = std::make_unique<RestReader>(this, m_generation, m_store.path(), r.after("", 0, true),
                                              r.binds + QVariantList{r.cursor, r.ceiling}, r.cursor, r.ceiling,
                                              r.condition.isEmpty());
    });
}

QString DataControl::notOpen() { return QStringLiteral("O arquivo DADOS.mdb não está aberto."); }

// The first screenfuls of the statement, in one read transaction so that
// they and the highest ID agree. A comparison that an index answers (a day
// key, a text column) and that few rows meet is answered whole from its
// index; when many do, the first of them are met soon in ID order.
Status DataControl::readFirst(Rows &rows, const QString &condition, const QVariantList &binds, bool indexed)
{
    if (const Status s = m_store.checkPresent(); !s)
        return s;
    sqlite3 *db = sqliteHandle(m_store.database());
    if (!db)
        return Status::refused(notOpen());
    const bool own = sqlite3_get_autocommit(db) != 0;
    if (own && !run(db, "BEGIN"))
        return Status::refused(m_store.describe(errorOf(db)));

    rows.condition = condition;
    rows.binds = binds;
    rows.endKnown = false;
    const Paging &p = paging();
    // The statement's rows lie between the lowest and the highest ID of
    // this transaction; reads that follow keep to that range.
    RawStatement bounds(db, QStringLiteral("SELECT (SELECT min(\"ID\") FROM a_pagar), (SELECT max(\"ID\") FROM a_pagar)"));
    bool read = bounds.each([&](sqlite3_stmt *st) {
        rows.ceiling = sqlite3_column_int64(st, 1);
        const qint64 lowest = sqlite3_column_int64(st, 0);
        rows.cursor = sqlite3_column_type(st, 0) == SQLITE_NULL ? rows.ceiling
                                                                 : std::max(lowest, std::numeric_limits<qint64>::min() + 1) - 1;
    });
    const qint64 floor = rows.cursor;
    IdRuns found;
    bool atEnd = false;
    bool whole = false;
    if (read && indexed) {
        // In the transaction of the highest ID: no row can be past it.
        RawStatement probe(db, QStringLiteral("SELECT \"ID\" FROM a_pagar WHERE %1 LIMIT %2")
                                   .arg(condition)
                                   .arg(p.probeRows + 1));
        for (int i = 0; i < binds.size(); ++i)
            probe.bind(i + 1, binds[i]);
        std::vector<qint64> few;
        read = appendIds(probe, few);
        whole = read && int(few.size()) <= p.probeRows;
        if (whole) {
            std::sort(few.begin(), few.end());
            for (const qint64 id : few)
                found.push_back(id);
            atEnd = true;
            rows.cursor = rows.ceiling;
        }
    }
    if (read && !whole) {
        // Matches that sit only late in ID order would make the walk through
        // the table long: past a few milliseconds the index answers instead.
        QElapsedTimer clock;
        clock.start();
        if (indexed)
            sqlite3_progress_handler(db, 1000, [](void *c) -> int {
                return static_cast<QElapsedTimer *>(c)->elapsed() > 15 ? 1 : 0;
            }, &clock);
        read = rows.readHead(db, condition.isEmpty() ? p.firstRows : p.firstMatches, found, atEnd);
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        if (!read && sqlite3_errcode(db) == SQLITE_INTERRUPT) {
            found.clear();
            rows.cursor = floor;
            read = rows.readHead(db, 0, found, atEnd);
        }
    }
    const QSqlError error = read ? QSqlError() : errorOf(db);
    if (own)
        run(db, read ? "COMMIT" : "ROLLBACK");
    if (!read)
        return Status::refused(m_store.describe(error));
    rows.head.swap(found);
    rows.endKnown = atEnd;
    return Status::success();
}

int DataControl::rowCount() const
{
    (void)const_cast<DataControl *>(this)->fetchAll();
    return m_rows->count();
}

int DataControl::knownRows() const { return m_rows->count(); }

bool DataControl::hasMoreRows() const { return !m_rows->endKnown; }

bool DataControl::isRead(int row) const { return m_rows->known(row); }

Status DataControl::fetchMore()
{
    if (m_rows->endKnown)
        return Status::success();
    return readPage(paging().pageRows);
}

// Up to limit IDs after the head (0: all of them), on the program's own
// connection.
Status DataControl::readAfterHead(int limit, IdRuns &found, bool &atEnd)
{
    if (const Status s = m_store.checkPresent(); !s)
        return s;
    sqlite3 *db = sqliteHandle(m_store.database());
    if (!db)
        return Status::refused(notOpen());
    if (!m_rows->readHead(db, limit, found, atEnd))
        return Status::refused(m_store.describe(errorOf(db)));
    return Status::success();
}

// The next page after the rows read so far, at the end of the places.
Status DataControl::readPage(int limit)
{
    IdRuns found;
    bool atEnd = false;
    if (const Status s = readAfterHead(limit, found, atEnd); !s)
        return s;
    const int first = m_rows->count();
    const int added = int(found.size());
    emit aboutToFetch(first, added, atEnd);
    m_rows->head.append(found);
    m_rows->endKnown = atEnd;
    emit fetched(first, added, atEnd);
    return Status::success();
}

Status DataControl::fetchAll()
{
    if (m_rows->complete())
        return Status::success();
    if (m_rest) {
        m_rest->wait();
        restArrived(m_generation);
        if (m_rows->complete())
            return Status::success();
    }
    // Without a reader of its own (or when it failed): here, at once.
    IdRuns found;
    bool atEnd = false;
    if (const Status s = readAfterHead(0, found, atEnd); !s)
        return s;
    placeRest(std::move(found));
    return Status::success();
}

// The rest of the rows, read in the background; dropped if a newer Refresh
// came meanwhile, or if the file is no longer the one opened.
void DataControl::restArrived(quint64 generation)
{
    if (generation != m_generation || !m_rest)
        return;
    m_rest->wait();
    IdRuns found;
    const bool ok = m_rest->take(found);
    m_rest.reset();
    if (!ok) {
        // A busy file, say: tried again a few times, a while later; the grid
        // meanwhile reads its pages itself as it scrolls.
        if (++m_rows->failedReads < 3)
            readRestLater(1000);
        return;
    }
    if (!m_store.checkPresent())
        return;
    const qint64 bound = m_rows->endKnown ? m_rows->tailLow : std::numeric_limits<qint64>::max();
    found.keepFront(found.lowerBound(bound));
    found.dropFront(found.upperBound(m_rows->cursor));
    m_rows->cursor = m_rows->endKnown ? m_rows->tailLow - 1 : m_rows->ceiling;
    placeRest(std::move(found));
}

// Every row after the head: appended when the end was not known, or put in
// the places between the head and the tail. Those were counted, and other
// copies may have deleted rows since: the places then follow what is there.
void DataControl::placeRest(IdRuns rest)
{
    Rows &r = *m_rows;
    const int n = int(rest.size());
    const bool endWasKnown = r.endKnown;
    if (endWasKnown) {
        if (n > r.gap) {
            const int first = r.tailStart();
            const int more = n - r.gap;
            emit aboutToFetch(first, more, false);
            r.gap = n;
            if (m_current >= first)
                m_current += more;
            emit fetched(first, more, false);
        }
        while (r.gap > n) {
            const int row = r.tailStart() - 1;
            emit aboutToRemove(row);
            --r.gap;
            if (m_current > row)
                --m_current;
            emit removed(row);
        }
    }
    const int first = r.headEnd();
    if (!endWasKnown)
        emit aboutToFetch(first, n, true);
    r.head.append(rest);
    r.gap = 0;
    r.endKnown = true;
    if (!endWasKnown)
        emit fetched(first, n, true);
    else if (n > 0)
        emit rowsRead(first, n);
}

// Ctrl+End on the whole table: the last page and a count of the rows
// between, instead of every ID. Counting the rows of a condition costs as
// much as reading them, so those are read.
Status DataControl::reachEnd()
{
    if (m_rows->endKnown)
        return Status::success();
    if (!m_rows->condition.isEmpty())
        return fetchAll();
    if (const Status s = m_store.checkPresent(); !s)
        return s;
    sqlite3 *db = sqliteHandle(m_store.database());
    if (!db)
        return Status::refused(notOpen());
    Rows &r = *m_rows;
    const bool own = sqlite3_get_autocommit(db) != 0;
    if (own && !run(db, "BEGIN"))
        return Status::refused(m_store.describe(errorOf(db)));
    qint64 rest = 0;
    bool read = rowsBetween(db, r.cursor, r.ceiling, rest);
    const bool whole = read && everyId(r.cursor, r.ceiling, rest);
    IdRuns tail;
    read = read && (whole || r.readBack(db, r.ceiling, paging().pageRows, tail));
    const QSqlError error = read ? QSqlError() : errorOf(db);
    if (own)
        run(db, read ? "COMMIT" : "ROLLBACK");
    if (!read)
        return Status::refused(m_store.describe(error));

    if (whole) {
        // Every ID up to the highest: the rest is known, with nothing to read.
        IdRuns all;
        all.pushRange(r.cursor + 1, size_t(rest));
        m_rest.reset();
        placeRest(std::move(all));
        r.cursor = r.ceiling;
        return Status::success();
    }
    const int between = int(std::max<qint64>(0, rest - qint64(tail.size())));
    const int first = r.count();
    const int added = between + int(tail.size());
    emit aboutToFetch(first, added, true);
    r.gap = between;
    r.tail.swap(tail);
    r.tailLow = r.tail.empty() ? r.ceiling + 1 : r.tail.front();
    r.endKnown = true;
    if (between == 0)
        r.cursor = r.ceiling;
    emit fetched(first, added, true);
    return Status::success();
}

// Reads back from the tail, a page at a time, while the rows before it are
// still far from there. Places only filled in: nothing moves.
void DataControl::readBeforeTail(int row) const
{
    Rows &r = *m_rows;
    const int page = paging().pageRows;
    sqlite3 *db = sqliteHandle(m_store.database());
    while (db && !r.known(row) && r.gap > page && r.tailStart() - row <= NearTail * page) {
        IdRuns found;
        if (!r.readBack(db, r.tailLow - 1, page, found) || int(found.size()) < page)
            return;   // fewer than counted: the rest, when it comes, puts them right
        r.tail.prepend(found);
        r.gap -= page;
        r.tailLow = found.front();
    }
}

// A place not read yet, which a caller needs now.
void DataControl::knowRow(int row) const
{
    if (row < 0 || m_rows->known(row))
        return;
    auto *self = const_cast<DataControl *>(this);
    if (!m_rows->endKnown && row < m_rows->count() + 4 * paging().pageRows) {
        while (!m_rows->endKnown && row >= m_rows->count())
            if (!self->readPage(paging().pageRows))
                return;
        return;
    }
    if (row < m_rows->count() || !m_rows->endKnown)
        (void)self->fetchAll();
}

void DataControl::setCurrentRow(int row)
{
    if (row < -1 || row == m_current)
        return;
    knowRow(row);
    if (row >= m_rows->count())
        return;
    // A place that could not be read is no entry to act on, and the one
    // current before is not where the user now is either.
    if (row >= 0 && !m_rows->known(row))
        row = -1;
    if (row == m_current)
        return;
    m_current = row;
    emit currentRowChanged(row);
}

qint64 DataControl::idAt(int row) const
{
    knowRow(row);
    return m_rows->id(row);
}

QVariant DataControl::value(int row, Column column) const
{
    if (row < 0)
        return QVariant();
    // Painting a place between the head and the tail reads only near the
    // tail; further off it shows empty until the rest has been read.
    if (row < m_rows->count() && !m_rows->known(row))
        readBeforeTail(row);
    else
        knowRow(row);
    if (!m_rows->known(row)) {
        // Shown as not read yet: the reader of the rest brings it, also
        // after it was refused before (a while later, then).
        if (!m_rest && !m_restQueued)
            const_cast<DataControl *>(this)->readRestLater(m_rows->failedReads > 0 ? 1000 : 0);
        return QVariant();
    }
    if (column == Column::ID)
        return QString::number(m_rows->id(row));
    const QVariantList *v = m_rows->find(m_store, row);
    return v ? v->at(index(column) - 1) : QVariant();
}

Status DataControl::readField(Column column, QVariant &out) const
{
    if (m_mode != EditMode::None) {
        if (m_pending.contains(column)) {
            out = m_pending.value(column);
            return Status::success();
        }
        if (m_mode == EditMode::AddNew)
            return Status::success();   // a new row has no value yet, not even an ID
    }
    const int row = m_mode == EditMode::Edit ? m_editRow : m_current;
    if (row < 0 || row >= knownRows())
        return Status::refused(noCurrentRow());
    if (column == Column::ID) {
        out = QString::number(idAt(row));
        return Status::success();
    }
    // Straight from the file: a window copies what is stored now.
    QVariantList stored;
    if (const Status s = readStored(idAt(row), stored); !s)
        return s;
    out = stored.at(index(column) - 1);
    return Status::success();
}

Status DataControl::readStored(qint64 id, QVariantList &out) const
{
    QSqlQuery q(m_store.database());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM a_pagar WHERE \"ID\" = ?").arg(selectList())))
        return Status::refused(m_store.describe(q.lastError()));
    q.addBindValue(id);
    if (!q.exec())
        return Status::refused(m_store.describe(q.lastError()));
    if (!q.next()) {
        if (q.lastError().isValid())
            return Status::refused(m_store.describe(q.lastError()));
        return Status::refused(QStringLiteral("O lançamento não existe mais no arquivo (pode ter sido "
                                              "excluído por outra cópia do programa)."));
    }
    out = readValues(q);
    return Status::success();
}

Status DataControl::setField(Column column, const QVariant &value)
{
    if (m_mode == EditMode::None)
        return Status::refused(QStringLiteral("Nenhum lançamento foi aberto para gravação."));
    QVariant stored;
    if (const Status s = values::toStored(column, value, m_rule, stored); !s) {
        // Nothing of a row with a refused value may be stored later.
        clearPending();
        return s;
    }
    m_pending.insert(column, stored);
    return Status::success();
}

Status DataControl::openNew()
{
    clearPending();
    m_mode = EditMode::AddNew;
    return Status::success();
}

Status DataControl::openCurrent()
{
    clearPending();
    if (m_current < 0)
        return Status::refused(noCurrentRow());
    m_mode = EditMode::Edit;
    m_editRow = m_current;
    m_editId = idAt(m_current);
    return Status::success();
}

void DataControl::clearPending()
{
    m_mode = EditMode::None;
    m_pending.clear();
    m_editRow = -1;
    m_editId = 0;
}

Status DataControl::storePending()
{
    const EditMode mode = m_mode;
    const QHash<Column, QVariant> pending = m_pending;
    const int row = m_editRow;
    const qint64 id = m_editId;
    clearPending();

    switch (mode) {
    case EditMode::None:
        return Status::refused(QStringLiteral("Não há lançamento aberto para gravar."));
    case EditMode::AddNew:
        return storeNew(pending);
    case EditMode::Edit:
        if (idAt(row) != id)
            return Status::refused(noCurrentRow());
        return storeChanges(row, pending);
    }
    return Status::refused(QString());
}

Status DataControl::toStored(const QHash<Column, QVariant> &values, QHash<Column, QVariant> &stored) const
{
    for (auto it = values.begin(); it != values.end(); ++it) {
        QVariant v;
        if (const Status s = values::toStored(it.key(), it.value(), m_rule, v); !s)
            return s;
        stored.insert(it.key(), v);
    }
    return Status::success();
}

Status DataControl::updateRow(int row, const QHash<Column, QVariant> &values)
{
    clearPending();
    knowRow(row);
    if (row < 0 || row >= knownRows())
        return Status::refused(noCurrentRow());
    QHash<Column, QVariant> stored;
    if (const Status s = toStored(values, stored); !s)
        return s;
    return storeChanges(row, stored);
}

Status DataControl::appendRow(const QHash<Column, QVariant> &values)
{
    clearPending();
    QHash<Column, QVariant> stored;
    if (const Status s = toStored(values, stored); !s)
        return s;
    return storeNew(stored);
}

// One statement in its own transaction. IMMEDIATE takes the write lock first
// (waiting a few seconds for another copy), so the change cannot fail half-way
// for a busy file. expectOneRow: a row another copy deleted is refused.
Status DataControl::write(const QString &sql, const QVariantList &binds, bool expectOneRow, qint64 *newId)
{
    if (const Status s = m_store.checkWritable(); !s)
        return s;
    // A reader still at the rest of the rows would hold the file until it
    // is done: the write goes first, the reading starts again after it.
    const bool reading = m_rest != nullptr;
    m_rest.reset();
    const auto again = qScopeGuard([this, reading] {
        if (reading)
            readRestLater();
    });
    const QSqlDatabase db = m_store.database();
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return Status::refused(m_store.describe(q.lastError()));
    Status s = Status::success();
    if (!q.prepare(sql)) {
        s = Status::refused(m_store.describe(q.lastError()));
    } else {
        for (const QVariant &b : binds)
            q.addBindValue(b);
        if (!q.exec())
            s = Status::refused(m_store.describe(q.lastError()));
        else if (expectOneRow && q.numRowsAffected() != 1)
            s = Status::refused(rowGone());
        else if (newId)
            *newId = q.lastInsertId().toLongLong();
    }
    if (s && !q.exec(QStringLiteral("COMMIT")))
        s = Status::refused(m_store.describe(q.lastError()));
    if (!s)
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return s;
}

Status DataControl::storeChanges(int row, const QHash<Column, QVariant> &stored)
{
    if (stored.isEmpty())
        return Status::success();
    const qint64 id = idAt(row);
    QList<Column> set;
    QVariantList binds;
    for (int i = 1; i < ColumnCount; ++i) {   // in column order, only those set
        const Column c = columnAt(i);
        if (stored.contains(c)) {
            set.append(c);
            binds.append(stored.value(c));
        }
    }
    binds.append(id);
    const Status s = write(updateSql(set), binds, true);
    if (!s)
        return s;
    reloadRow(row);
    emit rowChanged(row);
    return s;
}

Status DataControl::storeNew(const QHash<Column, QVariant> &stored)
{
    // A new row goes after the statement's last row, so its place must be
    // known first.
    if (const Status s = reachEnd(); !s)
        return Status::refused(s.reason() + QStringLiteral(" Nada foi gravado."));
    // Every column is written, one left untyped as no value: a DEFAULT the
    // file declares must not fill in what the user never typed (a payment
    // date, say).
    const QList<Column> set = columnsFrom(Column::NroDocumento);
    QVariantList binds;
    for (const Column c : set)
        binds.append(stored.value(c));
    const QString sql = insertSql(set);
    qint64 newId = 0;
    const Status s = write(sql, binds, false, &newId);
    if (!s)
        return s;
    const int row = knownRows();
    emit aboutToAppend(row);
    m_rows->append(newId);
    m_rows->forget(newId);
    emit appended(row);
    return s;
}

Status DataControl::reread(int row)
{
    knowRow(row);
    if (row < 0 || row >= knownRows())
        return Status::refused(noCurrentRow());
    if (const Status s = m_store.checkPresent(); !s)
        return s;
    const qint64 id = idAt(row);
    QVariantList stored;
    if (const Status s = readStored(id, stored); !s)
        return s;
    m_rows->cache[id] = Rows::Cached{stored, 0};
    emit rowChanged(row);
    return Status::success();
}

Status DataControl::settleCurrent(const QDate &day, QString &paidOn)
{
    clearPending();
    paidOn.clear();
    if (m_current < 0)
        return Status::refused(noCurrentRow());
    const int row = m_current;
    const qint64 id = idAt(row);
    QVariant text;
    if (const Status s = values::toStored(Column::DataPagamento, day, m_rule, text); !s)
        return s;
    const QString paid = quotedName(Column::DataPagamento);
    const QString sql =
        QStringLiteral("UPDATE a_pagar SET %1 = ? WHERE \"ID\" = ? AND coalesce(CAST(%1 AS TEXT), '') = ''").arg(paid);
    const Status s = write(sql, {text, id}, true);
    // Stored, or the row did not match: it shows what is stored now. (A
    // busy file would only make the user wait a second time.)
    QVariantList stored;
    if ((s || s.reason() == rowGone()) && readStored(id, stored)) {
        m_rows->cache[id] = Rows::Cached{stored, 0};
        if (!s)
            paidOn = stored.at(index(Column::DataPagamento) - 1).toString();
    }
    emit rowChanged(row);
    return s;
}

Status DataControl::deleteCurrent()
{
    clearPending();
    if (m_current < 0)
        return Status::refused(noCurrentRow());
    const int row = m_current;
    const qint64 id = idAt(row);
    const Status s = write(QStringLiteral("DELETE FROM a_pagar WHERE \"ID\" = ?"), {id}, true);
    if (!s)
        return s;
    emit aboutToRemove(row);
    m_rows->erase(row);
    m_rows->forget(id);
    emit removed(row);
    knowRow(row);   // the next row becomes current, if there is one
    m_current = knownRows() == 0 ? -1 : std::min(row, knownRows() - 1);
    emit currentRowChanged(m_current);
    return s;
}

void DataControl::reloadRow(int row)
{
    const qint64 id = idAt(row);
    auto it = m_rows->cache.find(id);
    if (it == m_rows->cache.end())
        return;
    QVariantList stored;
    if (readStored(id, stored))
        it->second.values = stored;
    else
        m_rows->cache.erase(it);
}

} // namespace ledger
