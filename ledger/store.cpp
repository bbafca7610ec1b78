#include "ledger/store.h"

#include "ledger/date_rule.h"
#include "ledger/entry.h"
#include "ledger/file_checks.h"
#include "ledger/raw_sqlite.h"
#include "ledger/reasons.h"

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <limits>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ledger {

namespace {

// Up to this size (some 50,000 entries) the whole file is checked page by
// page at open, in about ten milliseconds; a larger one only at its length,
// schema and first and last rows, and page by page before its first write,
// so that a large ledger opens about as fast as a small one.
constexpr qint64 FullCheckAtOpenBytes = 8 * 1024 * 1024;

QByteArray encoded(const QString &path) { return file_checks::native(path); }

QString shown(const QString &path) { return file_checks::shown(path); }

bool isRoot() { return ::geteuid() == 0; }

// Write permission as the file itself says it, so that a file made
// read-only is refused even for root, who could write it anyway.
bool hasWriteBit(const struct stat &st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

bool canWrite(const QString &path, const struct stat &st)
{
    return hasWriteBit(st) && (isRoot() || ::access(encoded(path).constData(), W_OK) == 0);
}

using file_checks::untouched;

QString nothingWritten() { return QStringLiteral("Nada foi gravado."); }

QString fixOrReplace()
{
    return QStringLiteral("Restaure uma cópia de segurança do arquivo, ou retire-o desta pasta para que o "
                          "programa crie um arquivo novo e vazio.");
}

int primaryCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

// Where a symbolic link points, as the user should read it.
QString linkTarget(const QString &path)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(encoded(path).constData(), target.data(), size_t(target.size()));
    if (n <= 0)
        return QStringLiteral("um arquivo");
    target.truncate(n);
    const QString text = QFile::decodeName(target);
    return shown(QDir::isRelativePath(text) ? QFileInfo(path).path() + u'/' + text : text);
}

QString uniqueConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("quitarel-store-%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

} // namespace

// The page-by-page check of a large file, on a read-only connection of its
// own while the program starts and waits for the user; a write that comes
// first waits for it.
class Store::PageCheck {
public:
    explicit PageCheck(const QString &path)
    {
        m_read.start(encoded(path), [this](sqlite3 *db) { check(db); }, [this] { m_done.store(true); });
    }
    PageCheck(const PageCheck &) = delete;
    PageCheck &operator=(const PageCheck &) = delete;

    enum class Outcome { Sound, Damaged, Unknown };
    bool done() const { return m_done.load(); }
    Outcome wait()
    {
        m_read.wait();
        return m_outcome;
    }

private:
    void check(sqlite3 *db)
    {
        RawStatement st(db, QStringLiteral("PRAGMA quick_check(1)"));
        const int rc = st.ok() ? st.step() : SQLITE_OK;
        if (rc == SQLITE_ROW)
            m_outcome = qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0)), "ok") == 0
                            ? Outcome::Sound
                            : Outcome::Damaged;
        else if (st.ok() && ((sqlite3_errcode(db) & 0xff) == SQLITE_CORRUPT
                             || (sqlite3_errcode(db) & 0xff) == SQLITE_NOTADB))
            m_outcome = Outcome::Damaged;
    }

    Outcome m_outcome = Outcome::Unknown;   // Unknown: checked again in the write's own thread
    std::atomic<bool> m_done{false};
    BackgroundRead m_read;   // last: stopped before the rest goes
};

Store::Store() = default;

Store::~Store() { close(); }

void Store::startPageCheck()
{
    if (!m_pagesChecked && !m_pageCheck)
        m_pageCheck = std::make_unique<PageCheck>(m_path);
}

FileKind Store::inspect(const QString &path)
{
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) != 0) {
        const int err = errno;
        if (err == ELOOP)
            return FileKind::LinkLoop;
        if (err != ENOENT && err != ENOTDIR)
            return FileKind::Unreadable;
        struct stat link {};
        return ::lstat(encoded(path).constData(), &link) == 0 && S_ISLNK(link.st_mode) ? FileKind::DanglingLink
                                                                                     : FileKind::Missing;
    }
    if (!S_ISREG(st.st_mode))
        return FileKind::Other;
    if (st.st_size == 0)
        return FileKind::Empty;

    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FileKind::Unreadable;
    char head[32] = {};
    const ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n < 0)
        return FileKind::Unreadable;
    if (n >= 16 && std::memcmp(head, "SQLite format 3\0", 16) == 0)
        return FileKind::SQLite;
    if (n >= 19 && std::memcmp(head + 4, "Standard Jet DB", 15) == 0)
        return FileKind::Jet;
    if (n >= 19 && std::memcmp(head + 4, "Standard ACE DB", 15) == 0)
        return FileKind::Ace;
    return FileKind::Other;
}

