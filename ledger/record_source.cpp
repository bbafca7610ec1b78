#include "ledger/record_source.h"

#include "ledger/statement.h"
#include "ledger/store.h"
#include "ledger/values.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

namespace ledger {

namespace {

// Rows are read from the file this many at a time, and only a few batches
// are kept, so a ledger of any size holds little more than its IDs.
constexpr int BatchSize = 64;
constexpr size_t MaxBatches = 64;
// The whole table is read this far at a Refresh, which takes well under a
// millisecond and covers the ledgers most businesses keep, so their grid
// shows every row and the new row at once; the IDs of the rest are read only
// when a row past them is asked for.
constexpr int FirstRows = 4096;
constexpr int DataColumns = ColumnCount - 1;   // all but ID

QString quoted(Column c) { return u'"' + columnName(c) + u'"'; }

// "ID" and the eight other columns, read back as text whatever the file
// holds in them.
QString selectList()
{
    QStringList parts{QStringLiteral("\"ID\"")};
    for (int i = 1; i < ColumnCount; ++i)
        parts.append(QStringLiteral("CAST(%1 AS TEXT)").arg(quoted(columnAt(i))));
    return parts.join(QStringLiteral(", "));
}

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

// Lists of IDs are read through SQLite itself: a driver call per row costs
// more than SQLite's own step on a large ledger.
sqlite3 *handleOf(const QSqlDatabase &db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(v.constData());
}

// The connection's last error, as the driver would report it, for the
// store's Portuguese reasons.
QSqlError errorOf(sqlite3 *db)
{
    return QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(db)), QSqlError::StatementError,
                     QString::number(sqlite3_extended_errcode(db)));
}

class RawStatement {
public:
    RawStatement(sqlite3 *db, const QString &sql)
    {
        const QByteArray text = sql.toUtf8();
        m_ok = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_st, nullptr) == SQLITE_OK;
    }
    ~RawStatement() { sqlite3_finalize(m_st); }
    RawStatement(const RawStatement &) = delete;
    RawStatement &operator=(const RawStatement &) = delete;

    void bind(int at, const QVariant &v)
    {
        if (!m_ok)
            return;
        int rc = SQLITE_OK;
        if (v.isNull()) {
            rc = sqlite3_bind_null(m_st, at);
        } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
            rc = sqlite3_bind_int64(m_st, at, v.toLongLong());
        } else {
            const QString text = v.toString();
            rc = sqlite3_bind_text16(m_st, at, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
        }
        m_ok = rc == SQLITE_OK;
    }
    // Steps to the end, handing each row to f; false on an error.
    template <class F>
    bool each(F &&f)
    {
        if (!m_ok)
            return false;
        int rc;
        while ((rc = sqlite3_step(m_st)) == SQLITE_ROW)
            f(m_st);
        m_ok = rc == SQLITE_DONE;
        return m_ok;
    }
private:
    sqlite3_stmt *m_st = nullptr;
    bool m_ok = false;
};

bool run(sqlite3 *db, const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

} // namespace

struct DataControl::Rows {
    // The IDs of the statement's rows by place: for the whole table its
    // first rows only until a row past them is asked for; all of them for a
    // statement with a condition.
    std::vector<qint64> ids;
    bool complete = true;
    qint64 lastRead = 0;   // the ID of the last row read from the statement
    qint64 ceiling = 0;    // the highest ID when it ran: rows added later are not its rows

    // Stored values by ID, read a batch of places at a time; the oldest
    // batches are dropped.
    struct Cached {
        QVariantList values;   // empty: not found
        quint64 load = 0;
    };
    std::unordered_map<qint64, Cached> cache;
    std::deque<std::pair<quint64, std::vector<qint64>>> loads;
    quint64 loadCount = 0;

    int count() const { return int(ids.size()); }
    void clear()
    {
        std::vector<qint64>().swap(ids);   // a large statement's IDs are not kept for the next
        complete = true;
        lastRead = ceiling = 0;
        cache.clear();
        loads.clear();
    }
    void forget(qint64 id) { cache.erase(id); }

    // A Refresh: the first rows of the whole table, or every row a
    // condition gives.
    bool readFirst(sqlite3 *db);
    bool readAll(sqlite3 *db, const QString &condition, const QVariantList &binds);
    // The IDs past the first rows, appended to out.
    bool readRest(const Store &store, std::vector<qint64> &out) const;

    qint64 id(int row) const { return row >= 0 && row < count() ? ids[size_t(row)] : -1; }
    // The stored values of a row, read with its batch; null when the batch
    // could not be read (it is tried again next time).
    const QVariantList *find(const Store &store, int row);
    bool load(const Store &store, int batch);
};

bool DataControl::Rows::readFirst(sqlite3 *db)
{
    RawStatement first(db, QStringLiteral("SELECT \"ID\" FROM a_pagar ORDER BY \"ID\" LIMIT %1").arg(FirstRows));
    if (!first.each([&](sqlite3_stmt *st) { ids.push_back(sqlite3_column_int64(st, 0)); }))
        return false;
    complete = ids.size() < size_t(FirstRows);
    if (complete)
        return true;
    RawStatement highest(db, QStringLiteral("SELECT max(\"ID\") FROM a_pagar"));
    if (!highest.each([&](sqlite3_stmt *st) { ceiling = sqlite3_column_int64(st, 0); }))
        return false;
    lastRead = ids.back();
    return true;
}

