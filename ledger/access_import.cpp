/*
 * Converts an old Access file holding the table a_pagar into an SQLite database and puts it in the
 * old file's place, keeping the original under a backup name. convert() drives the stages in
 * order: read() decodes the rows through Reader and libmdb into a Table in memory, write() stores
 * that table in a temporary file, and check() reopens the file and compares it with the same
 * table. The original is only read until both have passed and Store has opened the result.
 * Failures travel up as a refused Status with a Portuguese reason, and a cancelled run is told
 * apart by that text alone.
 */
#include "ledger/access_import.h"

#include "ledger/entry.h"
#include "ledger/store.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <QtEndian>

#include <sqlite3.h>

// mdbtools.h wraps its includes, glib.h among them, in extern "C"; glib must
// come first so that its C++ parts are not pulled in there.
#include <glib.h>
#include <mdbtools.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace ledger {

namespace {

// With 450 rows a stage reports at 200 and 400, then once more at 450 through the closing call
// after its loop.
constexpr int ReportEvery = 200;

QString quoted(const QString &s) { return QStringLiteral("\"%1\"").arg(s); }

// Turns an errno value into a lower-case clause without a full stop, because callers place it
// after a colon inside a longer sentence. An error without a phrase of its own keeps its number,
// so the user can still pass it on.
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
    default: return QStringLiteral("erro do sistema %1 (%2)").arg(err).arg(QString::fromLocal8Bit(std::strerror(err)));
    }
}

// Used only in the refusal of a column whose type cannot be converted, so it also names types that
// convertible() turns down.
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

// Must stay in step with the switch in Reader::value(), whose default branch is declared
// unreachable, and with fixedSize(). A type added here alone would run into that branch.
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

// The stricter test for the ID column, which has to fit a qint64 exactly; idOf() decodes just
// these three types.
bool integral(int type) { return type == MDB_BYTE || type == MDB_INT || type == MDB_LONGINT; }

// Windows-1252, the code page of a Brazilian Windows, for Jet 3 text. The
// five bytes it leaves undefined map to the C1 controls, as Windows does.
QString fromCp1252(const uchar *p, int n)
{
    // Covers bytes 0x80 to 0x9F, the only ones where the code page differs from Latin-1. Byte 0x80
    // takes entry 0, U+20AC; byte 0xE7 lies outside the table and becomes U+00E7 directly.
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
    // The bytes FF FE 41 00 AC 20 00 42 give "A", a switch to two-byte characters, U+20AC, a
    // switch back, and "B". The text starts in one-byte mode, and the switching bytes add nothing
    // to the output.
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
                // A two-byte character cut off by the end of the field makes the whole text
                // unreadable rather than losing its last character silently.
                if (i + 1 >= n)
                    return false;
                out.append(QChar(char16_t(p[i] | (p[i + 1] << 8))));
                i += 2;
            }
        }
        return true;
    }
    // Plain UTF-16 needs two bytes for each unit, so an odd length cannot be text. Zero bytes pass
    // and give the empty text.
    if (n % 2)
        return false;
    out.reserve(n / 2);
    for (int i = 0; i < n; i += 2)
        out.append(QChar(char16_t(p[i] | (p[i + 1] << 8))));
    return true;
}

// Lets unique_ptr close the libmdb handle on each early return of Reader::run().
struct MdbDeleter {
    void operator()(MdbHandle *h) const { mdb_close(h); }
};
struct TableDeleter {
    void operator()(MdbTableDef *t) const { mdb_free_tabledef(t); }
};

// Reads one file in a single call of run(), which opens it, finds the columns and fills m_out; the
// other methods decode single fields and depend on what run() has set up. The output table and the
// progress callback are held by reference, so they must outlive the reader.
class Reader {
public:
    Reader(const QString &path, AccessImport::Table &out, const AccessImport::Progress &progress)
        : m_path(path), m_out(out), m_progress(progress)
    {
    }

    Status run();

private:
    // The argument is a clause that completes the sentence after the colon, so it starts in lower
    // case and has no full stop.
    Status damaged(const QString &what) const
    {
        return Status::refused(QStringLiteral("O arquivo está danificado: %1. Abra-o no Microsoft Access e use "
                                              "\"Compactar e Reparar Banco de Dados\" antes de tentar de novo.")
                                   .arg(what));
    }
    bool decodeText(const uchar *p, int n, QString &out) const;
    bool readMemo(const MdbField &field, QByteArray &raw) const;
    Status value(int column, const MdbField &field, qint64 id, QVariant &out) const;
    Status idOf(const MdbField &field, qint64 &id) const;

