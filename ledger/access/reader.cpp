#include "ledger/access/reader.h"

#include "ledger/access/jet_values.h"
#include "ledger/reasons.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

// mdbtools.h wraps its includes, glib.h among them, in extern "C"; glib must
// come first so that its C++ parts are not pulled in there.
#include <glib.h>
#include <mdbtools.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <set>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ledger {

namespace {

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
enum Reason : uchar {
    NotAccess = 1, Version, Truncated, Catalog, NoTable, TableDef, Page, BadRow,
    // What a pointer to a moved row leads to, when it is not that row.
    MovedOutside, MovedElsewhere, MovedNowhere, MovedChain, MovedTwice,
    // The file ends before a page the table lists.
    PagesMissing,
};
constexpr size_t HeadSize = 5;
} // namespace wire

// The columns wanted, by name as UTF-8, accents and case as they are.
using Wanted = std::vector<std::string>;

Wanted wantedNames()
{
    Wanted wanted;
    for (int c = 0; c < ColumnCount; ++c)
        wanted.push_back(columnName(columnAt(c)).toStdString());
    return wanted;
}

// Which column of the table is each wanted one; -1 where none is.
std::vector<int> matchColumns(const std::vector<std::string> &names, const Wanted &wanted)
{
    std::vector<int> at(wanted.size(), -1);
    for (size_t c = 0; c < wanted.size(); ++c)
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == wanted[c])
                at[c] = int(i);
    return at;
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
    const auto head = jet::littleEndian<quint32>(p);
    const quint32 length = head & 0x3FFFFFFF;
    if (head & 0x80000000) {
        if (quint32(field.siz - MDB_MEMO_OVERHEAD) != length)
            return false;
        raw.assign(reinterpret_cast<const char *>(p + MDB_MEMO_OVERHEAD), length);
        return true;
    }
    auto pgRow = jet::littleEndian<qint32>(p + 4);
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
        pgRow = jet::littleEndian<qint32>(row);
        raw.append(reinterpret_cast<const char *>(row + 4), len - 4);
    }
    return raw.size() == length;
}

// Jet's row offsets: the low 13 bits place a row on its page. 0x8000 marks a
// deleted row, and also the copy of a row that an update made too long for
// its page and moved to another; that copy is reached only through the
// pointer left in the row's old slot, marked 0x4000: one byte of row number,
// three of page number.
constexpr int DeletedFlag = 0x8000;
constexpr int PointerFlag = 0x4000;
constexpr int OffsetMask = 0x1FFF;
constexpr size_t PointerSize = 4;

// The walk over a_pagar's pages in the reading process. libmdb's own row
// walk (mdb_fetch_row) is not used: it reads every slot flagged 0x8000,
// deleted rows included, as a row; it skips the pointers and so reads a moved
// row where its copy lies, unchecked; it passes over a row it cannot read
// without a word; and it gives each value only as bound text, where the
// null flag and the bytes as stored are lost. What it does right is used:
// the usage map (mdb_map_find_next), pages (mdb_read_pg), the slots
// (mdb_find_row) and the columns of a row (mdb_crack_row).
class Walk {
public:
    Walk(Sender &out, MdbHandle *mdb, MdbTableDef *table, std::vector<int> at, std::vector<int> types,
         unsigned long wholePages)
        : m_out(out), m_mdb(mdb), m_table(table), m_at(std::move(at)), m_types(std::move(types)),
          m_fields(table->num_cols), m_pageSize(int(mdb->fmt->pg_size)), m_wholePages(wholePages)
    {
    }

