#include "ledger/access/access_import.h"

#include "ledger/entry.h"
#include "ledger/file_checks.h"
#include "ledger/reasons.h"
#include "ledger/store.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <sqlite3.h>

// mdbtools.h wraps its includes, glib.h among them, in extern "C"; glib must
// come first so that its C++ parts are not pulled in there.
#include <glib.h>
#include <mdbtools.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace ledger {

namespace {

constexpr int ReportEvery = 200;

QString quoted(const QString &s) { return QStringLiteral("\"%1\"").arg(s); }

QString systemError(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return QStringLiteral("sem permissão de gravação na pasta");
    case EROFS: return QStringLiteral("a pasta está em um disco somente leitura");
    case ENOSPC: return QStringLiteral("o disco está cheio");
    case EDQUOT: return QStringLiteral("a cota de disco foi excedida");
    case EIO: return QStringLiteral("erro de leitura ou gravação no disco");
    case ENOENT: return QStringLiteral("o arquivo ou a pasta não existe mais");
    case EISDIR: return QStringLiteral("existe uma pasta com esse nome");
    case EBUSY: return QStringLiteral("o arquivo está em uso");
    default: return ledger::systemReason(err);
    }
}

QString accessTypeName(int type)
{
    switch (type) {
    case MDB_BOOL: return QStringLiteral("Sim/Não");
    case MDB_BYTE: return QStringLiteral("Número (Byte)");
    case MDB_INT: return QStringLiteral("Número (Inteiro)");
    case MDB_LONGINT: return QStringLiteral("Número (Inteiro Longo)");
    case MDB_MONEY: return QStringLiteral("Moeda");
    case MDB_FLOAT: return QStringLiteral("Número (Simples)");
    case MDB_DOUBLE: return QStringLiteral("Número (Duplo)");
    case MDB_DATETIME: return QStringLiteral("Data/Hora");
    case MDB_BINARY: return QStringLiteral("Binário");
    case MDB_TEXT: return QStringLiteral("Texto");
    case MDB_OLE: return QStringLiteral("Objeto OLE");
    case MDB_MEMO: return QStringLiteral("Memorando");
    case MDB_REPID: return QStringLiteral("Código de replicação");
    case MDB_NUMERIC: return QStringLiteral("Número (Decimal)");
    case MDB_COMPLEX: return QStringLiteral("Anexo ou valores múltiplos");
    default: return QStringLiteral("desconhecido (%1)").arg(type);
    }
}

bool convertible(int type)
{
    switch (type) {
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_DATETIME:
    case MDB_TEXT:
    case MDB_MEMO:
        return true;
    default:
        return false;
    }
}

bool integral(int type) { return type == MDB_BYTE || type == MDB_INT || type == MDB_LONGINT; }

// Windows-1252, the code page of a Brazilian Windows, for Jet 3 text. The
// five bytes it leaves undefined map to the C1 controls, as Windows does.
QString fromCp1252(const uchar *p, int n)
{
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    QString s;
    s.reserve(n);
    for (int i = 0; i < n; ++i) {
        const uchar c = p[i];
        s.append(c >= 0x80 && c < 0xA0 ? QChar(high[c - 0x80]) : QChar(c));
    }
    return s;
}

// Jet 4 text: UTF-16LE, or its compressed form (0xFF 0xFE, then runs of
// one-byte characters and of two-byte ones, each 0x00 switching between them).
bool fromJet4(const uchar *p, int n, QString &out)
{
    out.clear();
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        bool compressed = true;
        for (int i = 2; i < n;) {
            if (p[i] == 0) {
                compressed = !compressed;
                ++i;
            } else if (compressed) {
                out.append(QChar(p[i]));
                ++i;
            } else {
                if (i + 1 >= n)
                    return false;
                out.append(QChar(char16_t(p[i] | (p[i + 1] << 8))));
                i += 2;
            }
        }
        return true;
    }
    if (n % 2)
        return false;
    out.reserve(n / 2);
    for (int i = 0; i < n; i += 2)
        out.append(QChar(char16_t(p[i] | (p[i + 1] << 8))));
    return true;
}

int fixedSize(int type)
{
    switch (type) {
    case MDB_BYTE: return 1;
    case MDB_INT: return 2;
    case MDB_LONGINT:
    case MDB_FLOAT: return 4;
    case MDB_MONEY:
    case MDB_DOUBLE:
    case MDB_DATETIME: return 8;
    default: return 0;
    }
}

// ---- reading the old file, in a child process ----
//
// libmdb trusts the file it reads: a damaged Access file can make it read
// out of bounds and crash, or loop. So it runs only in a child process,
// forked for the one reading, which sends the table back over a pipe and
// ends. The parent decodes and checks what it receives, and takes the
// child's death, silence or a stream that makes no sense as damage. The
// child touches nothing but libmdb, glib and plain C++ (a fork copies the
// locks of the parent's other threads as they were, so no Qt) and ends with
// _exit, never running the parent's exit handlers.
//
// The stream: messages of a tag byte, a 32-bit little-endian length and
// that many bytes. Columns first (Jet 3 or not, the row count the table
// declares, then each column's type and UTF-8 name), then one Row per row
// (the ledger's columns in their order, each a Field kind, a length and the
// bytes as stored: memo text already gathered from its pages), then Done; or
// a Failure with its reason at any point.
namespace wire {
enum Tag : uchar { Columns = 'C', Row = 'R', Failure = 'F', Done = 'D' };
enum Field : uchar { Null = 0, Value = 1, Unreadable = 2 };
enum Reason : uchar { NotAccess = 1, Version, Truncated, Catalog, NoTable, TableDef, Page, BadRow };
constexpr size_t HeadSize = 5;
} // namespace wire