    QString m_path;
    AccessImport::Table &m_out;
    const AccessImport::Progress &m_progress;
    // Declared before m_table because members are destroyed in reverse order: the table definition
    // is freed while the handle it was read through is still open.
    std::unique_ptr<MdbHandle, MdbDeleter> m_mdb;
    std::unique_ptr<MdbTableDef, TableDeleter> m_table;
    // Chooses the text decoding, and m_pageSize bounds the offsets libmdb returns. run() sets both
    // before any field is decoded.
    bool m_jet3 = false;
    int m_pageSize = 0;
    // Indexed like the ledger's columns. The pointers belong to m_table, so they are good only
    // while it lives.
    std::array<MdbColumn *, ColumnCount> m_columns{};
};

bool Reader::decodeText(const uchar *p, int n, QString &out) const
{
    if (m_jet3) {
        out = fromCp1252(p, n);
        return true;
    }
    return fromJet4(p, n, out);
}

// A memo holds a 12-byte header in the row: the length with two flag bits,
// then where the text is: in the row itself, in one row of a long-value page,
// or in a chain of such rows, each starting with the address of the next.
bool Reader::readMemo(const MdbField &field, QByteArray &raw) const
{
    // Leaves the bytes undecoded in raw, since the text encoding depends on the Jet version and is
    // handled by decodeText(). A false result means the header, an address or a length does not
    // hold together.
    raw.clear();
    if (field.siz == 0)
        return true;   // the empty text, as libmdb reads it too
    if (field.siz < MDB_MEMO_OVERHEAD)
        return false;
    const auto *p = static_cast<const uchar *>(field.value);
    const quint32 head = qFromLittleEndian<quint32>(p);
    // The two top bits are flags, so only the lower 30 count. A head of 0x80000005 means five
    // bytes stored in the row itself, and the field must then be 12 + 5 = 17 bytes long.
    const quint32 length = head & 0x3FFFFFFF;
    MdbHandle *mdb = m_mdb.get();
    if (head & 0x80000000) {
        if (quint32(field.siz - MDB_MEMO_OVERHEAD) != length)
            return false;
        raw = QByteArray(reinterpret_cast<const char *>(p + MDB_MEMO_OVERHEAD), int(length));
        return true;
    }
    // Holds a page number in the upper 24 bits and a row number in the low byte: 0x00001203 is row
    // 3 of page 0x12.
    qint32 pgRow = qFromLittleEndian<qint32>(p + 4);
    if (head & 0x40000000) {
        void *buf = nullptr;
        int off = 0;
        size_t len = 0;
        // The row may be longer than the text but not shorter, and the bytes to copy must end
        // within the page, since off comes from the file.
        if (mdb_find_pg_row(mdb, pgRow, &buf, &off, &len) != 0 || len < length
            || off + length > size_t(m_pageSize))
            return false;
        raw = QByteArray(static_cast<const char *>(buf) + off, int(length));
        return true;
    }
    if (head & 0xC0000000)
        return false;
    // Each link carries at least one byte, so a chain longer than the text is a loop.
    for (quint32 links = 0; pgRow != 0 && quint32(raw.size()) < length; ++links) {
        void *buf = nullptr;
        int off = 0;
        size_t len = 0;
        // Four bytes are the least a link can have, because the address of the next one is read
        // from them. The page bound keeps the copy below inside the buffer.
        if (links > length || mdb_find_pg_row(mdb, pgRow, &buf, &off, &len) != 0 || len < 4
            || off + len > size_t(m_pageSize))
            return false;
        const auto *row = static_cast<const uchar *>(buf) + off;
        // An address of zero ends the chain. The next address has to be taken before another
        // lookup loads a different page.
        pgRow = qFromLittleEndian<qint32>(row);
        // Only what follows the address is text. A memo of 5000 bytes in rows of 2004, 2004 and
        // 1004 bytes adds 2000, 2000 and 1000.
        raw.append(reinterpret_cast<const char *>(row + 4), int(len - 4));
    }
    // Catches a chain that ended too early as well as one whose last link carried more than the
    // header announced.
    if (quint32(raw.size()) != length)
        return false;
    return true;
}