    void run()
    {
        const int rowCountOffset = m_mdb->fmt->row_count_offset;
        for (unsigned long here = 0; (here = nextPage(here)) != 0;) {
            if (mdb_read_pg(m_mdb, here) != m_pageSize)
                m_out.fail(wire::Page);
            if (!ofTable())
                continue;   // listed but not the table's: libmdb passes over it too
            const int rows = mdb_get_int16(m_mdb->pg_buf, rowCountOffset);
            if (rows < 0 || rows > m_pageSize / 2)
                m_out.fail(wire::Page);
            for (int r = 0; r < rows; ++r) {
                int start = 0;
                size_t len = 0;
                if (mdb_find_row(m_mdb, r, &start, &len) != 0)
                    m_out.fail(wire::BadRow);
                if (start & DeletedFlag)
                    continue;   // deleted, or a moved copy met through its pointer
                if (start & PointerFlag) {
                    followPointer(start & OffsetMask, len);
                    if (mdb_read_pg(m_mdb, here) != m_pageSize)
                        m_out.fail(wire::Page);
                    continue;
                }
                send(start, len);
            }
            m_out.flush();
        }
    }

private:
    // The table's next data page after page, from its usage map; 0 after the
    // last. Pages come in ascending order, so one past the file's end means
    // the file lacks the table's last pages. mdb_read_next_dpg would read
    // there (libmdb then keeps a page it could not read as if it had) and
    // end the walk without a word.
    unsigned long nextPage(unsigned long page)
    {
        const gint32 next = mdb_map_find_next(m_mdb, m_table->usage_map, guint32(m_table->map_sz), guint32(page));
        if (next < 0)
            return page + 1 < m_wholePages ? page + 1 : 0;   // a map libmdb does not know: every page, as it does
        if (next > 0 && static_cast<unsigned long>(next) >= m_wholePages)
            m_out.fail(wire::PagesMissing);
        return static_cast<unsigned long>(next);
    }

    bool ofTable() const
    {
        return m_mdb->pg_buf[0] == MDB_PAGE_DATA && mdb_get_int32(m_mdb->pg_buf, 4) == long(m_table->entry->table_pg);
    }

    // The row a pointer names, read once, where the pointer stands; it must
    // be a moved copy on a data page of this table.
    void followPointer(int at, size_t len)
    {
        if (len < PointerSize || size_t(at) + PointerSize > size_t(m_pageSize))
            m_out.fail(wire::BadRow);
        const auto pgRow = jet::littleEndian<quint32>(m_mdb->pg_buf + at);
        const unsigned long page = pgRow >> 8;
        const int row = int(pgRow & 0xFF);
        if (page == 0 || page >= m_wholePages)
            m_out.fail(wire::MovedOutside);
        if (!m_followed.insert(pgRow).second)
            m_out.fail(wire::MovedTwice);
        if (mdb_read_pg(m_mdb, page) != m_pageSize)
            m_out.fail(wire::MovedOutside);
        if (!ofTable())
            m_out.fail(wire::MovedElsewhere);
        int start = 0;
        size_t copyLen = 0;
        if (row >= mdb_get_int16(m_mdb->pg_buf, m_mdb->fmt->row_count_offset)
            || mdb_find_row(m_mdb, row, &start, &copyLen) != 0)
            m_out.fail(wire::MovedNowhere);
        if (start & PointerFlag)
            m_out.fail(wire::MovedChain);
        if (!(start & DeletedFlag))
            m_out.fail(wire::MovedNowhere);   // a row of its own, read where it is
        send(start, copyLen);
    }

    // The row at start of the page in libmdb's page buffer.
    void send(int start, size_t len)
    {
        if (len == 0 || mdb_crack_row(m_table, start & OffsetMask, len, m_fields.data()) < 0)
            m_out.fail(wire::BadRow);
        m_out.begin(wire::Row);
        for (const int c : m_at) {
            const MdbField &f = m_fields[size_t(c)];
            if (f.is_null) {
                m_out.field(wire::Null);
                continue;
            }
            if (!f.value || f.siz < 0 || f.start < 0 || f.start + f.siz > m_pageSize)
                m_out.fail(wire::BadRow);
            if (m_types[size_t(c)] != MDB_MEMO)
                m_out.field(wire::Value, f.value, size_t(f.siz));
            else if (readMemo(m_mdb, f, m_pageSize, m_memo))
                m_out.field(wire::Value, m_memo.data(), m_memo.size());
            else
                m_out.field(wire::Unreadable);
        }
        m_out.end();
    }

    Sender &m_out;
    MdbHandle *m_mdb;
    MdbTableDef *m_table;
    std::vector<int> m_at;
    std::vector<int> m_types;
    std::vector<MdbField> m_fields;
    int m_pageSize;
    unsigned long m_wholePages;
    std::string m_memo;
    std::set<quint32> m_followed;
};

