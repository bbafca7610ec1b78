/*
 * Reads, checks and writes the small SQLite file that points to a ledger on a PostgreSQL server.
 * Reading takes the file into memory, opens that copy as a database, looks at its schema, then at
 * its single row, and ends with a connection string, a refusal, or neither when the file is no
 * link. Writing builds the database in memory, serializes it and renames a temporary file over the
 * target. Both pass the string through the same check, in which libpq splits it into keywords that
 * are then held against a list of allowed names.
 */
#include "ledger/pg/link.h"

#include "ledger/file_bytes.h"
#include "ledger/file_checks.h"

#include <QFile>
#include <QStringDecoder>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace ledger::pg {

namespace {

using Kind = LinkRefusal::Kind;
using Why = LinkRefusal::Why;

LinkRefusal refusal(Kind kind, const QByteArray &key = {}, Why why = Why::NotForALedger)
{
    LinkRefusal r;
    r.kind = kind;
    r.key = key;
    r.why = why;
    return r;
}

// For failures of the system: error is an errno value, which the caller must pass before another
// call can change it.
LinkRefusal systemRefusal(Kind kind, int error)
{
    LinkRefusal r = refusal(kind);
    r.systemError = error;
    return r;
}

// The keywords a link may hold: where the ledger is, and how the server
// and the user are checked. Anything else libpq knows is refused by name.
bool allowedKey(const QByteArray &key)
{
    static const char *const allowed[] = {
        "host", "hostaddr", "port", "dbname", "user", "service",
        "sslmode", "sslrootcert", "sslcrl", "sslcrldir", "sslcert", "sslkey", "sslsni", "sslcompression",
        "ssl_min_protocol_version", "ssl_max_protocol_version", "requirepeer", "channel_binding",
        "gssencmode", "krbsrvname", "gsslib", "target_session_attrs",
    };
    for (const char *k : allowed)
        if (key == k)
            return true;
    return false;
}

// Called for keywords that allowedKey() turned down. The order of the tests only sorts them for
// the message: "password" gives Secret, "options" gives SetByProgram, and a keyword in neither
// group, such as "passfile", gives NotForALedger.
Why whyRefused(const QByteArray &key)
{
    if (key == "password" || key == "sslpassword")
        return Why::Secret;
    static const char *const own[] = {
        "client_encoding", "application_name", "fallback_application_name", "connect_timeout", "keepalives",
        "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout", "options",
    };
    for (const char *k : own)
        if (key == k)
            return Why::SetByProgram;
    return Why::NotForALedger;
}

// Owns the handle. SQLite may hand one out even when opening fails, so it is closed on that way
// out too; closing null does nothing. Declare it before its statements: locals are destroyed in
// reverse order, and SQLite does not close a connection that still has unfinalized ones.
struct Db {
    sqlite3 *db = nullptr;
    ~Db() { sqlite3_close(db); }
};

// A statement that could not be prepared leaves s null, which callers test before they step;
// finalizing null does nothing.
struct Stmt {
    sqlite3_stmt *s = nullptr;
    Stmt(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Stmt() { sqlite3_finalize(s); }
};

using file_checks::bytes::Fd;

// The link file's whole schema and row, in the order it is made.
const char *const LinkSchema =
    "CREATE TABLE vinculo_servidor (unico INTEGER PRIMARY KEY CHECK (unico = 1), formato INTEGER NOT NULL, "
    "conexao TEXT NOT NULL);"
    "CREATE VIEW a_pagar AS SELECT conexao AS \"lançamentos no servidor PostgreSQL\" FROM vinculo_servidor;";
const char *const LinkRow = "INSERT INTO vinculo_servidor (unico, formato, conexao) VALUES (1, ?, ?)";

// The mode a newly created file would usually get: with a umask of 022, 0666 & ~022 gives 0644.
// The value is read from /proc because umask() can only tell the mask by setting another, which
// would show for a moment in other threads. Without a Umask line there, 022 is assumed.
mode_t newFileMode()
{
    // The process's umask, read without changing it.
    QFile status(QStringLiteral("/proc/self/status"));
    mode_t mask = 022;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                mask = mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    return 0666 & ~mask;
}

// write() may take only part of the data, so this goes on from where it stopped until nothing is
// left. A call cut short by a signal is tried again; an error or a write of zero bytes ends it
// with false.
bool writeAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

std::optional<LinkRefusal> checkConninfo(const QByteArray &conninfo)
{
    if (conninfo.trimmed().isEmpty() || conninfo.size() > LinkMaxConninfoBytes || conninfo.contains('\0'))
        return refusal(Kind::BadText);
    char *message = nullptr;
    // The parser fills in no defaults: a keyword absent from the string keeps a null val and is
    // skipped below, so only what the string itself sets is judged.
    PQconninfoOption *options = PQconninfoParse(conninfo.constData(), &message);
    if (!options) {
        LinkRefusal r = refusal(Kind::BadConninfo);
        // The message is allocated by libpq, so it is copied before PQfreemem() releases it.
        r.detail = message ? QString::fromUtf8(message).trimmed() : QString();
        PQfreemem(message);
        return r;
    }
    std::optional<LinkRefusal> out;
    // Stops at the first keyword refused, in libpq's order of keywords and not that of the string.
    // The array ends with a null keyword.
    for (PQconninfoOption *o = options; o->keyword && !out; ++o) {
        if (!o->val)
            continue;
        const QByteArray key(o->keyword), value(o->val);
        if (!allowedKey(key)) {
            out = refusal(Kind::ForbiddenKey, key, whyRefused(key));
        } else if (key == "dbname" && (value.contains('=') || value.contains("://"))) {
            // Another connection string in the database's name, which some
            // callers of libpq would expand.
            out = refusal(Kind::ForbiddenValue, key);
        } else if (key == "sslkey" && value.startsWith("engine:")) {
            // An OpenSSL engine: a library loaded into the program.
            out = refusal(Kind::ForbiddenValue, key);
        }
    }
    PQconninfoFree(options);
    return out;
}

LinkRead readLink(const QString &path)
{
    // Starts as NotALink, so each plain "return out" before a refusal means that the file is left
    // to the file engine.
    LinkRead out;
    const auto refused = [&](LinkRefusal r) {
        out.kind = LinkRead::Kind::Refused;
        out.refusal = std::move(r);
        return out;
    };
    // Non-blocking, so that a pipe under the name cannot hold the start.
    Fd f(::open(file_checks::native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (f.fd < 0)
        return refused(systemRefusal(Kind::Unreadable, errno));
    // Asked of the open descriptor and not of the path, so the answer is about the very file that
    // is read below, even if the name is given to another meanwhile.
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return refused(systemRefusal(Kind::Unreadable, errno));
    if (!S_ISREG(st.st_mode))
        return refused(refusal(Kind::NotRegular));
    if (st.st_size > LinkMaxBytes)
        return out;

    // One byte more than the size, so that the end of the file can be seen without growing the
    // buffer: for 8192 bytes the first read may fill 8192 of 8193, and the next, into the spare
    // byte, returns 0.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        const ssize_t n = ::read(f.fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refused(systemRefusal(Kind::Unreadable, errno));
        if (n == 0)
            break;
        got += n;
        if (got > LinkMaxBytes)
            return out;   // it grew meanwhile: no link
        // The buffer must not stay full: a read of zero bytes would return 0 and pass for the end
        // of the file.
        if (got == bytes.size())
            bytes.resize(bytes.size() + 4096);
    }
    bytes.truncate(got);
    if (!bytes.startsWith(QByteArray("SQLite format 3", 16)))   // the header, its NUL included
        return out;

    // The bytes as a read-only database in memory: nothing of it is ever
    // written back, and no journal is looked for beside the file.
    Db db;
    if (sqlite3_open_v2(":memory:", &db.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        return out;
    // Must come from SQLite's own allocator, since FREEONCLOSE makes SQLite free it, even when
    // sqlite3_deserialize() fails. It is therefore not freed here on any path.
    auto *copy = static_cast<unsigned char *>(sqlite3_malloc64(sqlite3_uint64(bytes.size())));
    if (!copy)
        return out;
    memcpy(copy, bytes.constData(), size_t(bytes.size()));
    if (sqlite3_deserialize(db.db, "main", copy, bytes.size(), bytes.size(),
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY)
        != SQLITE_OK)
        return out;

    // Only the names matter here, whatever their case. The a_pagar of a proper link is a view, so
    // it does not set ledgerTable; a table of that name does.
    bool linkTable = false, ledgerTable = false;
    {
        Stmt q(db.db, "SELECT lower(name), type FROM sqlite_master WHERE lower(name) IN ('vinculo_servidor', 'a_pagar')");
        if (!q.s)
            return out;   // damaged: the file engine says so
        int rc;
        while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
            const QByteArray name = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 0));
            const QByteArray type = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 1));
            if (name == LinkTable)
                linkTable = type == "table";
            else if (type == "table")
                ledgerTable = true;
        }
        // The loop also ends on an error, and then the flags may rest on half a schema, so they
        // are not used.
        if (rc != SQLITE_DONE)
            return out;
    }
    if (!linkTable)
        return out;
    // From here on the file does have the link table, so whatever is wrong with it is a refusal
    // and no longer NotALink.
    if (ledgerTable)
        return refused(refusal(Kind::WithLedger));