// Needs a field whose size run() has already checked against fixedSize(), because the bytes are
// read here without another test. A row without an ID stops the whole conversion.
Status Reader::idOf(const MdbField &field, qint64 &id) const
{
    const MdbColumn *col = m_columns[index(Column::ID)];
    if (field.is_null)
        return Status::refused(QStringLiteral("Há um lançamento sem ID no arquivo antigo; nada foi convertido."));
    const auto *p = static_cast<const uchar *>(field.value);
    switch (col->col_type) {
    case MDB_BYTE: id = p[0]; break;
    case MDB_INT: id = qFromLittleEndian<qint16>(p); break;
    // Only MDB_LONGINT gets here, since run() refuses an ID column that is not integral.
    default: id = qFromLittleEndian<qint32>(p); break;
    }
    return Status::success();
}

// Turns a field into the text the ledger stores, or a null QVariant when there is no value. The
// caller must have checked the field's bounds and least size; id serves only to name the row in a
// refusal.
Status Reader::value(int column, const MdbField &field, qint64 id, QVariant &out) const
{
    const MdbColumn *col = m_columns[column];
    const QString name = columnName(columnAt(column));
    out = QVariant();
    if (field.is_null)
        return Status::success();
    const auto *p = static_cast<const uchar *>(field.value);
    QString text;
    switch (col->col_type) {
    case MDB_TEXT:
        if (!decodeText(p, field.siz, text))
            return damaged(QStringLiteral("o texto da coluna %1 do lançamento de ID %2 não pôde ser lido")
                               .arg(quoted(name))
                               .arg(id));
        break;
    case MDB_MEMO: {
        QByteArray raw;
        if (!readMemo(field, raw) || !decodeText(reinterpret_cast<const uchar *>(raw.constData()),
                                                 int(raw.size()), text))
            return damaged(QStringLiteral("o texto da coluna %1 do lançamento de ID %2 não pôde ser lido")
                               .arg(quoted(name))
                               .arg(id));
        break;
    }
    case MDB_DATETIME:
        text = AccessImport::dateTimeText(qFromLittleEndian<double>(p));
        // A null string is how dateTimeText() reports a date out of range. The refusal asks for a
        // correction in Access instead of calling the file damaged.
        if (text.isNull())
            return Status::refused(
                QStringLiteral("A coluna %1 do lançamento de ID %2 guarda uma data fora dos anos 100 a 9999; "
                               "corrija-a no Microsoft Access antes de converter.")
                    .arg(quoted(name))
                    .arg(id));
        break;
    case MDB_MONEY:
        text = AccessImport::currencyText(qFromLittleEndian<qint64>(p));
        break;
    case MDB_BYTE: text = QString::number(p[0]); break;
    case MDB_INT: text = QString::number(qFromLittleEndian<qint16>(p)); break;
    case MDB_LONGINT: text = QString::number(qFromLittleEndian<qint32>(p)); break;
    case MDB_FLOAT:
    case MDB_DOUBLE: {
        const double v = col->col_type == MDB_FLOAT ? double(qFromLittleEndian<float>(p))
                                                    : qFromLittleEndian<double>(p);
        // Infinity and NaN have no decimal form, so such a value is taken as damage and not
        // written as a word.
        if (!std::isfinite(v))
            return damaged(QStringLiteral("a coluna %1 do lançamento de ID %2 não guarda um número")
                               .arg(quoted(name))
                               .arg(id));
        // As the old program's text conversion: significant digits of the
        // type, decimal comma, no thousands separator.
        text = v == 0 ? QStringLiteral("0")
                      : QString::number(v, 'g', col->col_type == MDB_FLOAT ? 7 : 15)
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

// The number of bytes value() and idOf() read without looking at the length. Zero means the type
// has no fixed size, as for text and memo, and run() then skips the minimum test.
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

// Everything about the table's shape is settled before the first row is read: version, file size,
// table, columns and their types. On a refusal partway through the rows m_out keeps those read so
// far, so the caller must not use it.
Status Reader::run()
{
    m_out = {};
    const QFileInfo fi(m_path);
    const QByteArray native = QFile::encodeName(m_path);
    m_mdb.reset(mdb_open(native.constData(), MDB_NOFLAGS));
    if (!m_mdb)
        return Status::refused(QStringLiteral("O arquivo não pôde ser aberto como um arquivo do Microsoft Access."));
    MdbHandle *mdb = m_mdb.get();
    m_jet3 = IS_JET3(mdb);
    if (!m_jet3 && mdb->f->jet_version != MDB_VER_JET4)
        return Status::refused(QStringLiteral("O arquivo é de uma versão do Microsoft Access que este programa não lê."));
    m_pageSize = int(mdb->fmt->pg_size);

    // Names of tables and columns are turned into UTF-8 by libmdb through
    // iconv, set up from the environment (MDBICONV, MDB_JET3_CHARSET); pin it.
    mdb_iconv_close(mdb);
    // The first converter brings names from the file's encoding to UTF-8 and the second goes the
    // other way. This has to precede the reading of the catalog, whose names are compared as UTF-8
    // below.
    mdb->iconv_in = iconv_open("UTF-8", m_jet3 ? "CP1252" : "UCS-2LE");
    mdb->iconv_out = iconv_open(m_jet3 ? "CP1252" : "UCS-2LE", "UTF-8");

    // An Access file consists of whole pages. With pages of 4096 bytes, a file of 10000 leaves a
    // remainder of 1808 and is refused before libmdb goes looking for pages that are not there.
    if (fi.size() < m_pageSize || fi.size() % m_pageSize != 0)
        return damaged(QStringLiteral("ele está incompleto (truncado)"));

    GPtrArray *catalog = mdb_read_catalog(mdb, MDB_TABLE);
    if (!catalog)
        return damaged(QStringLiteral("a lista de tabelas não pôde ser lida"));
    MdbCatalogEntry *entry = nullptr;
    for (guint i = 0; i < catalog->len; ++i) {
        auto *e = static_cast<MdbCatalogEntry *>(g_ptr_array_index(catalog, i));
        // The name is compared byte for byte, so a table whose name differs only in case does not
        // count.
        if (e->object_type == MDB_TABLE && std::strcmp(e->object_name, "a_pagar") == 0) {
            entry = e;
            break;
        }
    }
    if (!entry)
        return Status::refused(QStringLiteral("O arquivo não tem a tabela \"a_pagar\"; nada foi convertido."));
    m_table.reset(mdb_read_table(entry));
    if (!m_table || !mdb_read_columns(m_table.get()))
        return damaged(QStringLiteral("a definição da tabela a_pagar não pôde ser lida"));
    MdbTableDef *table = m_table.get();

    // Missing columns are gathered first, so that one refusal names them all.
    QStringList missing;
    for (int c = 0; c < ColumnCount; ++c) {
        const QByteArray want = columnName(columnAt(c)).toUtf8();
        for (guint i = 0; i < table->num_cols; ++i) {
            auto *col = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i));
            if (want == col->name)
                m_columns[c] = col;
        }
        if (!m_columns[c])
            missing.append(quoted(columnName(columnAt(c))));
    }
    if (missing.size() == 1)
        return Status::refused(
            QStringLiteral("A tabela a_pagar do arquivo não tem a coluna %1; nada foi convertido.").arg(missing.first()));
    if (!missing.isEmpty())
        return Status::refused(QStringLiteral("A tabela a_pagar do arquivo não tem as colunas %1; nada foi convertido.")
                                   .arg(missing.join(QStringLiteral(", "))));
    for (guint i = 0; i < table->num_cols; ++i) {
        auto *col = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, i));
        // A column that no ledger column has claimed is compared by pointer, not by name. Its data
        // is not converted; convert() passes the name on so the user can be told.
        if (std::find(m_columns.begin(), m_columns.end(), col) == m_columns.end())
            m_out.extraColumns.append(QString::fromUtf8(col->name));
    }
    for (int c = 0; c < ColumnCount; ++c) {
        const int type = m_columns[c]->col_type;
        // The ID has its own, narrower rule. Checking types here is what lets value() and idOf()
        // do without a branch for other types.
        if (c == index(Column::ID) ? !integral(type) : !convertible(type))
            return Status::refused(QStringLiteral("A coluna %1 é do tipo %2, que este programa não converte; nada "
                                                  "foi convertido.")
                                       .arg(quoted(columnName(columnAt(c))), accessTypeName(type)));
    }
    // A column index from the table definition decides which field is which.
    std::array<int, ColumnCount> fieldIndex{};
    // mdb_crack_row() fills the fields in the order of table->columns, so a column's position in
    // that array is also the index of its field.
    for (int c = 0; c < ColumnCount; ++c)
        for (guint i = 0; i < table->num_cols; ++i)
            if (g_ptr_array_index(table->columns, i) == m_columns[c])
                fieldIndex[c] = int(i);

    // The count the table definition declares, used as the total for progress and, after the loop,
    // to prove that no row was missed.
    const qint64 expected = table->num_rows;
    const int rowCountOffset = mdb->fmt->row_count_offset;
    // One entry for each column of the table, extra ones included, because mdb_crack_row() writes
    // them all.
    std::vector<MdbField> fields(table->num_cols);
    QSet<qint64> ids;
    mdb_rewind_table(table);
    // Each call loads the table's next data page into mdb->pg_buf, which the row lookups below
    // work on.
    while (mdb_read_next_dpg(table)) {
        const int rows = mdb_get_int16(mdb->pg_buf, rowCountOffset);
        // Each row takes a two-byte slot in the page, so a page of 4096 bytes can never list more
        // than 2048. A larger number means the page is not what it claims to be.
        if (rows < 0 || rows > m_pageSize / 2)
            return damaged(QStringLiteral("uma página de dados não pôde ser lida"));
        for (int r = 0; r < rows; ++r) {
            int start = 0;
            size_t len = 0;
            if (mdb_find_row(mdb, r, &start, &len) != 0)
                return damaged(QStringLiteral("uma linha da tabela a_pagar não pôde ser lida"));
            // The two high bits mark a deleted row and a pointer to a row
            // moved to another page: neither is a row here. Were a moved
            // row not met where it now lies, the count below would tell.
            if (start & 0xC000)
                continue;
            // Masking with 0x1FFF leaves the offset within the page without the flag bits.
            if (len == 0 || mdb_crack_row(table, start & 0x1FFF, len, fields.data()) < 0)
                return damaged(QStringLiteral("uma linha da tabela a_pagar não pôde ser lida"));
            for (int c = 0; c < ColumnCount; ++c) {
                const MdbField &f = fields[size_t(fieldIndex[c])];
                if (f.is_null)
                    continue;
                const int need = fixedSize(m_columns[c]->col_type);
                // Offsets and sizes come from the file, so they are checked here, once, for all
                // the wanted columns. Without the minimum size, an eight-byte date in a field of
                // three bytes would be read past its end.
                if (!f.value || f.siz < 0 || f.start < 0 || f.start + f.siz > m_pageSize
                    || (need && f.siz < need))
                    return damaged(QStringLiteral("uma linha da tabela a_pagar não pôde ser lida"));
            }
            AccessImport::Row row;
            // The ID is decoded first because the refusals for the other columns name the row by
            // it.
            if (const auto s = idOf(fields[size_t(fieldIndex[0])], row.id); !s)
                return s;
            // The IDs must be unique: check() pairs stored and read rows by their place in ID
            // order, which duplicates would leave undecided.
            if (ids.contains(row.id))
                return Status::refused(
                    QStringLiteral("O ID %1 aparece em mais de um lançamento do arquivo antigo; nada foi convertido.")
                        .arg(row.id));
            ids.insert(row.id);
            // Starts at 1 because the ID has its own member in the row; column c therefore lands
            // in values[c - 1].
            for (int c = 1; c < ColumnCount; ++c)
                if (const auto s = value(c, fields[size_t(fieldIndex[c])], row.id, row.values[size_t(c - 1)]); !s)
                    return s;
            m_out.rows.append(std::move(row));
            const qint64 done = m_out.rows.size();
            if (m_progress && done % ReportEvery == 0 && !m_progress(AccessImport::Stage::Reading, done, expected))
                return Status::refused(AccessImport::cancelledReason());
        }
    }
    // The total is known only after the last page, so a row lost through a broken page list or a
    // pointer shows up here, and nothing is written.
    if (m_out.rows.size() != expected)
        return damaged(QStringLiteral("foram lidos %1 lançamentos, mas o arquivo registra %2")
                           .arg(m_out.rows.size())
                           .arg(expected));
    // Brings the stage to its full count even when the rows are not a multiple of ReportEvery, and
    // gives one more chance to cancel.
    if (m_progress && !m_progress(AccessImport::Stage::Reading, expected, expected))
        return Status::refused(AccessImport::cancelledReason());
    return Status::success();
}