using Wanted = std::array<std::string, ColumnCount>;

Wanted wantedNames()
{
    Wanted wanted;
    for (int c = 0; c < ColumnCount; ++c)
        wanted[size_t(c)] = columnName(columnAt(c)).toStdString();
    return wanted;
}

// Which column of the table is each of the ledger's, by name (as UTF-8,
// accents and case as they are); -1 where none is.
std::array<int, ColumnCount> matchColumns(const std::vector<std::string> &names, const Wanted &wanted)
{
    std::array<int, ColumnCount> at;
    at.fill(-1);
    for (int c = 0; c < ColumnCount; ++c)
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == wanted[size_t(c)])
                at[size_t(c)] = int(i);
    return at;
}

template <typename T>
T littleEndian(const uchar *p)
{
    using Bits = std::conditional_t<sizeof(T) == 2, quint16, std::conditional_t<sizeof(T) == 4, quint32, quint64>>;
    static_assert(sizeof(Bits) == sizeof(T));
    Bits v = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        v = Bits(v << 8) | p[i];
    return std::bit_cast<T>(v);
}

class Sender {
public:
    explicit Sender(int fd) : m_fd(fd) {}
    void begin(wire::Tag tag)
    {
        m_start = m_buf.size();
        m_buf.push_back(char(tag));
        u32(0);
    }
    void end()
    {
        const auto n = quint32(m_buf.size() - m_start - wire::HeadSize);
        for (int i = 0; i < 4; ++i)
            m_buf[m_start + 1 + size_t(i)] = char(n >> (8 * i));
    }
    void u8(uchar v) { m_buf.push_back(char(v)); }
    void u32(quint32 v)
    {
        for (int i = 0; i < 4; ++i)
            m_buf.push_back(char(v >> (8 * i)));
    }
    void i64(qint64 v)
    {
        for (int i = 0; i < 8; ++i)
            m_buf.push_back(char(quint64(v) >> (8 * i)));
    }
    void bytes(const void *p, size_t n) { m_buf.append(static_cast<const char *>(p), n); }
    void field(wire::Field kind, const void *p = nullptr, size_t n = 0)
    {
        u8(kind);
        u32(quint32(n));
        bytes(p, n);
    }
    void flush()
    {
        size_t sent = 0;
        while (sent < m_buf.size()) {
            const ssize_t n = ::write(m_fd, m_buf.data() + sent, m_buf.size() - sent);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(1);   // the parent has stopped listening
            sent += size_t(n);
        }
        m_buf.clear();
    }
    [[noreturn]] void fail(wire::Reason why)
    {
        begin(wire::Failure);
        u8(why);
        end();
        flush();
        ::_exit(0);
    }

private:
    int m_fd;
    std::string m_buf;
    size_t m_start = 0;
};

// A memo holds a 12-byte header in the row: the length with two flag bits,
// then where the text is: in the row itself, in one row of a long-value page,
// or in a chain of such rows, each starting with the address of the next.
bool readMemo(MdbHandle *mdb, const MdbField &field, int pageSize, std::string &raw)
{
    raw.clear();
    if (field.siz == 0)
        return true;   // the empty text, as libmdb reads it too
    if (field.siz < MDB_MEMO_OVERHEAD)
        return false;
    const auto *p = static_cast<const uchar *>(field.value);
    const auto head = littleEndian<quint32>(p);
    const quint32 length = head & 0x3FFFFFFF;
    if (head & 0x80000000) {
        if (quint32(field.siz - MDB_MEMO_OVERHEAD) != length)
            return false;
        raw.assign(reinterpret_cast<const char *>(p + MDB_MEMO_OVERHEAD), length);
        return true;
    }
    auto pgRow = littleEndian<qint32>(p + 4);
    if (head & 0x40000000) {
        void *buf = nullptr;
        int off = 0;
        size_t len = 0;
        if (mdb_find_pg_row(mdb, pgRow, &buf, &off, &len) != 0 || len < length || off < 0
            || size_t(off) + length > size_t(pageSize))
            return false;
        raw.assign(static_cast<const char *>(buf) + off, length);
        return true;
    }
    if (head & 0xC0000000)
        return false;
    // Each link carries at least one byte, so a chain longer than the text is a loop.
    for (quint32 links = 0; pgRow != 0 && raw.size() < length; ++links) {
        void *buf = nullptr;
        int off = 0;
        size_t len = 0;
        if (links > length || mdb_find_pg_row(mdb, pgRow, &buf, &off, &len) != 0 || len < 4 || off < 0
            || size_t(off) + len > size_t(pageSize))
            return false;
        const auto *row = static_cast<const uchar *>(buf) + off;
        pgRow = littleEndian<qint32>(row);
        raw.append(reinterpret_cast<const char *>(row + 4), len - 4);
    }
    return raw.size() == length;
}