bool Store::isOpen() const { return !m_connection.isEmpty() && database().isOpen(); }

QSqlDatabase Store::database() const
{
    if (m_connection.isEmpty())
        return QSqlDatabase();
    return QSqlDatabase::database(m_connection, false);
}

void Store::close()
{
    m_pageCheck.reset();
    if (m_connection.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        // The connection may outlive this store; its wait must not call back.
        if (sqlite3 *h = sqliteHandle(db))
            sqlite3_busy_handler(h, nullptr, nullptr);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    m_device = m_inode = 0;
}

// SQLite counts every allocation under a lock of its own unless told not to
// before its first use; the program reads no such count, and making a large
// file's indexes allocates for every row (a third of that work, measured).
static void skipMemoryCounts()
{
    static const bool once = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
    (void)once;
}

// Opens the connection on an existing file. A file: URI with mode=rw, so
// that opening never makes a file that is not there.
static bool connect(const QString &connection, const QString &path, QSqlError &error)
{
    skipMemoryCounts();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    // The file's own bytes, so that any name the system allows reaches SQLite.
    const QString uri = QStringLiteral("file:") + QString::fromLatin1(QByteArray(encoded(path)).toPercentEncoding("/"))
                        + QStringLiteral("?mode=rw");
    db.setDatabaseName(uri);
    // A few seconds' wait when another copy holds the file.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
    if (db.open())
        return true;
    error = db.lastError();
    return false;
}

Status Store::open(const QString &path)
{
    close();
    // As given: a relative path reaches the folder through the current
    // directory, whatever bytes its name is made of.
    const QString abs = path;
    m_path = abs;
    m_notice.clear();

    switch (inspect(abs)) {
    case FileKind::Missing:
        return Status::refused(QStringLiteral("O arquivo %1 não foi encontrado.").arg(shown(abs)));
    case FileKind::Empty:
        return Status::refused(QStringLiteral("O arquivo %1 está vazio (0 bytes) e não contém os "
                                              "lançamentos. %2 %3")
                                   .arg(shown(abs), fixOrReplace(), untouched()));
    case FileKind::DanglingLink:
        return Status::refused(QStringLiteral("O arquivo %1 é um atalho (link simbólico) para %2, que não existe. "
                                              "Recoloque o arquivo no lugar para onde o atalho aponta, ou apague o "
                                              "atalho para que o programa crie um arquivo novo e vazio. O atalho "
                                              "não foi alterado.")
                                   .arg(shown(abs), linkTarget(abs)));
    case FileKind::LinkLoop:
        return Status::refused(QStringLiteral("O arquivo %1 é um atalho (link simbólico) que leva, direta ou "
                                              "indiretamente, a si mesmo, e não a um arquivo. Corrija ou apague "
                                              "o atalho. Nada foi alterado.")
                                   .arg(shown(abs)));
    case FileKind::Unreadable:
        return Status::refused(QStringLiteral("Sem permissão para ler o arquivo %1. Peça ao responsável "
                                              "pelo computador permissão de leitura e gravação no "
                                              "arquivo. %2")
                                   .arg(shown(abs), untouched()));
    case FileKind::Jet:
    case FileKind::Ace:
        return Status::refused(QStringLiteral("O arquivo %1 está no formato do Microsoft Access, que "
                                              "este programa não abre. %2")
                                   .arg(shown(abs), untouched()));
    case FileKind::Other:
        return Status::refused(QStringLiteral("O arquivo %1 não é um banco de dados de lançamentos "
                                              "(SQLite). %2 %3")
                                   .arg(shown(abs), fixOrReplace(), untouched()));
    case FileKind::SQLite:
        break;
    }

    if (const Status s = checkPermissions(); !s)
        return s;

    // The window of a recovery's steps closes however the open ends.
    const auto stepsOver = qScopeGuard([this] {
        if (std::exchange(m_stepsReported, false))
            m_progress(1, 1);
    });
    file_checks::Arrival arrival;
    arrival.setProgress([this](qint64 done, qint64 total) { reportStep(m_work, done, total); });
    m_work = Work::CopyAside;
    const file_checks::Arrival::Found found = arrival.look(abs);
    switch (found) {
    case file_checks::Arrival::Found::Short:
        return Status::refused(damaged());
    case file_checks::Arrival::Found::Foreign:
    case file_checks::Arrival::Found::Failed:
        return Status::refused(arrival.refusal());
    case file_checks::Arrival::Found::Sound:
    case file_checks::Arrival::Found::Hot:
        break;
    }
    Status s = openChecked(arrival);
    if (!s)
        return s;
    remember();
    return Status::success();
}

// A file that had a journal played back is checked whole before it is used,
// inside one write transaction (though nothing is written) so that no other
// copy writes, or starts a journal of its own, meanwhile; when it is not
// sound, it and its journal are put back as they were before that ends.
Status Store::openChecked(file_checks::Arrival &arrival)
{
    m_connection = uniqueConnectionName();
    QSqlError error;
    Status s = connect(m_connection, m_path, error) ? Status::success() : Status::refused(openRefusal(error));
    bool recovering = arrival.recovering() && s;
    if (recovering) {
        QSqlQuery begin(database());
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            s = Status::refused(openRefusal(begin.lastError()));
            // Kept waiting by another copy: the journal was not played back.
            recovering = primaryCode(begin.lastError()) != SQLITE_BUSY;
        }
    }
    if (!s && arrival.recovering() && !recovering) {
        arrival.forget();
        close();
        return s;
    }
    if (s)
        s = checkSchema();
    if (s && !m_needsTable)
        s = file_checks::checkTableShape(database(), m_path);
    if (s && recovering) {
        if (!file_checks::lengthAsDeclared(sqliteHandle(database())) || !checkRecovered())
            s = Status::refused(damaged());
        else
            m_pagesChecked = true;
    }
    if (!s && arrival.recovering()) {
        // Back as they were, while this transaction still keeps other copies out.
        QString reason = s.reason();
        reason.remove(QStringLiteral(" ") + untouched());
        m_work = Work::Restore;
        reason += u' ' + arrival.restore(sqliteHandle(database()));
        close();
        arrival.release();
        return Status::refused(reason);
    }
    if (recovering) {
        m_notice = arrival.undone();
        QSqlQuery(database()).exec(QStringLiteral("COMMIT"));
        arrival.release();
    }
    const bool tableMissing = m_needsTable;
    if (s)
        s = setUp();
    if (!s && tableMissing && !m_needsTable) {
        // The empty table was made before the refusal came.
        QString reason = s.reason();
        reason.replace(untouched(), QStringLiteral("O programa já tinha criado nele a tabela a_pagar, vazia; nada "
                                                   "mais foi alterado."));
        s = Status::refused(reason);
    }
    if (!s) {
        close();
        m_notice.clear();
    }
    return s;
}