// ---- the new file ----

struct Sqlite {
    sqlite3 *db = nullptr;
    // sqlite3_close() refuses while a statement is still open, so a Stmt must be declared after
    // its Sqlite and is then finalized first. Closing in the middle of a transaction rolls it
    // back, which early returns of write() rely on.
    ~Sqlite()
    {
        if (db)
            sqlite3_close(db);
    }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(db)); }
};

struct Stmt {
    sqlite3_stmt *st = nullptr;
    // Finalizing a null statement does nothing, so this also works when the prepare failed or
    // write() has already finalized and cleared it.
    ~Stmt() { sqlite3_finalize(st); }
};

QString sqliteReason(int code, const QString &message)
{
    // The low byte of an extended result code is its primary code: 778, a failed write, becomes
    // 10, SQLITE_IOERR, and gets the phrase for disk errors.
    switch (code & 0xFF) {
    case SQLITE_FULL: return QStringLiteral("o disco está cheio");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN: return QStringLiteral("sem permissão de gravação na pasta");
    case SQLITE_IOERR: return QStringLiteral("erro de leitura ou gravação no disco");
    default: return message;
    }
}

// The ID comes first and the rest follow the order of Row::values, so result column i + 1 belongs
// to values[i]. ORDER BY must agree with byId(), as check() walks both side by side.
const char *const SelectAll = "SELECT ID, nro_documento, data_vencimento, valor_documento, cod_fornecedor, "
                              "tipo_documento, \"Descrição\", \"data_lançamento\", data_pagamento "
                              "FROM a_pagar ORDER BY ID";

