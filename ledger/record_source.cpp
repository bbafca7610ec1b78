#include "ledger/record_source.h"

#include "ledger/statement.h"
#include "ledger/store.h"
#include "ledger/values.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace ledger {

namespace {

// Rows are read from the file this many at a time, and only a few batches
// are kept, so a ledger of any size holds little more than its IDs.
constexpr int BatchSize = 256;
constexpr size_t MaxBatches = 16;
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

} // namespace

struct DataControl::Rows {
    struct Batch {
        std::vector<QVariantList> values;   // one per row of the batch; empty: not found
        quint64 used = 0;
    };

    std::vector<qint64> ids;
    mutable std::unordered_map<int, Batch> batches;
    mutable quint64 clock = 0;

    int count() const { return int(ids.size()); }
    void clear()
    {
        ids.clear();
        batches.clear();
    }
    void forget(int row) { batches.erase(row / BatchSize); }

    // The stored values of a row, read with its batch; null when the batch
    // could not be read (it is tried again next time).
    const QVariantList *find(const Store &store, int row) const;
    bool load(const Store &store, int batch) const;
};

const QVariantList *DataControl::Rows::find(const Store &store, int row) const
{
    const int b = row / BatchSize;
    auto it = batches.find(b);
    if (it == batches.end()) {
        if (!load(store, b))
            return nullptr;
        it = batches.find(b);
    }
    it->second.used = ++clock;
    const QVariantList &v = it->second.values[size_t(row % BatchSize)];
    return v.isEmpty() ? nullptr : &v;
}

bool DataControl::Rows::load(const Store &store, int batch) const
{
    const int first = batch * BatchSize;
    const int last = std::min(count(), first + BatchSize);
    if (first >= last)
        return false;

    QStringList markers;
    for (int i = first; i < last; ++i)
        markers.append(QStringLiteral("?"));
    QSqlQuery q(store.database());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT %1 FROM a_pagar WHERE \"ID\" IN (%2)")
                       .arg(selectList(), markers.join(u','))))
        return false;
    for (int i = first; i < last; ++i)
        q.addBindValue(ids[size_t(i)]);
    if (!q.exec())
        return false;

    std::unordered_map<qint64, QVariantList> byId;
    while (q.next())
        byId.emplace(q.value(0).toLongLong(), readValues(q));
    if (q.lastError().isValid())
        return false;

    if (batches.size() >= MaxBatches) {
        const auto oldest = std::min_element(batches.begin(), batches.end(), [](const auto &a, const auto &b) {
            return a.second.used < b.second.used;
        });
        batches.erase(oldest);
    }
    Batch fresh;
    fresh.values.resize(size_t(last - first));
    for (int i = first; i < last; ++i) {
        auto found = byId.find(ids[size_t(i)]);
        if (found != byId.end())
            fresh.values[size_t(i - first)] = std::move(found->second);
    }
    batches[batch] = std::move(fresh);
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

bool Recordset::Eof() const { return m_owner->rowCount() == 0; }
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
    QSqlQuery q(m_store.database());
    q.setForwardOnly(true);
    const QString where = condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition;
    if (!q.prepare(QStringLiteral("SELECT \"ID\" FROM a_pagar%1 ORDER BY \"ID\"").arg(where)))
        return Status::refused(m_store.describe(q.lastError()));
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec())
        return Status::refused(m_store.describe(q.lastError()));
    while (q.next())
        m_rows->ids.push_back(q.value(0).toLongLong());
    if (q.lastError().isValid())
        return Status::refused(m_store.describe(q.lastError()));
    return Status::success();
}

int DataControl::rowCount() const { return m_rows->count(); }

void DataControl::setCurrentRow(int row)
{
    if (row < -1 || row >= rowCount() || row == m_current)
        return;
    m_current = row;
    emit currentRowChanged(row);
}

