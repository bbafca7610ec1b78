#include "main_window/ledger_model.h"

#include <QKeyEvent>

#include <algorithm>

using ledger::Column;

namespace {

// Record selector marks, as the old grid drew them.
const QString currentMark = QStringLiteral("\u25B6");
const QString editingMark = QStringLiteral("\u270E");
const QString newRowMark = QStringLiteral("*");

// What a place of the ledger not read yet shows, in its first text column.
const QString notReadYet = QStringLiteral("carregando…");
constexpr size_t MaxShownUnread = 512;

// Row numbers of a list moved as rows go in before them or out.
void shiftRows(std::vector<int> &rows, int first, int by)
{
    for (int &row : rows)
        if (row >= first)
            row += by;
}

} // namespace

LedgerModel::LedgerModel(ledger::DataControl &data1, QObject *parent)
    : QAbstractTableModel(parent), m_data(data1)
{
    using DC = ledger::DataControl;
    connect(&m_data, &DC::aboutToReset, this, [this] {
        beginResetModel();
        m_pending.clear();
        m_pendingRow = -1;
        m_refused = false;
        m_selectorRow = -1;
        m_shownUnread.clear();
    });
    connect(&m_data, &DC::reset, this, [this] { endResetModel(); });
    connect(&m_data, &DC::rowChanged, this, [this](int row) { rowsChangedAt(row); });
    connect(&m_data, &DC::aboutToAppend, this, [this](int row) {
        // The typed new row being stored is already on screen, with a blank
        // row below it: it only turns into a stored row, nothing moves.
        if (m_appendingOwnRow)
            return;
        // Another stored row goes in before the blank new row.
        beginInsertRows({}, row, row);
        m_inserting = true;
        if (m_pendingRow >= row)
            ++m_pendingRow;
        if (m_selectorRow >= row)
            ++m_selectorRow;
        shiftRows(m_shownUnread, row, 1);
    });
    connect(&m_data, &DC::appended, this, [this](int) {
        if (m_inserting) {
            m_inserting = false;
            endInsertRows();
        }
    });
    connect(&m_data, &DC::aboutToRemove, this, [this](int row) {
        beginRemoveRows({}, row, row);
        if (m_pendingRow == row) {
            m_pending.clear();
            m_pendingRow = -1;
            m_refused = false;
        } else if (m_pendingRow > row) {
            --m_pendingRow;
        }
        if (m_selectorRow == row)
            m_selectorRow = -1;
        else if (m_selectorRow > row)
            --m_selectorRow;
        std::erase(m_shownUnread, row);
        shiftRows(m_shownUnread, row + 1, -1);
    });
    connect(&m_data, &DC::removed, this, [this](int) { endRemoveRows(); });
    // More of a large table's rows, in before the blank new row (and a
    // new row being typed there, which stays the last).
    connect(&m_data, &DC::aboutToFetch, this, [this](int first, int count, bool) {
        m_fetching = count > 0;
        if (!m_fetching)
            return;
        beginInsertRows({}, first, first + count - 1);
        if (m_pendingRow >= first)
            m_pendingRow += count;
        if (m_selectorRow >= first)
            m_selectorRow += count;
        shiftRows(m_shownUnread, first, count);
    });
    connect(&m_data, &DC::fetched, this, [this](int, int, bool) {
        if (m_fetching) {
            m_fetching = false;
            endInsertRows();
        }
    });
    connect(&m_data, &DC::rowsRead, this, [this](int first, int count) {
        emit dataChanged(index(first, 0), index(first + count - 1, ledger::ColumnCount - 1),
                         {Qt::DisplayRole, Qt::EditRole});
    });
}

int LedgerModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // Of a large table the grid shows the rows read so far, and the blank
    // new row after them; the rows read later go in before it. Once typing
    // starts in the blank new row, another blank row shows below it, so the
    // user can go on to the next entry.
    return m_data.knownRows() + 1 + (typingNewRow() ? 1 : 0);
}

bool LedgerModel::canFetchMore(const QModelIndex &parent) const { return !parent.isValid() && m_data.hasMoreRows(); }

void LedgerModel::fetchMore(const QModelIndex &parent)
{
    // Once the grid is done with what it is doing: the view asks for more
    // as it scrolls to the end, and the rows read go in before the blank new
    // row, whose place a caller in the middle of putting a row there holds.
    // A refusal leaves the rows as they are; the grid asks again as it
    // scrolls.
    if (parent.isValid() || m_fetchQueued)
        return;
    m_fetchQueued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_fetchQueued = false;
        (void)m_data.fetchMore();
    }, Qt::QueuedConnection);
}

void LedgerModel::reachEnd()
{
    // As for a page: a refusal leaves the rows as they are.
    (void)m_data.reachEnd();
}

bool LedgerModel::typingNewRow() const { return m_pendingRow >= 0 && m_pendingRow == m_data.knownRows(); }

int LedgerModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ledger::ColumnCount;
}

bool LedgerModel::holds(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && index.row() < rowCount()
           && index.column() < ledger::ColumnCount;
}

int LedgerModel::newRow() const { return m_data.knownRows(); }

QString LedgerModel::storedText(int row, Column column) const
{
    if (isNewRow(row))
        return {};
    return m_data.value(row, column).toString();
}

bool LedgerModel::unseen(int row) const
{
    return !isNewRow(row)
           && (!m_data.isRead(row) || std::find(m_shownUnread.begin(), m_shownUnread.end(), row) != m_shownUnread.end());
}