Status Store::create(const QString &path)
{
    close();
    const QString abs = path;
    m_path = abs;
    m_notice.clear();
    if (inspect(abs) != FileKind::Missing)
        return Status::refused(QStringLiteral("O arquivo %1 já existe e não será substituído.").arg(shown(abs)));

    // O_EXCL: if another copy made the file meanwhile, it is not ours to
    // overwrite. SQLite takes an empty file as a new database.
    const int fd = ::open(encoded(abs).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        return Status::refused(QStringLiteral("Não foi possível criar o arquivo %1: %2")
                                   .arg(shown(abs), createReason(err)));
    }
    ::close(fd);

    m_connection = uniqueConnectionName();
    m_needsTable = true;
    m_pagesChecked = true;   // ours, and empty
    QSqlError error;
    Status s = connect(m_connection, abs, error) ? Status::success() : Status::refused(describe(error));
    if (s)
        s = setUp();
    if (!s) {
        close();
        // Nothing of a half-made file is left behind: the next start asks again.
        QFile::remove(abs);
        QFile::remove(abs + QStringLiteral("-journal"));
        return s;
    }
    remember();
    return Status::success();
}

Status Store::checkPermissions() const
{
    struct stat st {};
    if (::stat(encoded(m_path).constData(), &st) != 0 || !canWrite(m_path, st))
        return Status::refused(QStringLiteral("O arquivo %1 está protegido contra gravação (somente "
                                              "leitura). Retire a proteção do arquivo, ou peça permissão "
                                              "de gravação a quem cuida do computador, e abra o programa "
                                              "novamente. %2")
                                   .arg(shown(m_path), untouched()));
    // The rollback journal is made beside the file while a change is stored.
    const QString folder = QFileInfo(m_path).path();
    if (!isRoot() && ::access(encoded(folder).constData(), W_OK | X_OK) != 0)
        return Status::refused(QStringLiteral("Sem permissão de gravação na pasta %1, onde o programa "
                                              "precisa gravar enquanto guarda um lançamento. Peça "
                                              "permissão de gravação na pasta e abra o programa "
                                              "novamente. %2")
                                   .arg(shown(folder), untouched()));
    return Status::success();
}