[[noreturn]] void readInChild(int fd, const char *path, const Wanted &wanted)
{
    // Whatever crash handler the program has is not for this process: a
    // crash here is an answer the parent is waiting for.
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        ::signal(sig, SIG_DFL);
    Sender out(fd);
    MdbHandle *mdb = mdb_open(path, MDB_NOFLAGS);
    if (!mdb)
        out.fail(wire::NotAccess);
    const bool jet3 = IS_JET3(mdb);
    if (!jet3 && mdb->f->jet_version != MDB_VER_JET4)
        out.fail(wire::Version);
    const int pageSize = int(mdb->fmt->pg_size);

    // Names of tables and columns are turned into UTF-8 by libmdb through
    // iconv, set up from the environment (MDBICONV, MDB_JET3_CHARSET); pin it.
    mdb_iconv_close(mdb);
    mdb->iconv_in = iconv_open("UTF-8", jet3 ? "CP1252" : "UCS-2LE");
    mdb->iconv_out = iconv_open(jet3 ? "CP1252" : "UCS-2LE", "UTF-8");

    struct stat st;
    if (::stat(path, &st) != 0 || st.st_size < pageSize || st.st_size % pageSize != 0)
        out.fail(wire::Truncated);

    GPtrArray *catalog = mdb_read_catalog(mdb, MDB_TABLE);
    if (!catalog)
        out.fail(wire::Catalog);
    MdbCatalogEntry *entry = nullptr;
    for (guint i = 0; i < catalog->len && !entry; ++i) {
        auto *e = static_cast<MdbCatalogEntry *>(g_ptr_array_index(catalog, i));
        if (e->object_type == MDB_TABLE && std::strcmp(e->object_name, "a_pagar") == 0)
            entry = e;
    }
    if (!entry)
        out.fail(wire::NoTable);
    MdbTableDef *table = mdb_read_table(entry);
    if (!table || !mdb_read_columns(table))
        out.fail(wire::TableDef);

    std::vector<std::string> names;
    std::vector<int> types;
    out.begin(wire::Columns);
    out.u8(jet3);
    out.i64(table->num_rows);
    out.u32(table->num_cols);
    for (guint i = 0; i < table->num_cols; ++i) {
        auto *col = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i));
        names.emplace_back(col->name);
        types.push_back(col->col_type);
        out.u32(quint32(col->col_type));
        out.u32(quint32(names.back().size()));
        out.bytes(names.back().data(), names.back().size());
    }
    out.end();
    out.flush();
    const auto at = matchColumns(names, wanted);
    if (std::find(at.begin(), at.end(), -1) != at.end())
        ::_exit(0);   // the parent refuses by the names

    const int rowCountOffset = mdb->fmt->row_count_offset;
    std::vector<MdbField> fields(table->num_cols);
    std::string memo;
    mdb_rewind_table(table);
    while (mdb_read_next_dpg(table)) {
        const int rows = mdb_get_int16(mdb->pg_buf, rowCountOffset);
        if (rows < 0 || rows > pageSize / 2)
            out.fail(wire::Page);
        for (int r = 0; r < rows; ++r) {
            int start = 0;
            size_t len = 0;
            if (mdb_find_row(mdb, r, &start, &len) != 0)
                out.fail(wire::BadRow);
            // The two high bits mark a deleted row and a pointer to a row
            // moved to another page: neither is a row here. Were a moved
            // row not met where it now lies, the parent's count would tell.
            if (start & 0xC000)
                continue;
            if (len == 0 || mdb_crack_row(table, start & 0x1FFF, len, fields.data()) < 0)
                out.fail(wire::BadRow);
            out.begin(wire::Row);
            for (int c = 0; c < ColumnCount; ++c) {
                const MdbField &f = fields[size_t(at[size_t(c)])];
                if (f.is_null) {
                    out.field(wire::Null);
                    continue;
                }
                if (!f.value || f.siz < 0 || f.start < 0 || f.start + f.siz > pageSize)
                    out.fail(wire::BadRow);
                if (types[size_t(at[size_t(c)])] != MDB_MEMO)
                    out.field(wire::Value, f.value, size_t(f.siz));
                else if (readMemo(mdb, f, pageSize, memo))
                    out.field(wire::Value, memo.data(), memo.size());
                else
                    out.field(wire::Unreadable);
            }
            out.end();
        }
        out.flush();
    }
    out.begin(wire::Done);
    out.end();
    out.flush();
    ::_exit(0);
}

// The reading process, from the parent's side: killed and reaped on the way
// out, whatever the way.
class Child {
public:
    ~Child() { stop(); }
    pid_t pid = -1;
    int fd = -1;
    // How it ended: true for a normal exit with status 0.
    bool reap(bool kill)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (pid <= 0)
            return false;
        if (kill)
            ::kill(pid, SIGKILL);
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        pid = -1;
        return r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    void stop() { reap(true); }
};

// Bytes of one message, read with bounds; any overrun marks it garbled.
struct Cursor {
    const uchar *p;
    size_t left;
    bool ok = true;
    const uchar *take(size_t n)
    {
        if (!ok || left < n) {
            ok = false;
            return nullptr;
        }
        const uchar *at = p;
        p += n;
        left -= n;
        return at;
    }
    uchar u8()
    {
        const uchar *b = take(1);
        return b ? *b : 0;
    }
    quint32 u32()
    {
        const uchar *b = take(4);
        return b ? littleEndian<quint32>(b) : 0;
    }
    qint64 i64()
    {
        const uchar *b = take(8);
        return b ? littleEndian<qint64>(b) : 0;
    }
};

class Reader {
public:
    Reader(const QString &path, AccessImport::Table &out, const AccessImport::Progress &progress, int stallLimitMs)
        : m_path(path), m_out(out), m_progress(progress), m_stallLimitMs(stallLimitMs)
    {
    }