// Sorts a copy and leaves the table in its stored order. write() and check() both go through it,
// so they see the same sequence, with the greatest ID last.
QList<AccessImport::Row> byId(const AccessImport::Table &table)
{
    QList<AccessImport::Row> rows = table.rows;
    std::sort(rows.begin(), rows.end(),
              [](const AccessImport::Row &a, const AccessImport::Row &b) { return a.id < b.id; });
    return rows;
}

// Takes SQLite's companion files along with the database, so none stays in the user's folder. A
// name that does not exist just makes the removal return false, which is ignored.
void removeWithJournal(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// A rename is recorded in the folder, so the folder itself has to be synced for the new names to
// survive a power cut. Failure is ignored, as the files are already in place by then.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A nonzero result is an errno value that stands for the failure of that step. Without a fault
// function the step goes on normally.
int hit(const AccessImport::Fault &fault, AccessImport::Step step) { return fault ? fault(step) : 0; }

} // namespace

// convert() recognizes a cancellation by comparing against this very text, so each place that
// gives up on request must return it unchanged.
const QString &AccessImport::cancelledReason()
{
    static const QString text = QStringLiteral("A conversão foi cancelada.");
    return text;
}

// The value counts ten-thousandths: 12345000 gives "1234,5", 50 gives "0,005" and -5000 gives
// "-0,5".
QString AccessImport::currencyText(qint64 v)
{
    const bool negative = v < 0;
    // Negating in unsigned arithmetic also works for the smallest qint64, whose positive
    // counterpart does not fit the signed type.
    const quint64 magnitude = negative ? quint64(0) - quint64(v) : quint64(v);
    QString s = (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / 10000);
    if (const quint64 fraction = magnitude % 10000) {
        // The leading zeros must be put back before the trailing ones go: 50 becomes "0050", then
        // "005". Without the padding it would read as five tenths.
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
    // For -1.25 the whole part is -1 and the fraction 0.25, which gives 29/12/1899 06:00:00.
    // Subtracting the truncated part and dropping the sign makes both sides of day zero work
    // alike.
    qint64 seconds = std::llround(std::fabs(days - whole) * 86400.0);
    // Rounding can reach a full day: 0.999999 of a day is 86399.9 seconds and rounds to 86400,
    // which has to become midnight of the next day, not 24:00:00.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++day;
    }
    const QDate date = QDate(1899, 12, 30).addDays(day);
    // The range test above saw the value before rounding. 2958465.999999 passes it but rounds up
    // to 1 January 10000, which is caught here.
    if (!date.isValid() || date.year() < 100 || date.year() > 9999)
        return {};
    QString s = QStringLiteral("%1/%2/%3")
                    .arg(date.day(), 2, 10, QLatin1Char('0'))
                    .arg(date.month(), 2, 10, QLatin1Char('0'))
                    .arg(date.year(), 4, 10, QLatin1Char('0'));
    // Midnight is written as a date alone, so 2.0 gives "01/01/1900" and 2.5 gives "01/01/1900
    // 12:00:00".
    if (seconds)
        s += QStringLiteral(" %1:%2:%3")
                 .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                 .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                 .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return s;
}

