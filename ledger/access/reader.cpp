/*
 * Forks a process to read one table, then turns the byte stream it sends back into rows or into a
 * single refusal. The parent collects bytes until a whole message is there, checks that messages
 * come in a legal order, and hands their contents to a sink: one builds ledger rows, the other
 * keeps plain text cells. The order is the column list once, then rows, then the end mark, and a
 * failure may come at any point before that mark. Success needs the end mark, a clean exit and as
 * many rows as the table's definition announced. Values handed to a sink point into the receive
 * buffer and last only for that call.
 */
#include "ledger/access/reader.h"

#include "ledger/access/jet_values.h"
#include "ledger/access/reading_process.h"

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

using access::Wanted;
using access::matchColumns;
using access::readInChild;
using access::wantedNames;
namespace wire = access::wire;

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
        // The pipe is closed before the wait: a child blocked on a full pipe then gets a write
        // error instead of keeping waitpid waiting for ever.
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        // Covers both a failed fork and a child already reaped. Without it, kill with pid -1 would
        // signal every process this one may signal.
        if (pid <= 0)
            return false;
        if (kill)
            ::kill(pid, SIGKILL);
        int status = 0;
        pid_t r;
        // A signal to the parent can interrupt the wait; giving up then would leave a zombie and
        // lose the exit status.
        while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // Makes a second call harmless: run() reaps at the end of the stream, and the destructor
        // then finds nothing to kill.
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
    // A failure sticks: after one overrun every later read yields null or 0, so callers may read
    // several fields and check ok once. Comparing n with left, not adding it to p first, keeps a
    // huge length from wrapping the pointer.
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
    // Borrowed from the receive buffer, so a sink must copy what it wants to keep.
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

// Good for one run only, as the counts and flags are not reset. Path and wanted names are its own,
// but table name, sink and progress callback are borrowed and must outlive run().
class Reader {
public:
    Reader(const QString &path, const char *table, Wanted wanted, Sink &sink, const ImportProgress &progress,
           int stallLimitMs)
        : m_path(path), m_table(table), m_wanted(std::move(wanted)), m_sink(sink), m_progress(progress),
          m_stallLimitMs(stallLimitMs)
    {
    }