    Status run();

private:
    Status damaged(const QString &what) const
    {
        return Status::refused(QStringLiteral("O arquivo está danificado: %1. Abra-o no Microsoft Access e use "
                                              "\"Compactar e Reparar Banco de Dados\" antes de tentar de novo.")
                                   .arg(what));
    }
    // The reading process died, fell silent or said something that makes no
    // sense: what in the file upset libmdb is not known, only that it did.
    Status seemsDamaged(const QString &what) const
    {
        return Status::refused(QStringLiteral("O arquivo %1 parece estar danificado: %2. Abra-o no Microsoft Access "
                                              "e use \"Compactar e Reparar Banco de Dados\" antes de tentar de novo.")
                                   .arg(QFileInfo(m_path).fileName(), what));
    }
    Status interrupted() const { return seemsDamaged(QStringLiteral("a leitura dele foi interrompida")); }

    // Each returns a refusal to stop at, or nothing to go on.
    std::optional<Status> message(uchar tag, Cursor in);
    std::optional<Status> columns(Cursor &in);
    std::optional<Status> row(Cursor &in);
    Status failure(uchar why) const;

    bool decodeText(const uchar *p, int n, QString &out) const;
    Status value(int column, const uchar *p, int n, qint64 id, QVariant &out) const;

    QString m_path;
    AccessImport::Table &m_out;
    const AccessImport::Progress &m_progress;
    int m_stallLimitMs;
    bool m_haveColumns = false;
    bool m_done = false;
    bool m_jet3 = false;
    qint64 m_expected = 0;
    std::array<int, ColumnCount> m_types{};
    QSet<qint64> m_ids;
};

bool Reader::decodeText(const uchar *p, int n, QString &out) const
{
    if (m_jet3) {
        out = fromCp1252(p, n);
        return true;
    }
    return fromJet4(p, n, out);
}

Status Reader::value(int column, const uchar *p, int n, qint64 id, QVariant &out) const
{
    const int type = m_types[size_t(column)];
    const QString name = columnName(columnAt(column));
    out = QVariant();
    QString text;
    switch (type) {
    case MDB_TEXT:
    case MDB_MEMO:
        if (!decodeText(p, n, text))
            return damaged(QStringLiteral("o texto da coluna %1 do lançamento de ID %2 não pôde ser lido")
                               .arg(quoted(name))
                               .arg(id));
        break;
    case MDB_DATETIME:
        text = AccessImport::dateTimeText(littleEndian<double>(p));
        if (text.isNull())
            return Status::refused(
                QStringLiteral("A coluna %1 do lançamento de ID %2 guarda uma data fora dos anos 100 a 9999; "
                               "corrija-a no Microsoft Access antes de converter.")
                    .arg(quoted(name))
                    .arg(id));
        break;
    case MDB_MONEY:
        text = AccessImport::currencyText(littleEndian<qint64>(p));
        break;
    case MDB_BYTE: text = QString::number(p[0]); break;
    case MDB_INT: text = QString::number(littleEndian<qint16>(p)); break;
    case MDB_LONGINT: text = QString::number(littleEndian<qint32>(p)); break;
    case MDB_FLOAT:
    case MDB_DOUBLE: {
        const double v = type == MDB_FLOAT ? double(littleEndian<float>(p)) : littleEndian<double>(p);
        if (!std::isfinite(v))
            return damaged(QStringLiteral("a coluna %1 do lançamento de ID %2 não guarda um número")
                               .arg(quoted(name))
                               .arg(id));
        // As the old program's text conversion: significant digits of the
        // type, decimal comma, no thousands separator.
        text = v == 0 ? QStringLiteral("0")
                      : QString::number(v, 'g', type == MDB_FLOAT ? 7 : 15)
                            .replace(QLatin1Char('e'), QLatin1Char('E'))
                            .replace(QLatin1Char('.'), QLatin1Char(','));
        break;
    }
    default:
        Q_UNREACHABLE();
    }
    if (text.isEmpty() && isDateColumn(columnAt(column)))
        return Status::success();   // the empty text in a date column is no value
    out = text;
    return Status::success();
}

Status Reader::failure(uchar why) const
{
    switch (why) {
    case wire::NotAccess:
        return Status::refused(QStringLiteral("O arquivo não pôde ser aberto como um arquivo do Microsoft Access."));
    case wire::Version:
        return Status::refused(QStringLiteral("O arquivo é de uma versão do Microsoft Access que este programa não lê."));
    case wire::Truncated: return damaged(QStringLiteral("ele está incompleto (truncado)"));
    case wire::Catalog: return damaged(QStringLiteral("a lista de tabelas não pôde ser lida"));
    case wire::NoTable:
        return Status::refused(QStringLiteral("O arquivo não tem a tabela \"a_pagar\"; nada foi convertido."));
    case wire::TableDef: return damaged(QStringLiteral("a definição da tabela a_pagar não pôde ser lida"));
    case wire::Page: return damaged(QStringLiteral("uma página de dados não pôde ser lida"));
    case wire::BadRow: return damaged(QStringLiteral("uma linha da tabela a_pagar não pôde ser lida"));
    default: return interrupted();
    }
}