qint64 DataControl::idAt(int row) const
{
    return row >= 0 && row < rowCount() ? m_rows->ids[size_t(row)] : -1;
}

QVariant DataControl::value(int row, Column column) const
{
    if (row < 0 || row >= rowCount())
        return QVariant();
    if (column == Column::ID)
        return QString::number(idAt(row));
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
    if (row < 0 || row >= rowCount())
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
    if (row < 0 || row >= rowCount())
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

Status DataControl::write(const std::function<Status(QSqlQuery &)> &work)
{
    if (const Status s = m_store.checkWritable(); !s)
        return s;
    const QSqlDatabase db = m_store.database();
    QSqlQuery q(db);
    // IMMEDIATE takes the write lock first (waiting a few seconds for
    // another copy), so the change cannot fail half-way for a busy file.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return Status::refused(m_store.describe(q.lastError()));
    Status s = work(q);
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
    const Status s = write([&](QSqlQuery &q) {
        QStringList sets;
        QVariantList binds;
        for (int i = 1; i < ColumnCount; ++i) {   // in column order, only those set
            const Column c = columnAt(i);
            if (stored.contains(c)) {
                sets.append(quoted(c) + QStringLiteral(" = ?"));
                binds.append(stored.value(c));
            }
        }
        if (!q.prepare(QStringLiteral("UPDATE a_pagar SET %1 WHERE \"ID\" = ?").arg(sets.join(QStringLiteral(", ")))))
            return Status::refused(m_store.describe(q.lastError()));
        for (const QVariant &b : binds)
            q.addBindValue(b);
        q.addBindValue(id);
        if (!q.exec())
            return Status::refused(m_store.describe(q.lastError()));
        if (q.numRowsAffected() != 1)
            return Status::refused(rowGone());
        return Status::success();
    });
    if (!s)
        return s;
    reloadRow(row);
    emit rowChanged(row);
    return s;
}

Status DataControl::storeNew(const QHash<Column, QVariant> &stored)
{
    qint64 newId = 0;
    const Status s = write([&](QSqlQuery &q) {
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
        if (!q.prepare(sql))
            return Status::refused(m_store.describe(q.lastError()));
        for (const QVariant &b : binds)
            q.addBindValue(b);
        if (!q.exec())
            return Status::refused(m_store.describe(q.lastError()));
        newId = q.lastInsertId().toLongLong();
        return Status::success();
    });
    if (!s)
        return s;
    const int row = rowCount();
    emit aboutToAppend(row);
    m_rows->ids.push_back(newId);
    m_rows->forget(row);
    emit appended(row);
    return s;
}

Status DataControl::deleteCurrent()
{
    clearPending();
    if (m_current < 0)
        return Status::refused(noCurrentRow());
    const int row = m_current;
    const qint64 id = idAt(row);
    const Status s = write([&](QSqlQuery &q) {
        if (!q.prepare(QStringLiteral("DELETE FROM a_pagar WHERE \"ID\" = ?")))
            return Status::refused(m_store.describe(q.lastError()));
        q.addBindValue(id);
        if (!q.exec())
            return Status::refused(m_store.describe(q.lastError()));
        if (q.numRowsAffected() != 1)
            return Status::refused(rowGone());
        return Status::success();
    });
    if (!s)
        return s;
    emit aboutToRemove(row);
    m_rows->ids.erase(m_rows->ids.begin() + row);
    m_rows->batches.clear();   // every later row moved up one place
    emit removed(row);
    m_current = rowCount() == 0 ? -1 : std::min(row, rowCount() - 1);
    emit currentRowChanged(m_current);
    return s;
}

void DataControl::reloadRow(int row)
{
    auto it = m_rows->batches.find(row / BatchSize);
    if (it == m_rows->batches.end())
        return;
    QVariantList stored;
    if (readStored(idAt(row), stored))
        it->second.values[size_t(row % BatchSize)] = stored;
    else
        m_rows->batches.erase(it);
}

} // namespace ledger