QString Store::openRefusal(const QSqlError &error) const
{
    switch (primaryCode(error)) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return damaged();
    default:
        return describe(error) + u' ' + untouched();
    }
}

QString Store::damaged() const
{
    return QStringLiteral("O arquivo %1 está danificado e não pode ser usado. %2 %3")
        .arg(shown(m_path), fixOrReplace(), untouched());
}

// Read-only checks, before anything writes to the file.
Status Store::checkSchema()
{
    QSqlQuery q(database());
    q.setForwardOnly(true);

    // Every page, not only the schema: a file damaged further in would
    // otherwise fail only when the user stores something. That reads the
    // whole file, so a large one is checked here only where a damage shows
    // first (its length, schema and first and last rows), and page by page
    // before anything is written to it.
    qint64 pages = 0, pageSize = 0;
    if (!q.exec(QStringLiteral("PRAGMA page_count")) || !q.next())
        return Status::refused(openRefusal(q.lastError()));
    pages = q.value(0).toLongLong();
    q.finish();
    if (!q.exec(QStringLiteral("PRAGMA page_size")) || !q.next())
        return Status::refused(openRefusal(q.lastError()));
    pageSize = q.value(0).toLongLong();
    q.finish();
    m_pagesChecked = false;
    if (pages * pageSize <= FullCheckAtOpenBytes) {
        if (const Status s = checkPages(true); !s)
            return s;
    } else if (QFileInfo(m_path).size() < pages * pageSize) {
        return Status::refused(damaged());   // cut short
    }

    if (!q.exec(QStringLiteral("SELECT type FROM sqlite_master WHERE lower(name) = 'a_pagar'")))
        return Status::refused(openRefusal(q.lastError()));
    if (!q.next()) {
        m_needsTable = true;
        return Status::success();
    }
    const QString type = q.value(0).toString();
    q.finish();
    if (type != QLatin1String("table"))
        return Status::refused(QStringLiteral("O arquivo %1 tem um objeto chamado a_pagar que não é uma "
                                              "tabela de lançamentos. %2 %3")
                                   .arg(shown(m_path), fixOrReplace(), untouched()));
    m_needsTable = false;
    if (const Status s = checkColumns(); !s)
        return s;
    return checkEnds();
}

// The pages a large file's damage shows in first: the table's root, its
// first and last leaves, and the row cells in them.
Status Store::checkEnds()
{
    if (m_pagesChecked)
        return Status::success();
    QSqlQuery q(database());
    q.setForwardOnly(true);
    for (const char *order : {"ASC", "DESC"}) {
        QStringList columns;
        for (const auto &c : ledger::columns())
            columns.append(QStringLiteral("CAST(\"%1\" AS TEXT)").arg(QString::fromUtf8(c.name)));
        if (!q.exec(QStringLiteral("SELECT %1 FROM a_pagar ORDER BY \"ID\" %2 LIMIT 1")
                        .arg(columns.join(QStringLiteral(", ")), QLatin1String(order))))
            return Status::refused(openRefusal(q.lastError()));
        while (q.next()) {
        }
        if (q.lastError().isValid())
            return Status::refused(openRefusal(q.lastError()));
        q.finish();
    }
    return Status::success();
}