std::optional<Status> Reader::columns(Cursor &in)
{
    m_jet3 = in.u8() != 0;
    m_expected = in.i64();
    const quint32 count = in.u32();
    std::vector<std::string> names;
    std::vector<int> types;
    for (quint32 i = 0; i < count && in.ok; ++i) {
        types.push_back(int(in.u32()));
        const quint32 n = in.u32();
        if (const uchar *b = in.take(n))
            names.emplace_back(reinterpret_cast<const char *>(b), n);
    }
    if (!in.ok || in.left || m_expected < 0)
        return interrupted();
    m_haveColumns = true;

    const auto at = matchColumns(names, wantedNames());
    QStringList missing;
    for (int c = 0; c < ColumnCount; ++c)
        if (at[size_t(c)] < 0)
            missing.append(quoted(columnName(columnAt(c))));
    if (missing.size() == 1)
        return Status::refused(
            QStringLiteral("A tabela a_pagar do arquivo não tem a coluna %1; nada foi convertido.").arg(missing.first()));
    if (!missing.isEmpty())
        return Status::refused(QStringLiteral("A tabela a_pagar do arquivo não tem as colunas %1; nada foi convertido.")
                                   .arg(missing.join(QStringLiteral(", "))));
    for (size_t i = 0; i < names.size(); ++i)
        if (std::find(at.begin(), at.end(), int(i)) == at.end())
            m_out.extraColumns.append(QString::fromStdString(names[i]));
    for (int c = 0; c < ColumnCount; ++c) {
        const int type = types[size_t(at[size_t(c)])];
        if (c == index(Column::ID) ? !integral(type) : !convertible(type))
            return Status::refused(QStringLiteral("A coluna %1 é do tipo %2, que este programa não converte; nada "
                                                  "foi convertido.")
                                       .arg(quoted(columnName(columnAt(c))), accessTypeName(type)));
        m_types[size_t(c)] = type;
    }
    return std::nullopt;
}

std::optional<Status> Reader::row(Cursor &in)
{
    AccessImport::Row row;
    for (int c = 0; c < ColumnCount && in.ok; ++c) {
        const uchar kind = in.u8();
        const quint32 n = in.u32();
        const uchar *p = in.take(n);
        if (!in.ok || kind > wire::Unreadable || (kind != wire::Value && n != 0))
            return interrupted();
        const QString name = columnName(columnAt(c));
        if (c == index(Column::ID)) {
            if (kind == wire::Null)
                return Status::refused(QStringLiteral("Há um lançamento sem ID no arquivo antigo; nada foi convertido."));
            if (kind != wire::Value || n < quint32(fixedSize(m_types[0])))
                return damaged(QStringLiteral("uma linha da tabela a_pagar não pôde ser lida"));
            switch (m_types[0]) {
            case MDB_BYTE: row.id = p[0]; break;
            case MDB_INT: row.id = littleEndian<qint16>(p); break;
            default: row.id = littleEndian<qint32>(p); break;
            }
            if (m_ids.contains(row.id))
                return Status::refused(
                    QStringLiteral("O ID %1 aparece em mais de um lançamento do arquivo antigo; nada foi convertido.")
                        .arg(row.id));
            m_ids.insert(row.id);
            continue;
        }
        if (kind == wire::Null)
            continue;
        if (kind == wire::Unreadable)
            return damaged(QStringLiteral("o texto da coluna %1 do lançamento de ID %2 não pôde ser lido")
                               .arg(quoted(name))
                               .arg(row.id));
        if (n < quint32(fixedSize(m_types[size_t(c)])) || n > quint32(std::numeric_limits<int>::max()))
            return damaged(QStringLiteral("uma linha da tabela a_pagar não pôde ser lida"));
        if (const auto s = value(c, p, int(n), row.id, row.values[size_t(c - 1)]); !s)
            return s;
    }
    if (!in.ok || in.left)
        return interrupted();
    m_out.rows.append(std::move(row));
    const qint64 done = m_out.rows.size();
    if (m_progress && done % ReportEvery == 0 && !m_progress(AccessImport::Stage::Reading, done, m_expected))
        return Status::refused(AccessImport::cancelledReason());
    return std::nullopt;
}

std::optional<Status> Reader::message(uchar tag, Cursor in)
{
    if (m_done)
        return interrupted();
    switch (tag) {
    case wire::Columns:
        if (m_haveColumns)
            return interrupted();
        return columns(in);
    case wire::Row:
        if (!m_haveColumns)
            return interrupted();
        return row(in);
    case wire::Failure: {
        const uchar why = in.u8();
        return in.ok && !in.left ? failure(why) : interrupted();
    }
    case wire::Done:
        if (!m_haveColumns || in.left)
            return interrupted();
        m_done = true;
        return std::nullopt;
    default:
        return interrupted();
    }
}