    // SQLite's column types do not bind the stored values: an INTEGER column can hold text. The
    // type of each value is therefore asked for along with it.
    Stmt q(db.db, "SELECT formato, typeof(formato), conexao, typeof(conexao) FROM vinculo_servidor");
    if (!q.s)
        return refused(refusal(Kind::NotOurShape));
    qint64 rows = 0;
    qint64 format = 0;
    QByteArray formatType, conninfo, conninfoType;
    int rc;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
        // Keeps the first row and only counts the others, so that the refusal can tell how many
        // there are.
        if (++rows > 1)
            continue;
        format = sqlite3_column_int64(q.s, 0);
        formatType = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 1));
        conninfoType = reinterpret_cast<const char *>(sqlite3_column_text(q.s, 3));
        const auto *text = static_cast<const char *>(sqlite3_column_blob(q.s, 2));
        // Copied with its length, because SQLite's pointer is good only until the next step. A NUL
        // inside the text is kept and so reaches checkConninfo(), which refuses it.
        conninfo = QByteArray(text, sqlite3_column_bytes(q.s, 2));
    }
    if (rc != SQLITE_DONE)
        return refused(refusal(Kind::NotOurShape));
    if (rows != 1) {
        LinkRefusal r = refusal(Kind::RowCount);
        r.rows = rows;
        return refused(r);
    }
    if (formatType != "integer")
        return refused(refusal(Kind::NotOurShape));
    if (format != LinkFormat) {
        // With LinkFormat at 1, a 2 is reported as NewerFormat, while 0 or a negative number is
        // NotOurShape.
        LinkRefusal r = refusal(format > LinkFormat ? Kind::NewerFormat : Kind::NotOurShape);
        r.format = format;
        return refused(r);
    }
    if (conninfoType != "text")
        return refused(refusal(Kind::BadText));
    // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
    // bytes. The decoding happens only when the result is turned into a QString, so that
    // conversion must stay although its text is dropped.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(conninfo));
    if (utf8.hasError())
        return refused(refusal(Kind::BadText));
    if (const std::optional<LinkRefusal> bad = checkConninfo(conninfo))
        return refused(*bad);
    out.kind = LinkRead::Kind::Link;
    out.conninfo = conninfo;
    return out;
}