bool DataControl::Rows::readAll(sqlite3 *db, const QString &condition, const QVariantList &binds)
{
    // No ORDER BY: SQLite then takes a day-key index for a date range too,
    // instead of computing the key for every row to keep ID order.
    RawStatement q(db, QStringLiteral("SELECT \"ID\" FROM a_pagar WHERE %1").arg(condition));
    for (int i = 0; i < binds.size(); ++i)
        q.bind(i + 1, binds[i]);
    if (!q.each([&](sqlite3_stmt *st) { ids.push_back(sqlite3_column_int64(st, 0)); }))
        return false;
    if (!std::is_sorted(ids.begin(), ids.end()))
        std::sort(ids.begin(), ids.end());
    complete = true;
    return true;
}

bool DataControl::Rows::readRest(const Store &store, std::vector<qint64> &out) const
{
    sqlite3 *db = handleOf(store.database());
    if (!db)
        return false;
    RawStatement q(db, QStringLiteral("SELECT \"ID\" FROM a_pagar WHERE \"ID\" > ? AND \"ID\" <= ? ORDER BY \"ID\""));
    q.bind(1, lastRead);
    q.bind(2, ceiling);
    return q.each([&](sqlite3_stmt *st) { out.push_back(sqlite3_column_int64(st, 0)); });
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

Status DataControl::Refresh()
{
    emit aboutToReset();
    clearPending();
    m_rows->clear();
    m_current = -1;

    Translation t;
    Status s = Statement::translate(m_statement, m_params, m_rule, t);
    if (s)
        s = selectIds(t.condition, t.binds);
    if (!s)
        m_rows->clear();
    m_current = m_rows->count() > 0 ? 0 : -1;
    emit reset();
    emit currentRowChanged(m_current);
    return s;
}

Status DataControl::selectIds(const QString &condition, const QVariantList &binds)
{
    if (const Status s = m_store.checkPresent(); !s)
        return s;
    sqlite3 *db = handleOf(m_store.database());
    if (!db)
        return Status::refused(QStringLiteral("O arquivo DADOS.mdb não está aberto."));
    // One read transaction, so that the first rows and the highest ID agree.
    const bool own = sqlite3_get_autocommit(db) != 0;
    if (own && !run(db, "BEGIN"))
        return Status::refused(m_store.describe(errorOf(db)));
    const bool read = condition.isEmpty() ? m_rows->readFirst(db) : m_rows->readAll(db, condition, binds);
    const QSqlError error = read ? QSqlError() : errorOf(db);
    if (own)
        run(db, read ? "COMMIT" : "ROLLBACK");
    if (!read)
        return Status::refused(m_store.describe(error));
    return Status::success();
}

int DataControl::rowCount() const
{
    knowRow(m_rows->count());
    return m_rows->count();
}

int DataControl::knownRows() const { return m_rows->count(); }

bool DataControl::hasMoreRows() const { return !m_rows->complete; }

Status DataControl::fetchMore()
{
    if (m_rows->complete)
        return Status::success();
    if (const Status s = m_store.checkPresent(); !s)
        return s;
    // Read after the first IDs into a copy of them, which then takes their
    // place: one vector of a million IDs at a time, not two.
    std::vector<qint64> all = m_rows->ids;
    if (!m_rows->readRest(m_store, all)) {
        if (sqlite3 *db = handleOf(m_store.database()))
            return Status::refused(m_store.describe(errorOf(db)));
        return Status::refused(QStringLiteral("O arquivo DADOS.mdb não está aberto."));
    }
    const int first = m_rows->count();
    const int added = int(all.size()) - first;
    emit aboutToFetch(first, added);
    m_rows->ids.swap(all);
    m_rows->complete = true;
    emit fetched(first, added);
    return Status::success();
}

// A place past the rows read so far needs the rest of them.
void DataControl::knowRow(int row) const
{
    if (row >= m_rows->count() && !m_rows->complete)
        (void)const_cast<DataControl *>(this)->fetchMore();
}

void DataControl::setCurrentRow(int row)
{
    if (row < -1 || row == m_current)
        return;
    knowRow(row);
    if (row >= m_rows->count())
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
    knowRow(row);
    if (row < 0 || row >= m_rows->count())
        return QVariant();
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
    QStringList sets;
    QVariantList binds;
    for (int i = 1; i < ColumnCount; ++i) {   // in column order, only those set
        const Column c = columnAt(i);
        if (stored.contains(c)) {
            sets.append(quoted(c) + QStringLiteral(" = ?"));
            binds.append(stored.value(c));
        }
    }
    binds.append(id);
    const Status s = write(QStringLiteral("UPDATE a_pagar SET %1 WHERE \"ID\" = ?").arg(sets.join(QStringLiteral(", "))),
                           binds, true);
    if (!s)
        return s;
    reloadRow(row);
    emit rowChanged(row);
    return s;
}

Status DataControl::storeNew(const QHash<Column, QVariant> &stored)
{
    // A new row goes after the statement's last row, so every place must be
    // known first.
    if (const Status s = fetchMore(); !s)
        return Status::refused(s.reason() + QStringLiteral(" Nada foi gravado."));
    QStringList names, markers;
    QVariantList binds;
    for (int i = 1; i < ColumnCount; ++i) {
        const Column c = columnAt(i);
        if (stored.contains(c)) {
            names.append(quoted(c));
            markers.append(QStringLiteral("?"));
            binds.append(stored.value(c));
        }
    }
    const QString sql = names.isEmpty()
                            ? QStringLiteral("INSERT INTO a_pagar DEFAULT VALUES")
                            : QStringLiteral("INSERT INTO a_pagar (%1) VALUES (%2)")
                                  .arg(names.join(QStringLiteral(", ")), markers.join(QStringLiteral(", ")));
    qint64 newId = 0;
    const Status s = write(sql, binds, false, &newId);
    if (!s)
        return s;
    const int row = knownRows();
    emit aboutToAppend(row);
    m_rows->ids.push_back(newId);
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
    const QString paid = quoted(Column::DataPagamento);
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
    m_rows->ids.erase(m_rows->ids.begin() + row);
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