QVariant LedgerModel::data(const QModelIndex &index, int role) const
{
    if (!holds(index))
        return {};
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const int row = index.row();
    const Column column = ledger::columnAt(index.column());
    if (row == m_pendingRow) {
        const auto held = m_pending.constFind(column);
        if (held != m_pending.constEnd())
            return held->toString();
    }
    const QString text = storedText(row, column);
    if (isNewRow(row))
        return text;
    // A place not read yet says so, and is remembered as shown so: it takes
    // no typing until it has been painted with what it holds (painted()).
    if (!m_data.isRead(row)) {
        if (role == Qt::DisplayRole && std::find(m_shownUnread.begin(), m_shownUnread.end(), row) == m_shownUnread.end()) {
            // Those shown long ago are off screen, and painted again before
            // a click can reach them.
            if (m_shownUnread.size() >= MaxShownUnread)
                m_shownUnread.erase(m_shownUnread.begin());
            m_shownUnread.push_back(row);
        }
        return column == Column::NroDocumento ? notReadYet : QString();
    }
    return text;
}

void LedgerModel::painted(int row) const
{
    if (!m_shownUnread.empty() && m_data.isRead(row))
        std::erase(m_shownUnread, row);
}

bool LedgerModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !holds(index))
        return false;
    const int row = index.row();
    const Column column = ledger::columnAt(index.column());
    const QString text = value.toString();
    if (text == data(index, Qt::EditRole).toString())
        return true;
    if (column == Column::ID) {
        emit idEditRefused(m_pendingRow == row);
        return false;
    }
    // Edits of one row only are held at a time; the window commits a row
    // before the current row moves.
    if (m_pendingRow >= 0 && m_pendingRow != row)
        return false;
    const bool started = m_pendingRow < 0;
    const bool wasRefused = m_refused;
    m_refused = false;
    if (started && isNewRow(row)) {
        beginInsertRows({}, row + 1, row + 1);
        m_pendingRow = row;
        m_pending.insert(column, text);
        endInsertRows();
    } else {
        m_pendingRow = row;
        m_pending.insert(column, text);
    }
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    if (started || wasRefused)
        headerChangedAt(row);
    return true;
}

Qt::ItemFlags LedgerModel::flags(const QModelIndex &index) const
{
    if (!holds(index))
        return Qt::NoItemFlags;
    // A row the user has not seen takes no typing: what is typed would go
    // into an entry they never saw.
    if (unseen(index.row()))
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // ID is editable as far as the grid goes, so that typing into it gets
    // a clear refusal rather than silence.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant LedgerModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole && section >= 0 && section < ledger::ColumnCount)
            return ledger::columnCaption(ledger::columnAt(section));
        return {};
    }
    if (section < 0 || section >= rowCount())
        return {};
    const bool editing = section == m_pendingRow;
    const bool current = section == m_selectorRow;
    const bool fresh = isNewRow(section);
    switch (role) {
    case Qt::DisplayRole:
        if (editing)
            return editingMark;
        if (current)
            return currentMark;
        if (fresh)
            return newRowMark;
        return QString();
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        if (editing && m_refused)
            return QStringLiteral("Linha em edição, não gravada: saia da linha para tentar de novo, ou "
                                  "pressione Esc para desfazer");
        if (editing)
            return QStringLiteral("Linha em edição");
        if (fresh)
            return QStringLiteral("Nova linha");
        if (current)
            return QStringLiteral("Linha atual");
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignCenter);
    default:
        return {};
    }
}

ledger::Status LedgerModel::commitPending()
{
    if (m_pendingRow < 0)
        return ledger::Status::success();
    const int row = m_pendingRow;
    const QHash<Column, QVariant> values = m_pending;
    ledger::Status outcome = ledger::Status::success();
    if (isNewRow(row)) {
        m_appendingOwnRow = true;
        outcome = m_data.appendRow(values);
        m_appendingOwnRow = false;
    } else {
        outcome = m_data.updateRow(row, values);
    }
    if (!outcome) {
        // Held as typed; the record source keeps nothing of it.
        m_refused = true;
        headerChangedAt(m_pendingRow);
        return outcome;
    }
    // Where the row is now: rows read on the way to the end of a large
    // table went in before a new one.
    const int stored = m_pendingRow;
    dropPending();
    headerChangedAt(stored + 1);
    return outcome;
}

void LedgerModel::dropPending()
{
    if (m_pendingRow < 0)
        return;
    m_refused = false;
    const int row = m_pendingRow;
    if (typingNewRow()) {
        // The new row was not stored: the blank row below it goes again.
        beginRemoveRows({}, row + 1, row + 1);
        m_pending.clear();
        m_pendingRow = -1;
        endRemoveRows();
    } else {
        m_pending.clear();
        m_pendingRow = -1;
    }
    rowsChangedAt(row);
    headerChangedAt(row);
}

void LedgerModel::setSelectorRow(int row)
{
    if (row == m_selectorRow)
        return;
    const int old = m_selectorRow;
    m_selectorRow = row;
    headerChangedAt(old);
    headerChangedAt(row);
}

void LedgerModel::rowsChangedAt(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    emit dataChanged(index(row, 0), index(row, ledger::ColumnCount - 1), {Qt::DisplayRole, Qt::EditRole});
}

void LedgerModel::headerChangedAt(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    emit headerDataChanged(Qt::Vertical, row, row);
}

bool ReadAllBeforeEnd::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_End && (key->modifiers() & Qt::ControlModifier) && m_model.canFetchMore({}))
            m_model.reachEnd();
    }
    return QObject::eventFilter(watched, event);
}