// The whole file, page by page, once. At open a failure is told as a
// refusal to open; before a write, as a refusal to write.
Status Store::checkPages(bool atOpen) const
{
    if (m_pagesChecked)
        return Status::success();
    if (m_pageCheck) {
        // A large file takes a few tenths of a second: the windows show that
        // the program waits, as for a busy file.
        if (!m_pageCheck->done() && m_waitHook)
            m_waitHook();
        const PageCheck::Outcome outcome = m_pageCheck->wait();
        m_pageCheck.reset();
        if (outcome == PageCheck::Outcome::Damaged)
            return Status::refused(damaged());
        if (outcome == PageCheck::Outcome::Sound) {
            m_pagesChecked = true;
            return Status::success();
        }
    }
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("PRAGMA quick_check(1)"))) {
        const int code = primaryCode(q.lastError());
        if (atOpen || code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
            return Status::refused(openRefusal(q.lastError()));
        return Status::refused(describe(q.lastError()) + u' ' + nothingWritten());
    }
    if (!q.next() || q.value(0).toString() != QLatin1String("ok"))
        return Status::refused(damaged());
    m_pagesChecked = true;
    return Status::success();
}

Status Store::checkColumns()
{
    QSqlQuery q(database());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("PRAGMA table_info(\"a_pagar\")")))
        return Status::refused(openRefusal(q.lastError()));

    QStringList present;
    QString idType;
    int idKey = 0;
    int keyColumns = 0;
    while (q.next()) {
        const QString name = q.value(1).toString();
        const int pk = q.value(5).toInt();
        present.append(name);
        if (pk > 0)
            ++keyColumns;
        if (name == QLatin1String("ID")) {
            idType = q.value(2).toString();
            idKey = pk;
        }
    }
    q.finish();

    QStringList missing;
    for (const auto &c : columns())
        if (!present.contains(QString::fromUtf8(c.name)))   // exact, case included
            missing.append(QString::fromUtf8(c.name));
    if (!missing.isEmpty())
        return Status::refused(QStringLiteral("O arquivo %1 tem a tabela a_pagar, mas faltam nela as "
                                              "colunas: %2 (os nomes devem ser exatamente estes, com "
                                              "acentos e maiúsculas). Use um arquivo DADOS.mdb com a "
                                              "tabela completa. %3")
                                   .arg(shown(m_path), missing.join(QStringLiteral(", ")), untouched()));

    // Only an INTEGER PRIMARY KEY is numbered by SQLite itself.
    if (idType.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) != 0 || idKey != 1 || keyColumns != 1)
        return Status::refused(QStringLiteral("No arquivo %1, a coluna ID da tabela a_pagar não é "
                                              "numerada pelo próprio arquivo (INTEGER PRIMARY KEY), e "
                                              "o programa não poderia incluir lançamentos. Use um "
                                              "arquivo DADOS.mdb com a tabela correta. %2")
                                   .arg(shown(m_path), untouched()));
    return Status::success();
}

// What every ledger gets once it is open: the journal, its table, the day
// indexes.
Status Store::setUp()
{
    Status s = configure();
    if (s)
        s = ensureTable();
    if (s)
        s = ensureIndexes();
    return s;
}

Status Store::configure()
{
    // A misspelt or missing column in a statement must be an error, not the
    // string literal SQLite would otherwise take a double-quoted name for.
    if (sqlite3 *db = sqliteHandle(database())) {
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
        // Our own wait in place of the driver's plain timeout, so the
        // windows hear that it started.
        sqlite3_busy_handler(db, &Store::onBusy, this);
    }

    QSqlQuery q(database());
    q.setForwardOnly(true);
    // The rollback journal, not WAL: safe on a shared folder.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=DELETE")))
        return Status::refused(describe(q.lastError()));
    if (!q.next() || q.value(0).toString().compare(QLatin1String("delete"), Qt::CaseInsensitive) != 0)
        return Status::refused(QStringLiteral("Não foi possível preparar o arquivo %1 para uso "
                                              "compartilhado. Feche as outras cópias do programa e "
                                              "tente novamente.")
                                   .arg(shown(m_path)));
    q.finish();
    if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        return Status::refused(describe(q.lastError()));
    return Status::success();
}

int Store::onBusy(void *store, int attempts)
{
    auto *self = static_cast<Store *>(store);
    if (attempts == 0) {
        self->m_waiting.start();
        if (self->m_waitHook)
            self->m_waitHook();
    }
    const qint64 left = self->m_busyWaitMs - self->m_waiting.elapsed();
    if (left <= 0) {
        ++self->m_waitsRunOut;
        return 0;
    }
    // Short steps first: most writes of another copy take a few ms.
    static const int steps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50};
    const int step = attempts < int(std::size(steps)) ? steps[attempts] : 100;
    sqlite3_sleep(int(std::min<qint64>(step, left)));
    return 1;
}