Status AccessImport::read(const QString &path, Table &out, const Progress &progress)
{
    // The reader is a temporary, so libmdb's handle is closed before the result goes back and
    // convert() begins to work with the file's names.
    return Reader(path, out, progress).run();
}

// Fills an existing, empty file in a single transaction, so a refusal before the commit leaves no
// rows stored. It does not remove the file; that is left to convert().
Status AccessImport::write(const QString &path, const Table &table, const Progress &progress, const Fault &fault)
{
    const auto failed = [](const QString &why) {
        return Status::refused(QStringLiteral("Não foi possível gravar o arquivo novo: %1.").arg(why));
    };
    Sqlite s;
    // Without SQLITE_OPEN_CREATE a missing file is an error. SQLite takes the empty temporary file
    // for a new database.
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &s.db, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite usually hands out a handle even when opening fails, and the message is read from it;
    // the handle is null only when memory ran out.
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
        // A statement that has been stepped must be reset before it takes new values. On the first
        // pass this changes nothing.
        sqlite3_reset(insert.st);
        sqlite3_bind_int64(insert.st, 1, row.id);
        // Parameters count from 1 and the first is the ID, so values[0] goes to parameter 2 and
        // values[7] to parameter 9.
        for (int i = 0; i < 8; ++i) {
            const QVariant &v = row.values[size_t(i)];
            if (v.isNull()) {
                sqlite3_bind_null(insert.st, i + 2);
            } else {
                const QByteArray utf8 = v.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone by the time the
                // statement is stepped.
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
    // The last point where a cancellation can still stop the rows from being committed.
    if (progress && !progress(Stage::Writing, total, total))
        return Status::refused(cancelledReason());
    sqlite3_finalize(insert.st);
    // Cleared so that the destructor of insert does not finalize it a second time. The statement
    // has to be gone before the close below, which would otherwise be refused.
    insert.st = nullptr;
    if ((rc = exec(QStringLiteral("COMMIT"))) != SQLITE_OK)
        return failed(sqliteReason(rc, s.error()));
    // Closed by hand because the destructor would drop the result, and an error at this point must
    // still fail the conversion.
    rc = sqlite3_close(s.db);
    s.db = nullptr;
    if (rc != SQLITE_OK)
        return failed(sqliteReason(rc, QString()));
    return Status::success();
}

// Compares the file with the table in memory through a new read-only connection, row by row and
// byte by byte, so it tests what was stored and not what write() believes it stored.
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
        // Also guards the access to rows[done] just below, which would run past the end if the
        // file held an extra row.
        if (done >= total)
            return failed(QStringLiteral("há mais lançamentos gravados que lidos"));
        const Row &want = rows[done];
        const qint64 id = sqlite3_column_int64(st.st, 0);
        // Both sides are in ID order, so the first difference names the lost row: with 1, 2, 5
        // read and 1, 5 stored, the second step meets 5 where 2 is wanted.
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
                // The storage type counts as well: a "10" that came back as an integer is a
                // difference. The last test is about the source text: a lone surrogate is replaced
                // on its way to UTF-8, so the stored bytes would match although the character was
                // lost.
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
    // The loop ends on any result other than a row, so an error while reading must be told apart
    // from the regular end before the count means anything.
    if (rc != SQLITE_DONE)
        return failed(sqliteReason(rc, s.error()));
    if (done != total)
        return failed(QStringLiteral("foram gravados %1 lançamentos de %2").arg(done).arg(total));
    // For an AUTOINCREMENT table sqlite_sequence keeps the greatest ID used, and the next row gets
    // one more: after 731 comes 732. The entry appears with the first insert, so an empty table
    // has none to check.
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

// With DADOS-access.mdb and DADOS-access-2.mdb taken, the answer is DADOS-access-3.mdb. The name
// is free only at the moment of the test, so convert() must be ready to find it taken.
QString AccessImport::freeBackupName(const QString &folder)
{
    const QDir dir(folder);
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? QStringLiteral("DADOS-access.mdb") : QStringLiteral("DADOS-access-%1.mdb").arg(n);
        const QString path = dir.absoluteFilePath(name);
        // A dangling link is a taken name too.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

// Runs the stages and then swaps the files. Up to the swap, any failure needs only the temporary
// file removed; from there on, each failure must also see that the original has its name back or
// tell the user where it is.
Status AccessImport::convert(const QString &path, Result &result, const Progress &progress, const Fault &fault)
{
    result = {};
    const QFileInfo original(path);
    const QString folder = original.absolutePath();
    const QString shownFolder = QDir::toNativeSeparators(folder);
    // Sets the cancelled flag on the way out, so that a caller can tell the user's own choice from
    // an error without comparing texts.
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
        QTemporaryFile file(QDir(folder).absoluteFilePath(QStringLiteral("DADOS-convertendo-XXXXXX.tmp")));
        // The file has to outlive this object, which goes at the end of the block, so from here on
        // each failing path removes it explicitly.
        file.setAutoRemove(false);
        int err = hit(fault, Step::CreateFile);
        if (!err && !file.open())
            err = errno ? errno : EACCES;
        if (err) {
            if (!file.fileName().isEmpty() && QFileInfo::exists(file.fileName()))
                QFile::remove(file.fileName());
            return Status::refused(QStringLiteral("Não foi possível criar o arquivo novo na pasta %1: %2.")
                                       .arg(shownFolder, systemError(err)));
        }
        // The name is known only now, since opening the file replaces the XXXXXX with characters
        // that make it unique.
        temp = file.fileName();
        // The same access for the other users of a shared folder as before.
        file.setPermissions(QFile::permissions(path));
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
        // Closed whether or not the open succeeded, so that no connection holds the file when it
        // is removed or renamed.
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
    const QByteArray from = QFile::encodeName(original.absoluteFilePath());
    QString backup;
    bool linked = false;
    bool kept = false;
    // Another program may take the name between the search and the link, so the search is
    // repeated; the limit keeps this from going on forever.
    for (int attempt = 0; attempt < 100 && !kept; ++attempt) {
        backup = freeBackupName(folder);
        const QByteArray to = QFile::encodeName(backup);
        int err = hit(fault, Step::LinkOriginal);
        // link() fails with EEXIST instead of replacing a file, so the test and the claim of the
        // name are one step.
        if (!err && ::link(from.constData(), to.constData()) != 0)
            err = errno;
        if (!err) {
            linked = kept = true;
            break;
        }
        if (err == EEXIST)
            continue;
        // These errors say that this disk or file cannot have another link, and lead on to the
        // rename. Any other is a real failure, and the original still has its name.
        if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EXDEV && err != EMLINK && err != ENOSYS) {
            removeWithJournal(temp);
            return Status::refused(QStringLiteral("Não foi possível guardar o arquivo original como %1: %2.")
                                       .arg(QFileInfo(backup).fileName(), systemError(err)));
        }
        err = hit(fault, Step::RenameOriginal);
        // rename() would replace an existing file without a word, so the name is tested again just
        // before it.
        if (!err && QFileInfo::exists(backup))
            continue;
        if (!err && ::rename(from.constData(), to.constData()) != 0)
            err = errno;
        if (err) {
            removeWithJournal(temp);
            return Status::refused(QStringLiteral("Não foi possível guardar o arquivo original como %1: %2.")
                                       .arg(QFileInfo(backup).fileName(), systemError(err)));
        }
        // linked stays false here: the original now has only its backup name, and a failure below
        // must rename it back.
        kept = true;
    }
    if (!kept) {
        // Only if the names keep being taken under our hands.
        removeWithJournal(temp);
        return Status::refused(QStringLiteral("Não foi possível achar um nome livre para guardar o arquivo original."));
    }
    const QByteArray to = QFile::encodeName(backup);

    int err = hit(fault, Step::PutInPlace);
    // rename() replaces the target in one step, so after a link the name DADOS.mdb leads to the
    // old file or to the new one at every moment.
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
        // If the original cannot return to its name either, the temporary file is kept on purpose:
        // neither file is then called DADOS.mdb, and the message tells the user where both are.
        if (::rename(to.constData(), from.constData()) != 0)
            return Status::refused(reason + QStringLiteral(" O arquivo original também não pôde voltar ao seu nome: "
                                                           "ele está guardado, sem alteração, como %1, e o arquivo "
                                                           "novo como %2.")
                                                .arg(QFileInfo(backup).fileName(), QFileInfo(temp).fileName()));
        removeWithJournal(temp);
        return Status::refused(reason);
    }
    // Comes after both name changes, so that one sync covers the backup name and the new file.
    syncFolder(folder);

    result.count = int(table.rows.size());
    result.backupPath = backup;
    result.extraColumns = table.extraColumns;
    return Status::success();
}

} // namespace ledger