[[noreturn]] void readInChild(int fd, const char *path, const char *tableName, const Wanted &wanted)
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

    // Jet reads whole pages only: bytes past the last whole page are no
    // page, and harmless unless something lists a page there.
    struct stat st;
    if (::stat(path, &st) != 0 || st.st_size < pageSize)
        out.fail(wire::Truncated);
    const auto wholePages = static_cast<unsigned long>(st.st_size / pageSize);

    GPtrArray *catalog = mdb_read_catalog(mdb, MDB_TABLE);
    if (!catalog)
        out.fail(wire::Catalog);
    MdbCatalogEntry *entry = nullptr;
    for (guint i = 0; i < catalog->len && !entry; ++i) {
        auto *e = static_cast<MdbCatalogEntry *>(g_ptr_array_index(catalog, i));
        if (e->object_type == MDB_TABLE && std::strcmp(e->object_name, tableName) == 0)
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

    Walk(out, mdb, table, at, types, wholePages).run();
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
        return b ? jet::littleEndian<quint32>(b) : 0;
    }
    qint64 i64()
    {
        const uchar *b = take(8);
        return b ? jet::littleEndian<qint64>(b) : 0;
    }
};

// One value of a row as the reading process sent it.
struct Field {
    uchar kind;
    const uchar *p;
    quint32 n;
};

// What becomes of the table the reading process sends. Each returns a
// refusal to stop at, or nothing to go on.
class Sink {
public:
    virtual ~Sink() = default;
    // All the table's columns, by name and type.
    virtual std::optional<Status> columns(bool jet3, const std::vector<std::string> &names,
                                          const std::vector<int> &types) = 0;
    // One row: the wanted columns' values, in the order wanted.
    virtual std::optional<Status> row(const std::vector<Field> &fields) = 0;
};

class Reader {
public:
    Reader(const QString &path, const char *table, Wanted wanted, Sink &sink, const AccessImport::Progress &progress,
           int stallLimitMs)
        : m_path(path), m_table(table), m_wanted(std::move(wanted)), m_sink(sink), m_progress(progress),
          m_stallLimitMs(stallLimitMs)
    {
    }

    Status run();

private:
    // The reading process died, fell silent or said something that makes no
    // sense: what in the file upset libmdb is not known, only that it did.
    Status seemsDamaged(const QString &what) const
    {
        return Status::refused(QStringLiteral("O arquivo %1 parece estar danificado: %2. Abra-o no Microsoft Access "
                                              "e use \"Compactar e Reparar Banco de Dados\" antes de tentar de novo.")
                                   .arg(QFileInfo(m_path).fileName(), what));
    }
    Status interrupted() const { return seemsDamaged(QStringLiteral("a leitura dele foi interrompida")); }
    QString countsRead() const
    {
        return QStringLiteral("foram lidos %1 lançamentos, mas o arquivo registra %2")
            .arg(countText(m_rows), countText(m_expected));
    }

    // Each returns a refusal to stop at, or nothing to go on.
    std::optional<Status> message(uchar tag, Cursor in);
    std::optional<Status> columns(Cursor &in);
    std::optional<Status> row(Cursor &in);
    Status failure(uchar why) const;

    QString m_path;
    const char *m_table;
    Wanted m_wanted;
    Sink &m_sink;
    const AccessImport::Progress &m_progress;
    int m_stallLimitMs;
    bool m_haveColumns = false;
    bool m_done = false;
    qint64 m_expected = 0;
    qint64 m_rows = 0;
    std::vector<Field> m_fields;
};