    Status run();

private:
    // The reading process died, fell silent or said something that makes no
    // sense: what in the file upset libmdb is not known, only that it did.
    Status seemsDamaged(Refusal::Kind kind) const
    {
        return Status::refused(Refusal::of(kind, QFileInfo(m_path).fileName()));
    }
    Status interrupted() const { return seemsDamaged(Refusal::Kind::AccessInterrupted); }
    // The numbers are the rows accepted so far and the rows announced; the second is 0 until the
    // column message has come.
    Status counted(Refusal::Kind kind) const
    {
        return Status::refused(Refusal::of(kind).withNumbers(m_rows, m_expected));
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
    const ImportProgress &m_progress;
    int m_stallLimitMs;
    bool m_haveColumns = false;
    bool m_done = false;
    qint64 m_expected = 0;
    qint64 m_rows = 0;
    std::vector<Field> m_fields;
};

// Turns the child's reason code into a refusal for the user. A code not listed counts as a broken
// stream, so a reason added on the sending side needs a case here too.
Status Reader::failure(uchar why) const
{
    using Kind = Refusal::Kind;
    switch (why) {
    case wire::NotAccess: return Status::refused(Kind::AccessNotOpened);
    case wire::Version: return Status::refused(Kind::AccessVersion);
    case wire::Truncated: return Status::refused(Kind::AccessTruncated);
    case wire::PagesMissing: return counted(Kind::AccessPagesMissing);
    case wire::Catalog: return Status::refused(Kind::AccessCatalog);
    case wire::NoTable: return Status::refused(Refusal::of(Kind::AccessNoTable).withText(QString::fromUtf8(m_table)));
    case wire::TableDef: return Status::refused(Kind::AccessTableDef);
    case wire::Page: return Status::refused(Kind::AccessPage);
    case wire::BadRow: return Status::refused(Kind::AccessRow);
    case wire::MovedOutside: return Status::refused(Kind::AccessMovedOutside);
    case wire::MovedElsewhere: return Status::refused(Kind::AccessMovedElsewhere);
    case wire::MovedNowhere: return Status::refused(Kind::AccessMovedNowhere);
    case wire::MovedChain: return Status::refused(Kind::AccessMovedChain);
    case wire::MovedTwice: return Status::refused(Kind::AccessMovedTwice);
    default: return interrupted();
    }
}

// Reads in the order readInChild writes: Jet 3 flag, row count, column count, then type, name
// length and name for each column.
std::optional<Status> Reader::columns(Cursor &in)
{
    const bool jet3 = in.u8() != 0;
    m_expected = in.i64();
    const quint32 count = in.u32();
    std::vector<std::string> names;
    std::vector<int> types;
    // The count is not used to reserve memory: an absurd one ends the loop at the first read past
    // the message.
    for (quint32 i = 0; i < count && in.ok; ++i) {
        types.push_back(int(in.u32()));
        const quint32 n = in.u32();
        if (const uchar *b = in.take(n))
            names.emplace_back(reinterpret_cast<const char *>(b), n);
    }
    // Bytes left over are as wrong as bytes lacking. Passing this check also means names and types
    // have equal length, which the sinks rely on when indexing one by the other.
    if (!in.ok || in.left || m_expected < 0)
        return interrupted();
    m_haveColumns = true;
    return m_sink.columns(jet3, names, types);
}

// A row carries no column numbers: fields are matched to the wanted columns by position alone, so
// both sides must use the same list.
std::optional<Status> Reader::row(Cursor &in)
{
    m_fields.clear();
    for (size_t c = 0; c < m_wanted.size() && in.ok; ++c) {
        const uchar kind = in.u8();
        const quint32 n = in.u32();
        const uchar *p = in.take(n);
        // Only a real value may carry bytes; a null or unreadable one must have length 0. An empty
        // text is thus a value of length 0, distinct from null.
        if (!in.ok || kind > wire::Unreadable || (kind != wire::Value && n != 0))
            return interrupted();
        m_fields.push_back({kind, p, n});
    }
    if (!in.ok || in.left)
        return interrupted();
    if (auto s = m_sink.row(m_fields))
        return s;
    // Counted only once the sink has accepted it, so the total compared at the end is of rows
    // really taken.
    ++m_rows;
    if (m_progress && m_rows % ReportEvery == 0 && !m_progress(ImportStage::Reading, m_rows, m_expected))
        return Status::refused(Refusal::Kind::ConversionCancelled);
    return std::nullopt;
}

std::optional<Status> Reader::message(uchar tag, Cursor in)
{
    // Nothing may follow the end mark, not even a failure.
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
        // An end mark without a column list would otherwise pass for an empty table, with 0 rows
        // of 0 expected.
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

    // Close-on-exec keeps the pipe from leaking into programs started elsewhere; a stray write end
    // would hide the end of the stream.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return Status::refused(Refusal::system(Refusal::Kind::AccessReadFailed, errno));
    // Taken before the fork so the child can tell whether its parent died before the death signal
    // was set up; in that case the signal would never come.
    const pid_t parent = ::getpid();
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        // Nor does it outlive the program, should that be killed meanwhile.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(1);
        ::close(pipeFds[0]);
        // Does not return: the child leaves through _exit, so it never runs the parent's code
        // below or the destructors of its copied objects.
        readInChild(pipeFds[1], native.constData(), m_table, m_wanted);
    }
    // Saved first because close may overwrite errno. The parent must drop its own write end, or
    // read would never report the end of the stream.
    const int forkError = errno;
    ::close(pipeFds[1]);
    child.fd = pipeFds[0];
    if (child.pid < 0)
        return Status::refused(Refusal::system(Refusal::Kind::AccessReadFailed, forkError));

