#include "ledger/row_reader.h"

#include "ledger/db/background_read.h"
#include "ledger/db/dialect.h"
#include "ledger/db/transaction.h"
#include "ledger/record_source.h"
#include "ledger/statement.h"
#include "ledger/store.h"
#include "ledger/values.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <bit>
#include <deque>
#include <limits>
#include <unordered_map>
#include <vector>

namespace ledger {

using Order = db::Dialect::Order;

namespace {

// Rows are read from the file this many at a time, and only a few batches
// are kept, so a ledger of any size holds little more than its IDs.
constexpr int BatchSize = 64;
constexpr size_t MaxBatches = 64;
// Places the tail is read back towards when a row just before it is painted.
constexpr int NearTail = 4;
constexpr int DataColumns = ColumnCount - 1;   // all but ID
// A first page walked in ID order through the table gives up for the index
// past this long.
constexpr qint64 FirstWalkMs = 15;

QVariantList readValues(const db::Query &q)
{
    QVariantList out;
    out.reserve(DataColumns);
    for (int i = 1; i < ColumnCount; ++i)
        out.append(values::fromStored(q.text(i)));
    return out;
}

// Steps q to the end, appending the ID of each row to out.
template <class List>
Status appendIds(db::Query &q, List &out)
{
    return q.each([&](const db::Query &row) { out.push_back(row.integer(0)); });
}

// Steps q, whose IDs lie after low up to high, to the end and puts them in
// ID order in out. An index gives its IDs in the order of its key: marking
// each in a bitmap of the range puts them in order without holding every ID
// on its own (a million IDs mark 125 kB), and stop() is asked now and then,
// so that a newer Refresh need not wait for the end. Only a range too wide
// for a bitmap is gathered whole and sorted.
constexpr qint64 MaxMarks = qint64(1) << 25;
bool readInOrder(db::Query &q, qint64 low, qint64 high, IdRuns &out, const std::function<bool()> &stop = {})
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
    const Status read = q.each([&](const db::Query &row) {
        const qint64 id = row.integer(0);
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
Status rowsBetween(db::Connection &c, qint64 low, qint64 high, qint64 &n)
{
    const db::Dialect &sql = c.dialect();
    qint64 all = 0, upToLow = 0, pastHigh = 0;
    const auto one = [&](const QString &statement, std::optional<qint64> bound, qint64 &out) {
        const std::unique_ptr<db::Query> q = c.prepare(statement);
        if (bound)
            q->bind(1, *bound);
        return q->each([&](const db::Query &row) { out = row.integer(0); });
    };
    Status s = one(sql.count(), std::nullopt, all);
    if (s)
        s = one(sql.countUpTo(), low, upToLow);
    if (s)
        s = one(sql.countPast(), high, pastHigh);
    n = std::max<qint64>(0, all - upToLow - pastHigh);
    return s;
}

// Whether n rows between low and high are every ID there: a ledger's IDs
// run one after the other where nothing was deleted, and then they need
// not be read one by one.
bool everyId(qint64 low, qint64 high, qint64 n) { return high > low && quint64(high) - quint64(low) == quint64(n); }

} // namespace

// Reads the rest of a statement's IDs on a connection of its own, so that the
// window goes on answering while a large ledger's rows are read. What it
// found reaches Data1 through its event queue; a newer Refresh drops it.
class RowReader::RestReader {
public:
    // The IDs read are those from after low up to high; of the whole table
    // they are counted first, and read only if some are missing.
    RestReader(RowReader *owner, quint64 generation, const db::Opener &open, const QString &sql,
               const QVariantList &binds, qint64 low, qint64 high, bool wholeTable)
    {
        QObject *face = &owner->m_face;
        m_read.start(
            open,
            [=, this](db::Connection &c) {
                db::Transaction read(c, db::Transaction::Kind::Read);
                if (!read)
                    return;
                qint64 n = 0;
                if (wholeTable && rowsBetween(c, low, high, n) && everyId(low, high, n)) {
                    m_ids.pushRange(low + 1, size_t(n));
                    m_ok = true;
                } else {
                    const std::unique_ptr<db::Query> q = c.prepare(sql);
                    q->bindAll(binds);
                    m_ok = readInOrder(*q, low, high, m_ids, [this] { return m_read.cancelled(); });
                }
                (void)read.commit();
            },
            [=, this] {
                if (!m_ok)
                    m_ids.clear();
                QMetaObject::invokeMethod(face, [owner, generation] { owner->restArrived(generation); },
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
    db::BackgroundRead m_read;   // last: stopped before the rest goes
};

struct RowReader::Rows {
    explicit Rows(const db::Dialect &dialect) : sql(dialect) {}

    const db::Dialect &sql;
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

    // The statement's IDs after the cursor: where the head goes on.
    QString after(Order order, int limit) const { return sql.idsAfter(condition, order, limit); }
    // Reads up to limit IDs after the cursor (up to the tail, if known) and
    // moves the cursor past them; `found` gets them in order.
    Status readHead(db::Connection &c, int limit, IdRuns &found, bool &atEnd);
    // Of the whole table, the last limit IDs after the cursor up to high,
    // in ID order.
    Status readBack(db::Connection &c, qint64 high, int limit, IdRuns &found) const
    {
        const std::unique_ptr<db::Query> q = c.prepare(after(Order::Descending, limit));
        q->bind(1, cursor);
        q->bind(2, high);
        std::vector<qint64> page;
        if (const Status s = appendIds(*q, page); !s)
            return s;
        for (auto it = page.rbegin(); it != page.rend(); ++it)
            found.push_back(*it);
        return Status::success();
    }

    qint64 id(int row) const
    {
        if (!known(row))
            return -1;
        return row < headEnd() ? head.at(size_t(row)) : tail.at(size_t(row - tailStart()));
    }
    // The stored values of a row, read with its batch; null when the batch
    // could not be read (it is tried again next time).
    const QVariantList *find(Store &store, int row);
    bool load(Store &store, int batch);
};

Status RowReader::Rows::readHead(db::Connection &c, int limit, IdRuns &found, bool &atEnd)
{
    const qint64 bound = endKnown ? tailLow - 1 : ceiling;
    const std::unique_ptr<db::Query> q = c.prepare(after(Order::Ascending, limit));
    q->bindAll(binds);
    q->bind(int(binds.size()) + 1, cursor);
    q->bind(int(binds.size()) + 2, bound);
    // A page comes in ID order; the rest whole, in the order of an index.
    if (limit > 0) {
        if (const Status s = appendIds(*q, found); !s)
            return s;
    } else if (!readInOrder(*q, cursor, bound, found)) {
        return q->status().ok() ? Status::refused(Refusal::Kind::EngineRefused) : q->status();
    }
    atEnd = limit <= 0 || int(found.size()) < limit;
    cursor = atEnd ? bound : found.back();
    return Status::success();
}

const QVariantList *RowReader::Rows::find(Store &store, int row)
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

bool RowReader::Rows::load(Store &store, int batch)
{
    const int first = batch * BatchSize;
    const int last = std::min(count(), first + BatchSize);
    if (first >= last || !store.isOpen())
        return false;
    std::vector<qint64> wanted;
    wanted.reserve(size_t(last - first));
    for (int i = first; i < last; ++i)
        if (const qint64 rowId = id(i); rowId >= 0)
            wanted.push_back(rowId);
    if (wanted.empty())
        return false;

    const std::unique_ptr<db::Query> q = store.connection().prepare(sql.rows(int(wanted.size())));
    for (size_t i = 0; i < wanted.size(); ++i)
        q->bind(int(i) + 1, wanted[i]);
    std::unordered_map<qint64, QVariantList> byId;
    if (!q->each([&](const db::Query &row) { byId.emplace(row.integer(0), readValues(row)); }))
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

RowReader::RowReader(DataControl &face, Store &store)
    : m_face(face), m_store(store), m_rows(std::make_unique<Rows>(store.dialect()))
{
}

RowReader::~RowReader() = default;

Status RowReader::refresh(const Translation &statement)
{
    auto rows = std::make_unique<Rows>(m_store.dialect());
    // A refused Refresh keeps the rows shown, and the pages still to come
    // of them.
    if (const Status s = readFirst(*rows, statement); !s)
        return s;
    m_rest.reset();
    emit m_face.aboutToReset();
    m_rows = std::move(rows);
    ++m_generation;
    m_face.m_current = m_rows->count() > 0 ? 0 : -1;
    emit m_face.reset();
    emit m_face.currentRowChanged(m_face.m_current);
    readRestLater();
    return Status::success();
}

// Once the first rows are on screen, or a write is done: a moment later,
// so that the reading does not compete with the paint.
void RowReader::readRestLater(int afterMs)
{
    if (m_rows->complete() || !DataControl::paging().inBackground)
        return;
    m_restQueued = true;
    QTimer::singleShot(afterMs, &m_face, [this, generation = m_generation] {
        m_restQueued = false;
        if (generation != m_generation || m_rows->complete() || m_rest)
            return;
        const Rows &r = *m_rows;
        m_rest = std::make_unique<RestReader>(this, m_generation, m_store.readers(), r.after(Order::Any, 0),
                                              r.binds + QVariantList{r.cursor, r.ceiling}, r.cursor, r.ceiling,
                                              r.condition.isEmpty());
    });
}

bool RowReader::stopRest()
{
    const bool reading = m_rest != nullptr;
    m_rest.reset();
    return reading;
}

// The first screenfuls of the statement, in one read transaction so that
// they and the highest ID agree. A comparison that an index answers (a day
// key, a text column) and that few rows meet is answered whole from its
// index; when many do, the first of them are met soon in ID order.
Status RowReader::readFirst(Rows &rows, const Translation &statement)
{
    if (const Status s = m_store.checkPresent(); !s)
        return s;
    db::Connection &c = m_store.connection();
    db::Transaction read(c, db::Transaction::Kind::Read);
    if (!read)
        return read.begun();

    const bool indexed = statement.dayKey || statement.textKey;
    rows.condition = statement.condition;
    rows.binds = statement.binds;
    rows.endKnown = false;
    const DataControl::Paging &p = DataControl::paging();
    // The statement's rows lie between the lowest and the highest ID of
    // this transaction; reads that follow keep to that range.
    Status s = c.prepare(rows.sql.idBounds())->each([&](const db::Query &bounds) {
        rows.ceiling = bounds.integer(1);
        rows.cursor = bounds.isNull(0) ? rows.ceiling
                                       : std::max(bounds.integer(0), std::numeric_limits<qint64>::min() + 1) - 1;
    });
    const qint64 floor = rows.cursor;
    IdRuns found;
    bool atEnd = false;
    bool whole = false;
    if (s && indexed) {
        // In the transaction of the highest ID: no row can be past it.
        const std::unique_ptr<db::Query> probe = c.prepare(rows.sql.idsWhere(statement.condition, p.probeRows + 1));
        probe->bindAll(statement.binds);
        std::vector<qint64> few;
        s = appendIds(*probe, few);
        whole = s && int(few.size()) <= p.probeRows;
        if (whole) {
            std::sort(few.begin(), few.end());
            for (const qint64 id : few)
                found.push_back(id);
            atEnd = true;
            rows.cursor = rows.ceiling;
        }
    }
    if (s && !whole) {
        // Matches that sit only late in ID order would make the walk through
        // the table long: past a few milliseconds the index answers instead.
        QElapsedTimer clock;
        clock.start();
        if (indexed)
            c.watch([&clock] { return clock.elapsed() <= FirstWalkMs; });
        s = rows.readHead(c, statement.condition.isEmpty() ? p.firstRows : p.firstMatches, found, atEnd);
        c.watch({});
        if (s.is(Refusal::Kind::Interrupted)) {
            found.clear();
            rows.cursor = floor;
            s = rows.readHead(c, 0, found, atEnd);
        }
    }
    if (!s)
        return s;
    (void)read.commit();
    rows.head.swap(found);
    rows.endKnown = atEnd;
    return Status::success();
}

int RowReader::count() const { return m_rows->count(); }

bool RowReader::endKnown() const { return m_rows->endKnown; }

bool RowReader::isRead(int row) const { return m_rows->known(row); }

qint64 RowReader::idIfRead(int row) const { return m_rows->id(row); }

qint64 RowReader::id(int row)
{
    knowRow(row);
    return m_rows->id(row);
}

Status RowReader::fetchMore()
{
    if (m_rows->endKnown)
        return Status::success();
    return readPage(DataControl::paging().pageRows);
}

// Up to limit IDs after the head (0: all of them), on the program's own
// connection.
Status RowReader::readAfterHead(int limit, IdRuns &found, bool &atEnd)
{
    if (const Status s = m_store.checkPresent(); !s)
        return s;
    return m_rows->readHead(m_store.connection(), limit, found, atEnd);
}

// The next page after the rows read so far, at the end of the places.
Status RowReader::readPage(int limit)
{
    IdRuns found;
    bool atEnd = false;
    if (const Status s = readAfterHead(limit, found, atEnd); !s)
        return s;
    const int first = m_rows->count();
    const int added = int(found.size());
    emit m_face.aboutToFetch(first, added, atEnd);
    m_rows->head.append(found);
    m_rows->endKnown = atEnd;
    emit m_face.fetched(first, added, atEnd);
    return Status::success();
}

Status RowReader::fetchAll()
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
void RowReader::restArrived(quint64 generation)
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
void RowReader::placeRest(IdRuns rest)
{
    Rows &r = *m_rows;
    int &current = m_face.m_current;
    const int n = int(rest.size());
    const bool endWasKnown = r.endKnown;
    if (endWasKnown) {
        if (n > r.gap) {
            const int first = r.tailStart();
            const int more = n - r.gap;
            emit m_face.aboutToFetch(first, more, false);
            r.gap = n;
            if (current >= first)
                current += more;
            emit m_face.fetched(first, more, false);
        }
        while (r.gap > n) {
            const int row = r.tailStart() - 1;
            emit m_face.aboutToRemove(row);
            --r.gap;
            if (current > row)
                --current;
            emit m_face.removed(row);
        }
    }
    const int first = r.headEnd();
    if (!endWasKnown)
        emit m_face.aboutToFetch(first, n, true);
    r.head.append(rest);
    r.gap = 0;
    r.endKnown = true;
    if (!endWasKnown)
        emit m_face.fetched(first, n, true);
    else if (n > 0)
        emit m_face.rowsRead(first, n);
}

// Ctrl+End on the whole table: the last page and a count of the rows
// between, instead of every ID. Counting the rows of a condition costs as
// much as reading them, so those are read.
Status RowReader::reachEnd()
{
    if (m_rows->endKnown)
        return Status::success();
    if (!m_rows->condition.isEmpty())
        return fetchAll();
    if (const Status s = m_store.checkPresent(); !s)
        return s;
    db::Connection &c = m_store.connection();
    Rows &r = *m_rows;
    IdRuns tail;
    qint64 rest = 0;
    bool whole = false;
    {
        db::Transaction read(c, db::Transaction::Kind::Read);
        if (!read)
            return read.begun();
        Status s = rowsBetween(c, r.cursor, r.ceiling, rest);
        whole = s && everyId(r.cursor, r.ceiling, rest);
        if (s && !whole)
            s = r.readBack(c, r.ceiling, DataControl::paging().pageRows, tail);
        if (!s)
            return s;
        (void)read.commit();
    }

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
    emit m_face.aboutToFetch(first, added, true);
    r.gap = between;
    r.tail.swap(tail);
    r.tailLow = r.tail.empty() ? r.ceiling + 1 : r.tail.front();
    r.endKnown = true;
    if (between == 0)
        r.cursor = r.ceiling;
    emit m_face.fetched(first, added, true);
    return Status::success();
}

// Reads back from the tail, a page at a time, while the rows before it are
// still far from there. Places only filled in: nothing moves.
void RowReader::readBeforeTail(int row)
{
    Rows &r = *m_rows;
    const int page = DataControl::paging().pageRows;
    while (m_store.isOpen() && !r.known(row) && r.gap > page && r.tailStart() - row <= NearTail * page) {
        IdRuns found;
        if (!r.readBack(m_store.connection(), r.tailLow - 1, page, found) || int(found.size()) < page)
            return;   // fewer than counted: the rest, when it comes, puts them right
        r.tail.prepend(found);
        r.gap -= page;
        r.tailLow = found.front();
    }
}

void RowReader::knowRow(int row)
{
    if (row < 0 || m_rows->known(row))
        return;
    const int page = DataControl::paging().pageRows;
    if (!m_rows->endKnown && row < m_rows->count() + 4 * page) {
        while (!m_rows->endKnown && row >= m_rows->count())
            if (!readPage(page))
                return;
        return;
    }
    if (row < m_rows->count() || !m_rows->endKnown)
        (void)fetchAll();
}

QVariant RowReader::value(int row, Column column)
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
            readRestLater(m_rows->failedReads > 0 ? 1000 : 0);
        return QVariant();
    }
    if (column == Column::ID)
        return QString::number(m_rows->id(row));
    const QVariantList *v = m_rows->find(m_store, row);
    return v ? v->at(index(column) - 1) : QVariant();
}

void RowReader::appendRow(qint64 id)
{
    m_rows->append(id);
    m_rows->cache.erase(id);
}

void RowReader::removeRow(int row)
{
    const qint64 id = m_rows->id(row);
    m_rows->erase(row);
    m_rows->cache.erase(id);
}

void RowReader::keepValues(qint64 id, const QVariantList &values) { m_rows->cache[id] = Rows::Cached{values, 0}; }

void RowReader::reloadValues(qint64 id, const std::function<Status(QVariantList &)> &read)
{
    auto it = m_rows->cache.find(id);
    if (it == m_rows->cache.end())
        return;
    QVariantList stored;
    if (read(stored))
        it->second.values = stored;
    else
        m_rows->cache.erase(it);
}

} // namespace ledger
