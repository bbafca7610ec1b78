// What a file's schema must be before the program uses it: a_pagar with its
// nine columns, the eight of text affinity and ID numbered by SQLite itself,
// no trigger that would change what is stored, and its first and last rows
// readable. Read-only, before anything writes to the file.

#include "ledger/sqlite/file_ledger.h"

#include "ledger/db/dialect.h"
#include "ledger/db/transaction.h"
#include "ledger/entry.h"

#include <QFileInfo>
#include <QStringList>

namespace ledger::sqlite {

using Kind = Refusal::Kind;

namespace {

// Up to this size (some 50,000 entries) the whole file is checked page by
// page at open, in about ten milliseconds; a larger one only at its length,
// schema and first and last rows, and page by page before its first write,
// so that a large ledger opens about as fast as a small one.
constexpr qint64 FullCheckAtOpenBytes = 8 * 1024 * 1024;

// SQLite's rules for a column's affinity from its declared type.
bool hasTextAffinity(const QString &declared)
{
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("INT")))
        return false;
    return t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT"));
}

} // namespace

// In one read transaction, so that every check sees the same file.
Status FileLedger::checkSchema()
{
    db::Transaction read(*m_connection, db::Transaction::Kind::Read);
    if (!read)
        return atOpen(read.begun());

    // Every page, not only the schema: a file damaged further in would
    // otherwise fail only when the user stores something. That reads the
    // whole file, so a large one is checked here only where a damage shows
    // first (its length, schema and first and last rows), and page by page
    // before anything is written to it.
    const auto scalar = [this](const QString &sql, qint64 &value) {
        const std::unique_ptr<db::Query> q = m_connection->prepare(sql);
        if (!q->next())
            return q->status().ok() ? Status::refused(atOpen(Kind::EngineRefused)) : atOpen(q->status());
        value = q->integer(0);
        return Status::success();
    };
    qint64 pages = 0, pageSize = 0;
    if (const Status s = scalar(QStringLiteral("PRAGMA page_count"), pages); !s)
        return s;
    if (const Status s = scalar(QStringLiteral("PRAGMA page_size"), pageSize); !s)
        return s;
    m_pagesChecked = false;
    if (pages * pageSize <= FullCheckAtOpenBytes) {
        if (const Status s = checkPages(true); !s)
            return s;
    } else if (QFileInfo(m_path).size() < pages * pageSize) {
        return Status::refused(atOpen(Kind::Damaged));   // cut short
    }

    QString type;
    {
        const std::unique_ptr<db::Query> q =
            m_connection->prepare(QStringLiteral("SELECT type FROM sqlite_master WHERE lower(name) = 'a_pagar'"));
        if (!q->next()) {
            if (!q->status())
                return atOpen(q->status());
            m_needsTable = true;
            return read.commit();
        }
        type = q->text(0).toString();
    }
    if (type != QLatin1String("table"))
        return Status::refused(atOpen(Kind::NotATable));
    m_needsTable = false;
    QList<std::pair<QString, QString>> declared;
    Status s = checkColumns(declared);
    if (s)
        s = checkEnds();
    if (s)
        s = checkTriggers();
    if (s)
        s = checkTextColumns(declared);
    if (s)
        s = checkIdNumbered();
    return s ? read.commit() : s;
}

// The nine columns by their exact names, and ID the rowid; the columns as
// declared (name, type), for what follows.
Status FileLedger::checkColumns(QList<std::pair<QString, QString>> &declared)
{
    QString idType;
    int idKey = 0;
    int keyColumns = 0;
    const std::unique_ptr<db::Query> q = m_connection->prepare(QStringLiteral("PRAGMA table_info(\"a_pagar\")"));
    const Status read = q->each([&](const db::Query &row) {
        const QString name = row.text(1).toString();
        const int pk = int(row.integer(5));
        declared.append({name, row.text(2).toString()});
        if (pk > 0)
            ++keyColumns;
        if (name == QLatin1String("ID")) {
            idType = row.text(2).toString();
            idKey = pk;
        }
    });
    if (!read)
        return atOpen(read);

    QStringList missing;
    for (const auto &c : columns()) {
        const QString name = QString::fromUtf8(c.name);
        if (std::none_of(declared.begin(), declared.end(), [&](const auto &d) { return d.first == name; }))   // exact, case included
            missing.append(name);
    }
    if (!missing.isEmpty())
        return Status::refused(atOpen(Kind::ColumnsMissing).withNames(missing));

    // Only an INTEGER PRIMARY KEY is numbered by SQLite itself.
    if (idType.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) != 0 || idKey != 1 || keyColumns != 1)
        return Status::refused(atOpen(Kind::IdNotInteger));
    return Status::success();
}

// The pages a large file's damage shows in first: the table's root, its
// first and last leaves, and the row cells in them.
Status FileLedger::checkEnds()
{
    if (m_pagesChecked)
        return Status::success();
    const db::Dialect &sql = m_connection->dialect();
    QStringList all;
    for (const Column c : columnsFrom(Column::ID))
        all.append(sql.asText(c));
    for (const char *order : {"ASC", "DESC"}) {
        const std::unique_ptr<db::Query> q = m_connection->prepare(
            QStringLiteral("SELECT %1 FROM a_pagar ORDER BY %2 %3 LIMIT 1")
                .arg(all.join(QStringLiteral(", ")), sql.name(Column::ID), QLatin1String(order)));
        if (const Status s = q->run(); !s)
            return atOpen(s);
    }
    return Status::success();
}

// A trigger on a_pagar, or elsewhere naming it, would change or delete
// entries behind every write, and the grid would show what is not stored.
Status FileLedger::checkTriggers()
{
    QStringList triggers;
    const std::unique_ptr<db::Query> q = m_connection->prepare(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                       "(lower(tbl_name) = 'a_pagar' OR instr(lower(sql), 'a_pagar') > 0) ORDER BY name"));
    (void)q->each([&](const db::Query &row) { triggers.append(u'"' + row.text(0).toString() + u'"'); });
    if (!triggers.isEmpty())
        return Status::refused(atOpen(Kind::Triggers).withNames(triggers));
    return Status::success();
}

// Every column but ID holds text exactly as typed; a column of another
// affinity would store "007" as 7 and "1.50" as 1.5.
Status FileLedger::checkTextColumns(const QList<std::pair<QString, QString>> &declared)
{
    QStringList notText;
    for (const auto &[name, type] : declared) {
        const std::optional<Column> column = columnByName(name);
        if (column && *column != Column::ID && !hasTextAffinity(type))
            notText << name << type;
    }
    if (!notText.isEmpty())
        return Status::refused(atOpen(Kind::NotText).withNames(notText));
    return Status::success();
}

// An INTEGER PRIMARY KEY declared DESC, or in a WITHOUT ROWID table, is an
// ordinary column with an index of its own: SQLite does not number it.
Status FileLedger::checkIdNumbered()
{
    const std::unique_ptr<db::Query> q = m_connection->prepare(
        QStringLiteral("SELECT count(*) FROM pragma_index_list('a_pagar') WHERE origin = 'pk'"));
    if (q->next() && q->integer(0) != 0)
        return Status::refused(atOpen(Kind::IdNotAscending));
    return Status::success();
}

} // namespace ledger::sqlite