Status Store::ensureTable()
{
    if (!m_needsTable)
        return Status::success();
    if (const Status s = checkPages(true); !s)
        return s;
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return Status::refused(describe(q.lastError()));
    // Another copy may have made it while we waited for the lock.
    const QString create = createTableSql().replace(QStringLiteral("CREATE TABLE a_pagar"),
                                                    QStringLiteral("CREATE TABLE IF NOT EXISTS a_pagar"));
    if (!q.exec(create) || !q.exec(QStringLiteral("COMMIT"))) {
        const QString reason = describe(q.lastError());
        QSqlQuery(database()).exec(QStringLiteral("ROLLBACK"));
        return Status::refused(reason);
    }
    m_needsTable = false;
    return Status::success();
}

namespace {

// The column's part of its index's name, in plain letters.
QLatin1String indexPart(int column)
{
    static const char *const names[ColumnCount] = {"",          "documento",  "vencimento", "valor",    "fornecedor",
                                                   "tipo",      "descricao",  "lancamento", "pagamento"};
    return QLatin1String(names[column]);
}

// SQLite steps per row of one index as it is made, measured: the day key
// is an expression of a few dozen steps, a text column is copied as it is.
constexpr qint64 DayStepsPerRow = 52;
constexpr qint64 TextStepsPerRow = 9;

} // namespace

QString Store::dayIndexName(const DateRule &rule, int column)
{
    const Column c = columnAt(column);
    const QString expression = rule.sqlDayKey(u'"' + columnName(c) + u'"');
    // Named after the expression, so that a rule with another separator (or
    // a later form of the key) gets an index of its own instead of one that
    // the planner would never use for it.
    const QByteArray hash = QCryptographicHash::hash(expression.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    return QStringLiteral("a_pagar_dia_%1_%2").arg(indexPart(column), QLatin1String(hash));
}

QString Store::textIndexName(int column) { return QStringLiteral("a_pagar_texto_%1").arg(indexPart(column)); }

// Date filters and searches compare a day key computed from the stored text
// (DateRule::sqlDayKey); an index on that very expression lets SQLite find
// the rows without computing the key for each of them. Built-in functions
// only, so the file stays usable by any SQLite tool. A search of a text
// column compares its stored bytes (COLLATE BINARY, whatever the file
// declares), which a plain index of the column in that collation answers.
// An index that cannot be made now (another copy is writing) is only speed
// lost: the comparison works without it, and the next start tries again.
Status Store::ensureIndexes()
{
    const DateRule rule(QLocale::system());
    QSqlQuery q(database());
    q.setForwardOnly(true);
    QStringList present;
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'")))
        return Status::refused(openRefusal(q.lastError()));
    while (q.next())
        present.append(q.value(0).toString());
    if (q.lastError().isValid())
        return Status::refused(openRefusal(q.lastError()));
    q.finish();
    QStringList missing;
    qint64 stepsPerRow = 0;
    for (const auto &c : columns()) {
        if (c.column == Column::ID)
            continue;
        const int at = index(c.column);
        const QString name = c.isDate ? dayIndexName(rule, at) : textIndexName(at);
        if (present.contains(name))
            continue;
        const QString key = c.isDate ? rule.sqlDayKey(quotedName(c.column))
                                     : quotedName(c.column) + QStringLiteral(" COLLATE BINARY");
        missing.append(QStringLiteral("CREATE INDEX IF NOT EXISTS \"%1\" ON a_pagar (%2)").arg(name, key));
        stepsPerRow += c.isDate ? DayStepsPerRow : TextStepsPerRow;
    }
    if (missing.isEmpty())
        return Status::success();

    // One transaction: a program stopped half-way leaves the file as it was.
    IndexProgress progress(*this, stepsPerRow);
    // Never a change to a damaged file.
    if (const Status s = checkPages(true); !s)
        return s;
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return Status::success();
    progress.follow();
    for (const QString &sql : missing) {
        if (!q.exec(sql)) {
            const int code = primaryCode(q.lastError());
            progress.stop();
            QSqlQuery(database()).exec(QStringLiteral("ROLLBACK"));
            if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB)
                return Status::refused(QStringLiteral("O arquivo %1 está danificado e não pode ser usado. %2 "
                                                      "O índice que o programa começou a gravar nele foi "
                                                      "desfeito; nenhum lançamento foi alterado.")
                                           .arg(shown(m_path), fixOrReplace()));
            return Status::success();
        }
    }
    progress.stop();
    if (!q.exec(QStringLiteral("COMMIT")))
        QSqlQuery(database()).exec(QStringLiteral("ROLLBACK"));
    progress.done();
    return Status::success();
}