    // Progress is reported now and then even while nothing comes, so that a
    // cancel is heard while libmdb works on something slow.
    constexpr int TickMs = 100;
    // Two clocks: one since the last bytes came, to detect a stall, and one since the last timed
    // progress report.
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
            // End of stream and read error both end the loop; the checks after it decide whether
            // the table was complete.
            if (got <= 0)
                break;   // the child has ended
            sinceData.restart();
            buf.insert(buf.end(), chunk, chunk + got);
            // One read may bring several messages or part of one. With a 5-byte head, 12 bytes
            // holding a message of length 3 use up 8; the 4 left are too few for a head and wait
            // for the next read.
            while (buf.size() - used >= wire::HeadSize) {
                const quint32 n = jet::littleEndian<quint32>(&buf[used + 1]);
                // Written as a subtraction, which the loop condition keeps from going below zero,
                // so a huge n cannot overflow a sum.
                if (buf.size() - used - wire::HeadSize < n)
                    break;
                const uchar tag = buf[used];
                const Cursor in{&buf[used + wire::HeadSize], n};
                used += wire::HeadSize + n;
                if (auto s = message(tag, in))
                    return *s;   // the child is killed on the way out
            }
            // Done once per read, after all whole messages are handled, since it moves the bytes
            // that cursors and fields point to.
            buf.erase(buf.begin(), buf.begin() + std::ptrdiff_t(used));
            used = 0;
        }
        // Any bytes reset this clock, even part of a message, so a slow but steady table is not
        // taken for a stall.
        if (sinceData.elapsed() > m_stallLimitMs)
            return seemsDamaged(Refusal::Kind::AccessStalled);
        if (m_progress && sinceReport.elapsed() >= TickMs) {
            sinceReport.restart();
            if (!m_progress(ImportStage::Reading, m_rows, m_expected))
                return Status::refused(Refusal::Kind::ConversionCancelled);
        }
    }
    // All three are needed: a crash gives a bad exit status, an early but orderly exit lacks the
    // end mark, and leftover bytes are a message cut short. Here the child is waited for, not
    // killed, so that its own status counts.
    if (!child.reap(false) || !m_done || !buf.empty())
        return interrupted();
    // The count comes from the table's definition, so a well-formed stream that lost or gained
    // rows is still refused.
    if (m_rows != m_expected)
        return counted(Refusal::Kind::AccessCountDiffers);
    if (m_progress && !m_progress(ImportStage::Reading, m_expected, m_expected))
        return Status::refused(Refusal::Kind::ConversionCancelled);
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
        // One position per ledger column, -1 where the file lacks it. All missing names are
        // gathered before refusing, so the user sees them together.
        const auto at = matchColumns(names, wantedNames());
        QStringList missing;
        for (int c = 0; c < ColumnCount; ++c)
            if (at[size_t(c)] < 0)
                missing.append(quotedName(columnAt(c)));
        if (!missing.isEmpty())
            return Status::refused(Refusal::of(Refusal::Kind::AccessColumnsMissing).withNames(missing));
        // Columns the ledger does not know are only noted, not refused.
        for (size_t i = 0; i < names.size(); ++i)
            if (std::find(at.begin(), at.end(), int(i)) == at.end())
                m_out.extraColumns.append(QString::fromStdString(names[i]));
        for (int c = 0; c < ColumnCount; ++c) {
            // No position is -1 any more, so the index is in range.
            const int type = types[size_t(at[size_t(c)])];
            if (c == index(Column::ID) ? !jet::integral(type) : !jet::convertible(type))
                return Status::refused(
                    Refusal::of(Refusal::Kind::AccessColumnType).withText(quotedName(columnAt(c))).withNumbers(type));
            m_types[size_t(c)] = type;
        }
        return std::nullopt;
    }

    std::optional<Status> row(const std::vector<Field> &fields) override
    {
        ImportedRow row;
        for (int c = 0; c < ColumnCount; ++c) {
            // Position c is ledger column c, because the names were requested in that same order.
            const auto [kind, p, n] = fields[size_t(c)];
            if (c == index(Column::ID)) {
                if (kind == wire::Null)
                    return Status::refused(Refusal::Kind::AccessNoId);
                // The length is checked before the switch below reads 1, 2 or 4 bytes. The ID must
                // be the first column: its type is taken from slot 0, and the other values are
                // stored at c - 1.
                if (kind != wire::Value || n < quint32(jet::fixedSize(m_types[0])))
                    return Status::refused(Refusal::Kind::AccessRow);
                // A byte is unsigned, the wider types signed: FF as a byte is 255, FF FF as a
                // 16-bit number is -1.
                switch (m_types[0]) {
                case MDB_BYTE: row.id = p[0]; break;
                case MDB_INT: row.id = jet::littleEndian<qint16>(p); break;
                default: row.id = jet::littleEndian<qint32>(p); break;
                }
                if (m_ids.contains(row.id))
                    return Status::refused(Refusal::of(Refusal::Kind::AccessDuplicateId).withNumbers(row.id));
                m_ids.insert(row.id);
                continue;
            }
            // The value stays as a new ImportedRow has it.
            if (kind == wire::Null)
                continue;
            if (kind == wire::Unreadable)
                return jet::textUnreadable(columnAt(c), row.id);
            // The lower bound ensures decodeValue has all the bytes of a fixed-size type; for
            // other types it is 0 and only the upper bound counts, which keeps int(n) from turning
            // negative.
            if (n < quint32(jet::fixedSize(m_types[size_t(c)])) || n > quint32(std::numeric_limits<int>::max()))
                return Status::refused(Refusal::Kind::AccessRow);
            if (const auto s = jet::decodeValue(m_types[size_t(c)], m_jet3, columnAt(c), p, int(n), row.id,
                                                row.values[size_t(c - 1)]);
                !s)
                return s;
        }
        // Reached only when every column was read. Rows before a refused one stay in the table, so
        // callers must go by the status, not by whether rows are there.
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
                return Status::refused(Refusal::of(Refusal::Kind::AccessNoColumn).withText(name));
            const int type = types[size_t(at - names.begin())];
            // Only these two types reach row() as encoded text; the bytes of a number would be
            // decoded into nonsense.
            if (type != MDB_TEXT && type != MDB_MEMO)
                return Status::refused(Refusal::of(Refusal::Kind::AccessNotTextColumn).withText(name));
        }
        return std::nullopt;
    }

    std::optional<Status> row(const std::vector<Field> &fields) override
    {
        QStringList cells;
        for (const auto &[kind, p, n] : fields) {
            QString text;
            // The order matters: the length is checked before it is narrowed to int, and the Jet 4
            // decoding, which fills text, runs last and only for a real value.
            if (kind == wire::Unreadable || n > quint32(std::numeric_limits<int>::max())
                || (kind == wire::Value && !m_jet3 && !jet::fromJet4(p, int(n), text)))
                return Status::refused(Refusal::Kind::AccessTextsUnreadable);
            if (kind == wire::Value && m_jet3)
                text = jet::fromCp1252(p, int(n));
            // A null QString means no value here, so a stored empty text must become empty but not
            // null.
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

Status readAccessTable(const QString &path, ImportedTable &out, const ImportProgress &progress,
                       int stallLimitMs)
{
    // Cleared first, so a refusal never leaves rows of an earlier import behind.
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
    // Kept in a named variable because Reader stores only the pointer.
    const QByteArray name = table.toUtf8();
    // With an empty callback there are no reports and no way to cancel; only 60 seconds of silence
    // ends a stuck read. The temporary callback lives until run() returns, as both are in one
    // expression.
    return Reader(path, name.constData(), wanted, sink, {}, 60000).run();
}

} // namespace ledger