Status Reader::failure(uchar why) const
{
    const auto moved = [](const char *where) {
        return jet::damaged(QStringLiteral("o ponteiro de um lançamento que o Access mudou de página leva %1")
                                .arg(QString::fromUtf8(where)));
    };
    switch (why) {
    case wire::NotAccess:
        return Status::refused(QStringLiteral("O arquivo não pôde ser aberto como um arquivo do Microsoft Access."));
    case wire::Version:
        return Status::refused(QStringLiteral("O arquivo é de uma versão do Microsoft Access que este programa não lê."));
    case wire::Truncated: return jet::damaged(QStringLiteral("ele está incompleto (truncado)"));
    case wire::PagesMissing:
        return Status::refused(QStringLiteral("O arquivo está incompleto (truncado): ele termina antes das últimas "
                                              "páginas da tabela a_pagar, e %1. Copie de novo o arquivo completo, do "
                                              "computador do programa antigo ou de uma cópia de segurança, e tente "
                                              "de novo.")
                                   .arg(countsRead()));
    case wire::Catalog: return jet::damaged(QStringLiteral("a lista de tabelas não pôde ser lida"));
    case wire::NoTable:
        return Status::refused(QStringLiteral("O arquivo não tem a tabela \"%1\"; nada foi convertido.")
                                   .arg(QString::fromUtf8(m_table)));
    case wire::TableDef: return jet::damaged(QStringLiteral("a definição da tabela a_pagar não pôde ser lida"));
    case wire::Page: return jet::damaged(QStringLiteral("uma página de dados não pôde ser lida"));
    case wire::BadRow: return jet::damaged(QStringLiteral("uma linha da tabela a_pagar não pôde ser lida"));
    case wire::MovedOutside: return moved("a um lugar além do fim do arquivo");
    case wire::MovedElsewhere: return moved("a uma página que não é da tabela a_pagar");
    case wire::MovedNowhere: return moved("a uma linha que não é a cópia desse lançamento");
    case wire::MovedChain: return moved("a outro ponteiro, e não ao lançamento");
    case wire::MovedTwice: return moved("à mesma linha que o de outro lançamento");
    default: return interrupted();
    }
}

std::optional<Status> Reader::columns(Cursor &in)
{
    const bool jet3 = in.u8() != 0;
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
    return m_sink.columns(jet3, names, types);
}

std::optional<Status> Reader::row(Cursor &in)
{
    m_fields.clear();
    for (size_t c = 0; c < m_wanted.size() && in.ok; ++c) {
        const uchar kind = in.u8();
        const quint32 n = in.u32();
        const uchar *p = in.take(n);
        if (!in.ok || kind > wire::Unreadable || (kind != wire::Value && n != 0))
            return interrupted();
        m_fields.push_back({kind, p, n});
    }
    if (!in.ok || in.left)
        return interrupted();
    if (auto s = m_sink.row(m_fields))
        return s;
    ++m_rows;
    if (m_progress && m_rows % ReportEvery == 0 && !m_progress(AccessImport::Stage::Reading, m_rows, m_expected))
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
    // Everything the child needs is made here, before the fork.
    const QByteArray native = QFile::encodeName(m_path);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return Status::refused(QStringLiteral("Não foi possível ler o arquivo: %1.").arg(folderSystemReason(errno)));
    const pid_t parent = ::getpid();
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        // Nor does it outlive the program, should that be killed meanwhile.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        ::close(pipeFds[0]);
        readInChild(pipeFds[1], native.constData(), m_table, m_wanted);
    }
    const int forkError = errno;
    ::close(pipeFds[1]);
    child.fd = pipeFds[0];
    if (child.pid < 0)
        return Status::refused(QStringLiteral("Não foi possível ler o arquivo: %1.").arg(folderSystemReason(forkError)));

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
                const quint32 n = jet::littleEndian<quint32>(&buf[used + 1]);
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
            if (!m_progress(AccessImport::Stage::Reading, m_rows, m_expected))
                return Status::refused(AccessImport::cancelledReason());
        }
    }
    if (!child.reap(false) || !m_done || !buf.empty())
        return interrupted();
    if (m_rows != m_expected)
        return jet::damaged(countsRead());
    if (m_progress && !m_progress(AccessImport::Stage::Reading, m_expected, m_expected))
        return Status::refused(AccessImport::cancelledReason());
    return Status::success();
}

// a_pagar as the ledger takes it: the nine columns by name, the ID a whole
// number found once, every other value as the old program showed it.
class LedgerSink : public Sink {
public:
    explicit LedgerSink(ImportedTable &out) : m_out(out) {}