Status Reader::run()
{
    m_out = {};
    // Everything the child needs is made here, before the fork.
    const QByteArray native = QFile::encodeName(m_path);
    const Wanted wanted = wantedNames();

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return Status::refused(QStringLiteral("Não foi possível ler o arquivo: %1.").arg(systemError(errno)));
    const pid_t parent = ::getpid();
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        // Nor does it outlive the program, should that be killed meanwhile.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        ::close(pipeFds[0]);
        readInChild(pipeFds[1], native.constData(), wanted);
    }
    const int forkError = errno;
    ::close(pipeFds[1]);
    child.fd = pipeFds[0];
    if (child.pid < 0)
        return Status::refused(QStringLiteral("Não foi possível ler o arquivo: %1.").arg(systemError(forkError)));

    // Progress is reported now and then even while nothing comes, so that a
    // cancel is heard while libmdb works on something slow.
    constexpr int TickMs = 100;
    QElapsedTimer sinceData, sinceReport;
    sinceData.start();
    sinceReport.start();
    std::vector<uchar> buf;
    size_t used = 0;
    for (;;) {
        pollfd p{child.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, TickMs);
        if (ready < 0 && errno != EINTR)
            return interrupted();
        if (ready > 0) {
            uchar chunk[65536];
            const ssize_t got = ::read(child.fd, chunk, sizeof chunk);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                break;   // the child has ended
            sinceData.restart();
            buf.insert(buf.end(), chunk, chunk + got);
            while (buf.size() - used >= wire::HeadSize) {
                const quint32 n = littleEndian<quint32>(&buf[used + 1]);
                if (buf.size() - used - wire::HeadSize < n)
                    break;
                const uchar tag = buf[used];
                const Cursor in{&buf[used + wire::HeadSize], n};
                used += wire::HeadSize + n;
                if (auto s = message(tag, in))
                    return *s;   // the child is killed on the way out
            }
            buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(used));
            used = 0;
        }
        if (sinceData.elapsed() > m_stallLimitMs)
            return seemsDamaged(QStringLiteral("a leitura dele parou de avançar"));
        if (m_progress && sinceReport.elapsed() >= TickMs) {
            sinceReport.restart();
            if (!m_progress(AccessImport::Stage::Reading, m_out.rows.size(), m_expected))
                return Status::refused(AccessImport::cancelledReason());
        }
    }
    if (!child.reap(false) || !m_done || !buf.empty())
        return interrupted();
    if (m_out.rows.size() != m_expected)
        return damaged(QStringLiteral("foram lidos %1 lançamentos, mas o arquivo registra %2")
                           .arg(m_out.rows.size())
                           .arg(m_expected));
    if (m_progress && !m_progress(AccessImport::Stage::Reading, m_expected, m_expected))
        return Status::refused(AccessImport::cancelledReason());
    return Status::success();
}

// ---- the new file ----

struct Sqlite {
    sqlite3 *db = nullptr;
    ~Sqlite()
    {
        if (db)
            sqlite3_close(db);
    }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(db)); }
};

struct Stmt {
    sqlite3_stmt *st = nullptr;
    ~Stmt() { sqlite3_finalize(st); }
};

QString sqliteReason(int code, const QString &)
{
    switch (code & 0xFF) {
    case SQLITE_FULL: return QStringLiteral("o disco está cheio");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN: return QStringLiteral("sem permissão de gravação na pasta");
    case SQLITE_IOERR: return QStringLiteral("erro de leitura ou gravação no disco");
    default: return engineReason(code);   // SQLite's own text is English
    }
}

const char *const SelectAll = "SELECT ID, nro_documento, data_vencimento, valor_documento, cod_fornecedor, "
                              "tipo_documento, \"Descrição\", \"data_lançamento\", data_pagamento "
                              "FROM a_pagar ORDER BY ID";

QList<AccessImport::Row> byId(const AccessImport::Table &table)
{
    QList<AccessImport::Row> rows = table.rows;
    std::sort(rows.begin(), rows.end(),
              [](const AccessImport::Row &a, const AccessImport::Row &b) { return a.id < b.id; });
    return rows;
}

