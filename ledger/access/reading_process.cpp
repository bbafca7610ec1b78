#include "ledger/access/reading_process.h"

#include "ledger/access/jet_values.h"
#include "ledger/entry.h"

// mdbtools.h wraps its includes, glib.h among them, in extern "C"; glib must
// come first so that its C++ parts are not pulled in there.
#include <glib.h>
#include <mdbtools.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace ledger::access {

Wanted wantedNames()
{
    Wanted wanted;
    for (int c = 0; c < ColumnCount; ++c)
        wanted.push_back(columnName(columnAt(c)).toStdString());
    return wanted;
}

std::vector<int> matchColumns(const std::vector<std::string> &names, const Wanted &wanted)
{
    std::vector<int> at(wanted.size(), -1);
    for (size_t c = 0; c < wanted.size(); ++c)
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == wanted[c])
                at[c] = int(i);
    return at;
}

namespace {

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

} // namespace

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

} // namespace ledger::access