namespace {

// How many steps go between two reports of the index work.
constexpr int StepsPerReport = 100000;
// Files from this size on report their start-up work (a tenth of a second
// or so of it).
constexpr qint64 ReportFromBytes = 2 * 1024 * 1024;

} // namespace

// Reports how far making the day indexes has gone, from SQLite's own count
// of steps against an estimate from the rows; only for a file large enough
// for it to take a while.
bool Store::reportsWork() const { return m_progress && QFileInfo(m_path).size() >= ReportFromBytes; }

void Store::reportStep(Work work, qint64 done, qint64 total)
{
    if (!reportsWork())
        return;
    m_work = work;
    m_stepsReported = true;
    // Short of the end: the recovery's end closes the window.
    m_progress(std::min(done, total - 1), std::max<qint64>(total, 1));
}

// Every page and index of a file that had a journal played back, told to the
// progress window as it goes (about this many SQLite steps a page).
bool Store::checkRecovered()
{
    constexpr qint64 StepsPerPage = 150;
    QSqlQuery q(database());
    q.setForwardOnly(true);
    const qint64 pages = q.exec(QStringLiteral("PRAGMA page_count")) && q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    IndexProgress progress(*this, Work::Check, pages * StepsPerPage);
    if (reportsWork())
        m_stepsReported = true;
    progress.follow();
    const bool sound = file_checks::integrityOk(database());
    progress.stop();
    return sound;
}

Store::IndexProgress::IndexProgress(Store &store, Work work, qint64 steps) : m_store(store)
{
    if (!m_store.reportsWork())
        return;
    m_store.m_work = work;
    m_total = std::max<qint64>(2, steps / StepsPerReport);
    m_store.m_progress(0, m_total);
}

Store::IndexProgress::IndexProgress(Store &store, qint64 stepsPerRow) : m_store(store)
{
    if (!m_store.reportsWork())
        return;
    m_store.m_work = Work::DayIndexes;
    // The span of the IDs for the rows: a count would read the whole table
    // once more before the work starts.
    QSqlQuery q(m_store.database());
    q.setForwardOnly(true);
    const qint64 rows = q.exec(QStringLiteral("SELECT (SELECT max(\"ID\") FROM a_pagar) - (SELECT min(\"ID\") FROM a_pagar) + 1"))
                                && q.next()
                            ? q.value(0).toLongLong()
                            : 0;
    m_total = std::max<qint64>(1, rows * stepsPerRow / StepsPerReport);
    m_store.m_progress(0, m_total);
}

Store::IndexProgress::~IndexProgress() { stop(); }

sqlite3 *Store::IndexProgress::handle() const
{
    return sqliteHandle(m_store.database());
}

void Store::IndexProgress::follow()
{
    if (m_total == 0)
        return;
    if (sqlite3 *db = handle())
        sqlite3_progress_handler(db, StepsPerReport, [](void *self) -> int {
            auto *p = static_cast<IndexProgress *>(self);
            // Short of the end until it is there: the estimate may be low.
            p->m_done = std::min(p->m_done + 1, p->m_total - 1);
            p->m_store.m_progress(p->m_done, p->m_total);
            return 0;
        }, this);
}

void Store::IndexProgress::stop()
{
    if (m_total == 0)
        return;
    if (sqlite3 *db = handle())
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
}

void Store::IndexProgress::done()
{
    if (m_total > 0)
        m_store.m_progress(m_total, m_total);
}

void Store::remember()
{
    struct stat st {};
    if (::stat(encoded(m_path).constData(), &st) == 0) {
        m_device = quint64(st.st_dev);
        m_inode = quint64(st.st_ino);
    }
}