std::optional<LinkRefusal> writeLink(const QString &path, const QByteArray &conninfo)
{
    // Checked before anything is created, so a refused string leaves the folder and the file at
    // path as they were.
    if (const std::optional<LinkRefusal> bad = checkConninfo(conninfo))
        return bad;

    // Made in memory, then written out whole: no journal beside it, and the
    // same bytes for the same string.
    Db db;
    if (sqlite3_open_v2(":memory:", &db.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || sqlite3_exec(db.db, LinkSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
        return systemRefusal(Kind::WriteFailed, ENOMEM);
    {
        // The block finalizes the statement before the database is serialized. The cast of the
        // length to int cannot overflow, as checkConninfo() allows at most LinkMaxConninfoBytes.
        Stmt row(db.db, LinkRow);
        if (!row.s || sqlite3_bind_int(row.s, 1, LinkFormat) != SQLITE_OK
            || sqlite3_bind_text(row.s, 2, conninfo.constData(), int(conninfo.size()), SQLITE_TRANSIENT) != SQLITE_OK
            || sqlite3_step(row.s) != SQLITE_DONE)
            return systemRefusal(Kind::WriteFailed, ENOMEM);
    }
    sqlite3_int64 size = 0;
    // SQLite allocates the serialized copy and leaves it to the caller, hence sqlite3_free as the
    // deleter.
    std::unique_ptr<unsigned char, decltype(&sqlite3_free)> bytes(sqlite3_serialize(db.db, "main", &size, 0),
                                                                  &sqlite3_free);
    if (!bytes)
        return systemRefusal(Kind::WriteFailed, ENOMEM);

    const QByteArray target = file_checks::native(path);
    mode_t mode = newFileMode();
    struct stat st {};
    // Keeps the permission bits of a file already there, without the file type bits that st_mode
    // also holds.
    if (::stat(target.constData(), &st) == 0)
        mode = st.st_mode & 07777;
    // mkostemp() writes the real name over the X's in temp, and the rename and the unlink below
    // use it. It creates the file for its owner only, so the wanted mode has to be set with
    // fchmod().
    QByteArray temp = target + ".vinculo-XXXXXX";
    Fd f(::mkostemp(temp.data(), O_CLOEXEC));
    if (f.fd < 0)
        return systemRefusal(Kind::WriteFailed, errno);
    int error = 0;
    // Data and mode reach the disk before the rename, so that after a crash the name does not
    // stand for a half-written file. A write of zero bytes sets no errno; EIO then stands in for a
    // zero, which would read as success.
    if (!writeAll(f.fd, bytes.get(), size_t(size)) || ::fchmod(f.fd, mode) != 0 || ::fsync(f.fd) != 0)
        error = errno ? errno : EIO;
    // close() can still report a write error, so it comes before the rename. The exchange leaves
    // -1 in f, which no longer holds a descriptor number that is already closed.
    if (!error && ::close(std::exchange(f.fd, -1)) != 0)
        error = errno;
    if (!error && ::rename(temp.constData(), target.constData()) != 0)
        error = errno;
    // The rename is the last step that can set error, so whatever stood at path is still there and
    // only the temporary file has to go.
    if (error) {
        ::unlink(temp.constData());
        return systemRefusal(Kind::WriteFailed, error);
    }
    file_checks::syncFolderOf(path);
    return std::nullopt;
}

} // namespace ledger::pg