void removeWithJournal(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

int hit(const AccessImport::Fault &fault, AccessImport::Step step) { return fault ? fault(step) : 0; }

// The new file beside the old one, under a name of its own. Made here rather
// than by QTemporaryFile, which would turn a relative folder into an absolute
// name, and the folder's name may not be valid UTF-8.
int createTemporary(const QString &folder, QString &made)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QStringLiteral("DADOS-convertendo-");
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
        const QString path = QDir(folder).filePath(name + QStringLiteral(".tmp"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            made = path;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

} // namespace

const QString &AccessImport::cancelledReason()
{
    static const QString text = QStringLiteral("A conversão foi cancelada.");
    return text;
}

QString AccessImport::currencyText(qint64 v)
{
    const bool negative = v < 0;
    const quint64 magnitude = negative ? quint64(0) - quint64(v) : quint64(v);
    QString s = (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / 10000);
    if (const quint64 fraction = magnitude % 10000) {
        QString digits = QString::number(fraction).rightJustified(4, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        s += QLatin1Char(',') + digits;
    }
    return s;
}

QString AccessImport::dateTimeText(double days)
{
    // 1 Jan 100 and 31 Dec 9999, the range of an Access date.
    if (!std::isfinite(days) || days < -657434.0 || days >= 2958466.0)
        return {};
    // Before 1899 the whole part counts days back and the fraction still
    // runs forward through the day.
    const double whole = std::trunc(days);
    qint64 day = qint64(whole);
    qint64 seconds = std::llround(std::fabs(days - whole) * 86400.0);
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    const QDate date = QDate(1899, 12, 30).addDays(day);
    if (!date.isValid() || date.year() < 100 || date.year() > 9999)
        return {};
    QString s = QStringLiteral("%1/%2/%3")
                    .arg(date.day(), 2, 10, QLatin1Char('0'))
                    .arg(date.month(), 2, 10, QLatin1Char('0'))
                    .arg(date.year(), 4, 10, QLatin1Char('0'));
    if (seconds)
        s += QStringLiteral(" %1:%2:%3")
                 .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return s;
}

Status AccessImport::read(const QString &path, Table &out, const Progress &progress, int stallLimitMs)
{
    return Reader(path, out, progress, stallLimitMs).run();
}

Status AccessImport::write(const QString &path, const Table &table, const Progress &progress, const Fault &fault)
{
    const auto failed = [](const QString &why) {
        return Status::refused(QStringLiteral("Não foi possível gravar o arquivo novo: %1.").arg(why));
    };
    Sqlite s;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &s.db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK)
        return failed(sqliteReason(rc, s.db ? s.error() : QString()));
    const auto exec = [&](const QString &sql) {
        return sqlite3_exec(s.db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    };
    if ((rc = exec(QStringLiteral("BEGIN"))) != SQLITE_OK || (rc = exec(Store::createTableSql())) != SQLITE_OK)
        return failed(sqliteReason(rc, s.error()));
    Stmt insert;
    rc = sqlite3_prepare_v2(s.db,
                            "INSERT INTO a_pagar (ID, nro_documento, data_vencimento, valor_documento, "
                            "cod_fornecedor, tipo_documento, \"Descrição\", \"data_lançamento\", data_pagamento) "
                            "VALUES (?,?,?,?,?,?,?,?,?)",
                            -1, &insert.st, nullptr);
    if (rc != SQLITE_OK)
        return failed(sqliteReason(rc, s.error()));
    const QList<Row> rows = byId(table);
    const qint64 total = rows.size();
    qint64 done = 0;
    for (const Row &row : rows) {
        sqlite3_reset(insert.st);
        sqlite3_bind_int64(insert.st, 1, row.id);
        for (int i = 0; i < 8; ++i) {
            const QVariant &v = row.values[size_t(i)];
            if (v.isNull()) {
                sqlite3_bind_null(insert.st, i + 2);
            } else {
                const QByteArray utf8 = v.toString().toUtf8();
                sqlite3_bind_text(insert.st, i + 2, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
            }
        }
        if ((rc = sqlite3_step(insert.st)) != SQLITE_DONE)
            return failed(sqliteReason(rc, s.error()));
        ++done;
        if (progress && done % ReportEvery == 0 && !progress(Stage::Writing, done, total))
            return Status::refused(cancelledReason());
    }
    if (const int err = hit(fault, Step::WriteRows))
        return failed(systemError(err));
    if (progress && !progress(Stage::Writing, total, total))
        return Status::refused(cancelledReason());
    sqlite3_finalize(insert.st);
    insert.st = nullptr;
    if ((rc = exec(QStringLiteral("COMMIT"))) != SQLITE_OK)
        return failed(sqliteReason(rc, s.error()));
    rc = sqlite3_close(s.db);
    s.db = nullptr;
    if (rc != SQLITE_OK)
        return failed(sqliteReason(rc, QString()));
    return Status::success();
}

Status AccessImport::check(const QString &path, const Table &table, const Progress &progress, const Fault &fault)
{
    const auto failed = [](const QString &why) {
        return Status::refused(QStringLiteral("A conferência do arquivo novo falhou: %1.").arg(why));
    };
    if (const int err = hit(fault, Step::Check))
        return failed(systemError(err));
    Sqlite s;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &s.db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK)
        return failed(sqliteReason(rc, s.db ? s.error() : QString()));
    {
        Stmt st;
        if (sqlite3_prepare_v2(s.db, "PRAGMA integrity_check", -1, &st.st, nullptr) != SQLITE_OK
            || sqlite3_step(st.st) != SQLITE_ROW
            || qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(st.st, 0)), "ok") != 0)
            return failed(QStringLiteral("o arquivo gravado não está íntegro"));
    }
    const QList<Row> rows = byId(table);
    const qint64 total = rows.size();
    Stmt st;
    if ((rc = sqlite3_prepare_v2(s.db, SelectAll, -1, &st.st, nullptr)) != SQLITE_OK)
        return failed(sqliteReason(rc, s.error()));
    qint64 done = 0;
    while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
        if (done >= total)
            return failed(QStringLiteral("há mais lançamentos gravados que lidos"));
        const Row &want = rows[done];
        const qint64 id = sqlite3_column_int64(st.st, 0);
        if (sqlite3_column_type(st.st, 0) != SQLITE_INTEGER || id != want.id)
            return failed(QStringLiteral("o lançamento de ID %1 não foi gravado").arg(want.id));
        for (int i = 0; i < 8; ++i) {
            const QVariant &v = want.values[size_t(i)];
            const int type = sqlite3_column_type(st.st, i + 1);
            bool same;
            if (v.isNull()) {
                same = type == SQLITE_NULL;
            } else {
                const QByteArray utf8 = v.toString().toUtf8();
                same = type == SQLITE_TEXT && sqlite3_column_bytes(st.st, i + 1) == utf8.size()
                    && std::memcmp(sqlite3_column_text(st.st, i + 1), utf8.constData(), size_t(utf8.size())) == 0
                    && QString::fromUtf8(utf8) == v.toString();   // text that UTF-8 cannot carry
            }
            if (!same)
                return failed(QStringLiteral("a coluna %1 do lançamento de ID %2 não foi gravada igual à original")
                                  .arg(quoted(columnName(columnAt(i + 1))))
                                  .arg(want.id));
        }
        ++done;
        if (progress && done % ReportEvery == 0 && !progress(Stage::Checking, done, total))
            return Status::refused(cancelledReason());
    }
    if (rc != SQLITE_DONE)
        return failed(sqliteReason(rc, s.error()));
    if (done != total)
        return failed(QStringLiteral("foram gravados %1 lançamentos de %2").arg(done).arg(total));
    if (total > 0) {
        Stmt seq;
        if (sqlite3_prepare_v2(s.db, "SELECT seq FROM sqlite_sequence WHERE name = 'a_pagar'", -1, &seq.st, nullptr)
                != SQLITE_OK
            || sqlite3_step(seq.st) != SQLITE_ROW || sqlite3_column_int64(seq.st, 0) != rows.last().id)
            return failed(QStringLiteral("a numeração dos novos lançamentos não continua após o maior ID"));
    }
    if (progress && !progress(Stage::Checking, total, total))
        return Status::refused(cancelledReason());
    return Status::success();
}