// The file in the folder must still be the one opened: a deleted or replaced
// file stays reachable through the open handle, and what is written there is
// lost. nothingDone is said after what is wrong.
Status Store::checkSameFile(struct stat &st, const QString &nothingDone) const
{
    if (!isOpen())
        return Status::refused(QStringLiteral("O arquivo DADOS.mdb não está aberto.%1").arg(nothingDone));
    if (::stat(encoded(m_path).constData(), &st) != 0)
        return Status::refused(QStringLiteral("O arquivo %1 não existe mais (foi apagado, movido ou "
                                              "renomeado).%2 Recoloque o arquivo na pasta e abra o "
                                              "programa novamente.")
                                   .arg(shown(m_path), nothingDone));
    if (quint64(st.st_dev) != m_device || quint64(st.st_ino) != m_inode)
        return Status::refused(QStringLiteral("O arquivo %1 foi substituído por outro depois que o "
                                              "programa o abriu.%2 Feche o programa e abra-o novamente "
                                              "para usar o arquivo atual.")
                                   .arg(shown(m_path), nothingDone));
    return Status::success();
}

Status Store::checkWritable() const
{
    struct stat st {};
    if (const Status s = checkSameFile(st, QStringLiteral(" Nada foi gravado.")); !s)
        return s;
    if (!canWrite(m_path, st))
        return Status::refused(QStringLiteral("O arquivo %1 está protegido contra gravação (somente "
                                              "leitura). Nada foi gravado. Retire a proteção do arquivo "
                                              "e tente novamente.")
                                   .arg(shown(m_path)));
    return checkPages(false);
}

Status Store::checkPresent() const
{
    struct stat st {};
    return checkSameFile(st, QString());
}

QString Store::describe(const QSqlError &error) const
{
    const QString file = shown(m_path);
    switch (primaryCode(error)) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("O arquivo DADOS.mdb está em uso por outro programa (ou por outra cópia "
                              "deste). Aguarde alguns instantes e tente novamente.");
    case SQLITE_READONLY:
        return QStringLiteral("O arquivo %1 está protegido contra gravação (somente leitura). Retire a "
                              "proteção do arquivo e tente novamente.")
            .arg(file);
    case SQLITE_FULL:
        if (const QString exhausted = idExhausted(); !exhausted.isEmpty())
            return exhausted;
        return QStringLiteral("Não há espaço para gravar no arquivo %1: o disco está cheio ou o arquivo "
                              "chegou ao tamanho máximo. Libere espaço e tente novamente.")
            .arg(file);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("O arquivo %1 está danificado. Feche o programa e restaure uma cópia de "
                              "segurança do arquivo.")
            .arg(file);
    case SQLITE_IOERR:
        return QStringLiteral("Erro de leitura ou gravação no arquivo %1 (disco ou pasta de rede "
                              "indisponível?). Verifique o disco e tente novamente.")
            .arg(file);
    case SQLITE_CANTOPEN:
        return QStringLiteral("Não foi possível abrir o arquivo %1 ou gravar ao lado dele na pasta. "
                              "Verifique se o arquivo está na pasta e se há permissão de gravação.")
            .arg(file);
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("Sem permissão para usar o arquivo %1. Peça permissão de leitura e "
                              "gravação a quem cuida do computador.")
            .arg(file);
    case SQLITE_TOOBIG:
        return QStringLiteral("O valor é grande demais para ser guardado no arquivo %1.").arg(file);
    case SQLITE_CONSTRAINT:
        return QStringLiteral("O arquivo %1 recusou o valor por uma regra da tabela a_pagar: %2.")
            .arg(file, engineReason(error.nativeErrorCode().toInt()));
    default:
        break;
    }
    // SQLite's own text is English and says nothing the user can act on.
    bool known = false;
    const int code = error.nativeErrorCode().toInt(&known);
    return QStringLiteral("O banco de dados recusou a operação no arquivo %1: %2.")
        .arg(file, known ? engineReason(code) : QStringLiteral("sem motivo informado"));
}

// SQLite says "full" also when a table with AUTOINCREMENT has used its
// largest ID, and the user would free disk space in vain.
QString Store::idExhausted() const
{
    QSqlQuery q(database());
    q.setForwardOnly(true);
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    const bool atEnd = (q.exec(QStringLiteral("SELECT max(\"ID\") FROM a_pagar")) && q.next()
                        && q.value(0).toLongLong() == largest)
                       || (q.exec(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'a_pagar'")) && q.next()
                           && q.value(0).toLongLong() == largest);
    if (!atEnd)
        return {};
    return QStringLiteral("O lançamento não foi incluído: o arquivo chegou ao maior número de ID possível (%1), e "
                          "nenhum lançamento novo cabe nele. Os lançamentos já gravados em %2 continuam como "
                          "estavam; para os próximos, use um arquivo DADOS.mdb novo.")
        .arg(largest)
        .arg(shown(m_path));
}

} // namespace ledger