    std::optional<Status> columns(bool jet3, const std::vector<std::string> &names,
                                  const std::vector<int> &types) override
    {
        m_jet3 = jet3;
        const auto at = matchColumns(names, wantedNames());
        QStringList missing;
        for (int c = 0; c < ColumnCount; ++c)
            if (at[size_t(c)] < 0)
                missing.append(quotedName(columnAt(c)));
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
            if (c == index(Column::ID) ? !jet::integral(type) : !jet::convertible(type))
                return Status::refused(QStringLiteral("A coluna %1 é do tipo %2, que este programa não converte; nada "
                                                      "foi convertido.")
                                           .arg(quotedName(columnAt(c)), jet::typeName(type)));
            m_types[size_t(c)] = type;
        }
        return std::nullopt;
    }

    std::optional<Status> row(const std::vector<Field> &fields) override
    {
        ImportedRow row;
        for (int c = 0; c < ColumnCount; ++c) {
            const auto [kind, p, n] = fields[size_t(c)];
            const QString name = quotedName(columnAt(c));
            if (c == index(Column::ID)) {
                if (kind == wire::Null)
                    return Status::refused(
                        QStringLiteral("Há um lançamento sem ID no arquivo antigo; nada foi convertido."));
                if (kind != wire::Value || n < quint32(jet::fixedSize(m_types[0])))
                    return jet::damaged(QStringLiteral("uma linha da tabela a_pagar não pôde ser lida"));
                switch (m_types[0]) {
                case MDB_BYTE: row.id = p[0]; break;
                case MDB_INT: row.id = jet::littleEndian<qint16>(p); break;
                default: row.id = jet::littleEndian<qint32>(p); break;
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
                return jet::damaged(QStringLiteral("o texto da coluna %1 do lançamento de ID %2 não pôde ser lido")
                                        .arg(name)
                                        .arg(row.id));
            if (n < quint32(jet::fixedSize(m_types[size_t(c)])) || n > quint32(std::numeric_limits<int>::max()))
                return jet::damaged(QStringLiteral("uma linha da tabela a_pagar não pôde ser lida"));
            if (const auto s = jet::decodeValue(m_types[size_t(c)], m_jet3, columnAt(c), p, int(n), row.id,
                                                row.values[size_t(c - 1)]);
                !s)
                return s;
        }
        m_out.rows.append(std::move(row));
        return std::nullopt;
    }

private:
    ImportedTable &m_out;
    bool m_jet3 = false;
    std::array<int, ColumnCount> m_types{};
    QSet<qint64> m_ids;
};

// Any table's text columns as they are stored, for files whose table is not
// a_pagar.
class TextSink : public Sink {
public:
    TextSink(const QStringList &wanted, QList<QStringList> &out) : m_wanted(wanted), m_out(out) {}

    std::optional<Status> columns(bool jet3, const std::vector<std::string> &names,
                                  const std::vector<int> &types) override
    {
        m_jet3 = jet3;
        for (const QString &name : m_wanted) {
            const auto at = std::find(names.begin(), names.end(), name.toStdString());
            if (at == names.end())
                return Status::refused(QStringLiteral("A tabela não tem a coluna \"%1\".").arg(name));
            const int type = types[size_t(at - names.begin())];
            if (type != MDB_TEXT && type != MDB_MEMO)
                return Status::refused(QStringLiteral("A coluna \"%1\" não é de texto.").arg(name));
        }
        return std::nullopt;
    }

    std::optional<Status> row(const std::vector<Field> &fields) override
    {
        QStringList cells;
        for (const auto &[kind, p, n] : fields) {
            QString text;
            if (kind == wire::Unreadable || n > quint32(std::numeric_limits<int>::max())
                || (kind == wire::Value && !m_jet3 && !jet::fromJet4(p, int(n), text)))
                return jet::damaged(QStringLiteral("um texto não pôde ser lido"));
            if (kind == wire::Value && m_jet3)
                text = jet::fromCp1252(p, int(n));
            if (kind == wire::Value && text.isNull())
                text = QStringLiteral("");
            cells.append(text);
        }
        m_out.append(cells);
        return std::nullopt;
    }

private:
    QStringList m_wanted;
    QList<QStringList> &m_out;
    bool m_jet3 = false;
};

} // namespace

Status readAccessTable(const QString &path, ImportedTable &out, const AccessImport::Progress &progress,
                       int stallLimitMs)
{
    out = {};
    LedgerSink sink(out);
    return Reader(path, "a_pagar", wantedNames(), sink, progress, stallLimitMs).run();
}

Status readAccessText(const QString &path, const QString &table, const QStringList &columns, QList<QStringList> &rows)
{
    rows.clear();
    Wanted wanted;
    for (const QString &name : columns)
        wanted.push_back(name.toStdString());
    TextSink sink(columns, rows);
    const QByteArray name = table.toUtf8();
    return Reader(path, name.constData(), wanted, sink, {}, 60000).run();
}

} // namespace ledger