void AccessImport::removeLeftovers(const QString &folder)
{
    // Only the names convert() gives its new file (six letters or digits
    // after "DADOS-convertendo-") and that file's journals.
    static const QRegularExpression own(QStringLiteral("^DADOS-convertendo-[A-Za-z0-9]{6}\\.tmp(-journal|-wal|-shm)?$"));
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString file = dir.filePath(name);
        if (own.match(name).hasMatch() && !QFileInfo(file).isSymLink())
            QFile::remove(file);
    }
}

QString AccessImport::freeBackupName(const QString &folder)
{
    const QDir dir(folder);
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? QStringLiteral("DADOS-access.mdb") : QStringLiteral("DADOS-access-%1.mdb").arg(n);
        const QString path = dir.filePath(name);
        // A dangling link is a taken name too.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

Status AccessImport::convert(const QString &path, Result &result, const Progress &progress, const Fault &fault)
{
    result = {};
    // Relative names stay relative, so that a folder whose name is not valid
    // UTF-8 is still reached through the current directory.
    const QFileInfo original(path);
    const QString folder = original.path();
    const QString shownFolder = file_checks::shown(folder);
    const auto outcome = [&result](Status s) {
        result.cancelled = !s && s.reason() == cancelledReason();
        return s;
    };

    Table table;
    if (auto s = read(path, table, progress); !s)
        return outcome(s);

    // The new file is made beside the old one, so that putting it in place is
    // a rename within one folder.
    QString temp;
    {
        int err = hit(fault, Step::CreateFile);
        if (!err)
            err = createTemporary(folder, temp);
        if (err)
            return Status::refused(QStringLiteral("Não foi possível criar o arquivo novo na pasta %1: %2.")
                                       .arg(shownFolder, systemError(err)));
        // The same access for the other users of a shared folder as before.
        QFile::setPermissions(temp, QFile::permissions(path));
    }

    if (auto s = write(temp, table, progress, fault); !s) {
        removeWithJournal(temp);
        return outcome(s);
    }
    if (auto s = check(temp, table, progress, fault); !s) {
        removeWithJournal(temp);
        return outcome(s);
    }
    {
        // The program itself must accept the new file before it replaces the old.
        Store probe;
        const Status s = probe.open(temp);
        probe.close();
        if (!s) {
            removeWithJournal(temp);
            return Status::refused(QStringLiteral("O arquivo novo não foi aceito pelo programa: %1").arg(s.reason()));
        }
    }

    // The old file gets its second name by a hard link, so that DADOS.mdb is
    // never missing and an existing name is never overwritten; the rename of
    // the new file over DADOS.mdb then takes the old name away in one step.
    // Disks without links (FAT, some shared folders) get two renames instead.
    const QByteArray from = QFile::encodeName(path);
    QString backup;
    bool linked = false;
    bool kept = false;
    for (int attempt = 0; attempt < 100 && !kept; ++attempt) {
        backup = freeBackupName(folder);
        const QByteArray to = QFile::encodeName(backup);
        int err = hit(fault, Step::LinkOriginal);
        if (!err && ::link(from.constData(), to.constData()) != 0)
            err = errno;
        if (!err) {
            linked = kept = true;
            break;
        }
        if (err == EEXIST)
            continue;
        if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EXDEV && err != EMLINK && err != ENOSYS) {
            removeWithJournal(temp);
            return Status::refused(QStringLiteral("Não foi possível guardar o arquivo original como %1: %2.")
                                       .arg(QFileInfo(backup).fileName(), systemError(err)));
        }
        err = hit(fault, Step::RenameOriginal);
        if (!err && QFileInfo::exists(backup))
            continue;
        if (!err && ::rename(from.constData(), to.constData()) != 0)
            err = errno;
        if (err) {
            removeWithJournal(temp);
            return Status::refused(QStringLiteral("Não foi possível guardar o arquivo original como %1: %2.")
                                       .arg(QFileInfo(backup).fileName(), systemError(err)));
        }
        kept = true;
    }
    if (!kept) {
        // Only if the names keep being taken under our hands.
        removeWithJournal(temp);
        return Status::refused(QStringLiteral("Não foi possível achar um nome livre para guardar o arquivo original."));
    }
    const QByteArray to = QFile::encodeName(backup);

    int err = hit(fault, Step::PutInPlace);
    if (!err && ::rename(QFile::encodeName(temp).constData(), from.constData()) != 0)
        err = errno;
    if (err) {
        const QString reason =
            QStringLiteral("Não foi possível colocar o arquivo novo no lugar de DADOS.mdb: %1.").arg(systemError(err));
        if (linked) {
            // DADOS.mdb was never touched; only its second name goes.
            removeWithJournal(temp);
            if (::unlink(to.constData()) != 0)
                return Status::refused(reason + QStringLiteral(" %1 é apenas um segundo nome do arquivo original e "
                                                               "pode ser apagado.")
                                                    .arg(QFileInfo(backup).fileName()));
            return Status::refused(reason);
        }
        if (::rename(to.constData(), from.constData()) != 0)
            return Status::refused(reason + QStringLiteral(" O arquivo original também não pôde voltar ao seu nome: "
                                                           "ele está guardado, sem alteração, como %1, e o arquivo "
                                                           "novo como %2.")
                                                .arg(QFileInfo(backup).fileName(), QFileInfo(temp).fileName()));
        removeWithJournal(temp);
        return Status::refused(reason);
    }
    syncFolder(folder);

    result.count = int(table.rows.size());
    result.backupPath = backup;
    result.extraColumns = table.extraColumns;
    return Status::success();
}

} // namespace ledger
