#include "ledger/file_checks.h"

#include "ledger/entry.h"
#include "ledger/reasons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ledger::file_checks {

namespace {

// SQLite's lock bytes, fixed by its file format: a writer holds the reserved
// byte while its journal is live; readers share the range after it.
constexpr off_t ReservedByte = 0x40000001;
constexpr off_t SharedFirst = 0x40000002;
constexpr off_t SharedSize = 510;
// The page holding this offset is never used, and may be absent when last.
constexpr qint64 LockBytePage = 0x40000000;

quint32 be32(const unsigned char *p) { return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]; }

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

bool readAt(int fd, void *buffer, size_t size, off_t offset)
{
    return ::pread(fd, buffer, size, offset) == ssize_t(size);
}

struct Header {
    qint64 pageSize = 0;
    qint64 pageCount = 0;   // 0: not kept by the writer
    quint32 changeCounter = 0;
    bool wal = false;
};

bool readHeader(int fd, Header &h)
{
    unsigned char b[100];
    if (!readAt(fd, b, sizeof b, 0) || std::memcmp(b, "SQLite format 3\0", 16) != 0)
        return false;
    h.pageSize = (b[16] << 8) | b[17];
    if (h.pageSize == 1)
        h.pageSize = 65536;
    if (h.pageSize < 512 || (h.pageSize & (h.pageSize - 1)) != 0)
        return false;
    h.changeCounter = be32(b + 24);
    // The page count is valid only where the writer kept it (3.7.0 and later).
    const quint32 count = be32(b + 28);
    h.pageCount = (count != 0 && be32(b + 92) == h.changeCounter) ? qint64(count) : 0;
    h.wal = b[18] == 2 || b[19] == 2;
    return true;
}

bool lengthFits(const Header &h, qint64 size)
{
    if (h.pageCount == 0)
        return size > 0 && size % h.pageSize == 0;
    const qint64 declared = h.pageCount * h.pageSize;
    if (size == declared)
        return true;
    // The lock-byte page is never written: as the last page it may be missing.
    const qint64 lastPageStart = declared - h.pageSize;
    return size == lastPageStart && lastPageStart <= LockBytePage && LockBytePage < declared;
}

qint64 sizeOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

// A read lock on SQLite's shared range, as a reader holds it: no other copy
// can then write to the file or play its journal back. Waits a few seconds,
// as the program does for a busy file.
bool lockShared(int fd)
{
    for (int waited = 0; waited < 5000; waited += 20) {
        struct flock l {};
        l.l_type = F_RDLCK;
        l.l_whence = SEEK_SET;
        l.l_start = SharedFirst;
        l.l_len = SharedSize;
        if (::fcntl(fd, F_SETLK, &l) == 0)
            return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return false;
        QThread::msleep(20);
    }
    return false;
}

bool reservedByOther(int fd)
{
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = ReservedByte;
    l.l_len = 1;
    return ::fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK;
}

// The journal's page size and, when it holds the first page as it was, that
// page's change counter. False: not a rollback journal SQLite would play.
struct JournalFacts {
    qint64 pageSize = 0;
    bool hasFirstPage = false;
    quint32 firstPageCounter = 0;
};

bool readJournal(int fd, JournalFacts &j)
{
    static const unsigned char magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    unsigned char h[28];
    if (!readAt(fd, h, sizeof h, 0) || std::memcmp(h, magic, 8) != 0)
        return false;
    const qint64 size = sizeOf(fd);
    quint32 records = be32(h + 8);
    const qint64 sector = be32(h + 20);
    j.pageSize = be32(h + 24);
    if (sector < 32 || sector > 65536 || (sector & (sector - 1)) != 0 || j.pageSize < 512 || j.pageSize > 65536) {
        j.pageSize = 0;   // SQLite plays nothing of it
        return true;
    }
    const qint64 recordSize = j.pageSize + 8;
    if (records == 0xffffffffu)
        records = quint32(qMax<qint64>(0, (size - sector) / recordSize));
    for (quint32 i = 0; i < records; ++i) {
        const qint64 at = sector + qint64(i) * recordSize;
        unsigned char pgno[4];
        if (at + recordSize > size || !readAt(fd, pgno, 4, at))
            break;
        if (be32(pgno) == 1) {
            unsigned char counter[4];
            if (readAt(fd, counter, 4, at + 4 + 24)) {
                j.hasFirstPage = true;
                j.firstPageCounter = be32(counter);
            }
            break;
        }
    }
    return true;
}

bool copyContents(int from, int to)
{
    char buffer[1 << 16];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, at);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, size_t(n - done));
            if (w <= 0)
                return false;
            done += w;
        }
        at += n;
    }
    return ::fsync(to) == 0;
}

bool sameContents(const QByteArray &a, const QByteArray &b)
{
    Fd x(::open(a.constData(), O_RDONLY | O_CLOEXEC)), y(::open(b.constData(), O_RDONLY | O_CLOEXEC));
    if (x.fd < 0 || y.fd < 0 || sizeOf(x.fd) != sizeOf(y.fd))
        return false;
    char p[1 << 15], q[1 << 15];
    for (off_t at = 0;; at += sizeof p) {
        const ssize_t n = ::pread(x.fd, p, sizeof p, at);
        if (n < 0 || ::pread(y.fd, q, sizeof q, at) != n)
            return false;
        if (n == 0)
            return true;
        if (std::memcmp(p, q, size_t(n)) != 0)
            return false;
    }
}

// Writes from's contents into a new file at path (never one that exists).
int copyToNew(int from, const QByteArray &path, unsigned mode)
{
    Fd to(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (to.fd < 0)
        return errno;
    if (!copyContents(from, to.fd)) {
        const int err = errno ? errno : EIO;
        ::unlink(path.constData());
        return err;
    }
    return 0;
}

// Writes the contents of the file at from over the file at path, in place,
// so that it keeps its permissions and other names.
bool copyOver(const QByteArray &from, const QByteArray &path, unsigned mode)
{
    Fd in(::open(from.constData(), O_RDONLY | O_CLOEXEC));
    Fd out(::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    return in.fd >= 0 && out.fd >= 0 && copyContents(in.fd, out.fd);
}

bool exists(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 || errno != ENOENT;
}

QString journalOf(const QString &path) { return path + QStringLiteral("-journal"); }

// The word as it agrees with how many things a refusal names.
QString byCount(qsizetype n, const char *one, const char *many) { return QString::fromUtf8(n == 1 ? one : many); }

// SQLite's rules for a column's affinity from its declared type.
bool hasTextAffinity(const QString &declared)
{
    const QString t = declared.toUpper();
    if (t.contains(QLatin1String("INT")))
        return false;
    return t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT"));
}

} // namespace

QByteArray native(const QString &path) { return QFile::encodeName(path); }

void syncFolderOf(const QString &path)
{
    Fd dir(::open(native(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

QString shown(const QString &path)
{
    if (!QDir::isRelativePath(path))
        return QDir::toNativeSeparators(QDir::cleanPath(path));
    // The folder as the system names it, read the only way its name can be
    // read when it is not valid UTF-8.
    QByteArray cwd(PATH_MAX + 1, '\0');
    const QString folder = ::getcwd(cwd.data(), size_t(cwd.size())) ? QFile::decodeName(cwd.constData()) : QString();
    return QDir::toNativeSeparators(QDir::cleanPath(folder + u'/' + path));
}

bool lengthAsDeclared(const QByteArray &nativePath)
{
    Fd fd(::open(nativePath.constData(), O_RDONLY | O_CLOEXEC));
    Header h;
    return fd.fd >= 0 && readHeader(fd.fd, h) && lengthFits(h, sizeOf(fd.fd));
}

Arrival::Found Arrival::look(const QString &path)
{
    m_path = path;
    m_copy.clear();
    m_refusal.clear();
    const QByteArray file = native(path);
    const QByteArray journal = native(journalOf(path));

    Fd db(::open(file.constData(), O_RDONLY | O_CLOEXEC));
    if (db.fd < 0)
        return Found::Sound;   // SQLite says why
    // A copy of the program that holds the file exclusively is writing it:
    // the file and its journal are its business, and SQLite waits for it.
    if (!lockShared(db.fd))
        return Found::Sound;
    Header h;
    const bool headerRead = readHeader(db.fd, h);

    Fd j(::open(journal.constData(), O_RDONLY | O_CLOEXEC));
    JournalFacts facts;
    unsigned char first = 0;
    const bool hot = j.fd >= 0 && sizeOf(j.fd) > 0 && readAt(j.fd, &first, 1, 0) && first != 0
                     && sizeOf(db.fd) > 0 && !reservedByOther(db.fd);
    if (!hot) {
        if (!headerRead)
            return Found::Sound;   // damage SQLite reports itself
        // A file in WAL mode has its latest pages in the -wal file.
        struct stat wal {};
        if (h.wal && ::stat(native(path + QStringLiteral("-wal")).constData(), &wal) == 0 && wal.st_size > 0)
            return Found::Sound;
        return lengthFits(h, sizeOf(db.fd)) ? Found::Sound : Found::Short;
    }

    const QString shownPath = shown(path);
    const QString shownJournal = shown(journalOf(path));
    // The first page as it was before the change holds the change counter
    // the file had then; the file has that one, or the next if the change
    // had reached it. Any other: the journal belongs to another version of
    // the file, such as a copy restored over it.
    // A header SQLite cannot read either still has the journal played back
    // into it first: it is kept aside all the same.
    if (headerRead && readJournal(j.fd, facts)
        && ((facts.pageSize != 0 && facts.pageSize != h.pageSize)
            || (facts.hasFirstPage && h.changeCounter != facts.firstPageCounter
                && h.changeCounter != facts.firstPageCounter + 1))) {
        m_refusal = QStringLiteral("Ao lado do arquivo %1 está o diário %2, deixado por uma alteração que foi "
                                   "interrompida; mas esse diário é de outra versão do arquivo (por exemplo, de "
                                   "antes de uma cópia de segurança ser restaurada), e aplicá-lo estragaria os "
                                   "lançamentos. Se o arquivo DADOS.mdb foi restaurado de uma cópia, mova o diário "
                                   "%3 para outra pasta e abra o programa novamente. %4")
                        .arg(shownPath, shownJournal, QFileInfo(journalOf(path)).fileName(), untouched());
        return Found::Foreign;
    }

    struct stat js {};
    if (::fstat(j.fd, &js) == 0)
        m_journalMode = js.st_mode & 07777;
    struct stat ds {};
    const unsigned fileMode = ::fstat(db.fd, &ds) == 0 ? (ds.st_mode & 07777) : 0644;

    // Named for a person, beside the file, never over an earlier copy.
    const QFileInfo info(path);
    const QString stem = info.completeBaseName() + QStringLiteral("-antes-da-recuperacao");
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    int err = 0;
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
        const QString copy = QDir(info.path()).filePath(name);
        if (exists(native(copy)) || exists(native(journalOf(copy))))
            continue;
        err = copyToNew(db.fd, native(copy), fileMode);
        if (err == EEXIST)
            continue;
        if (!err) {
            err = copyToNew(j.fd, native(journalOf(copy)), m_journalMode);
            if (err)
                ::unlink(native(copy).constData());
            if (err == EEXIST)
                continue;
        }
        if (!err) {
            syncFolderOf(path);
            m_copy = copy;
            return Found::Hot;
        }
        break;
    }
    m_refusal = QStringLiteral("Ao lado do arquivo %1 está o diário %2, deixado por uma alteração que foi "
                               "interrompida. Antes de desfazê-la, o programa guarda uma cópia dos dois, mas não "
                               "conseguiu: %3. Libere espaço ou peça permissão de gravação na pasta e abra o "
                               "programa novamente. %4")
                    .arg(shownPath, shownJournal, systemReason(err ? err : EEXIST), untouched());
    return Found::Failed;
}

QString Arrival::undoneNotice() const
{
    return QStringLiteral("Uma alteração no arquivo %1 tinha sido interrompida (por exemplo, o programa foi "
                          "fechado à força ou o computador desligou no meio da gravação) e foi desfeita: o arquivo "
                          "voltou a ser como era antes dela. Uma cópia do arquivo e do diário como estavam foi guardada em %2.")
        .arg(shown(m_path), shown(m_copy));
}

QString Arrival::restore()
{
    const QByteArray file = native(m_path), journal = native(journalOf(m_path));
    const QByteArray copy = native(m_copy), copyJournal = native(journalOf(m_copy));
    struct stat st {};
    const unsigned fileMode = ::stat(file.constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    const bool back = copyOver(copy, file, fileMode) && copyOver(copyJournal, journal, m_journalMode)
                      && sameContents(copy, file) && sameContents(copyJournal, journal);
    syncFolderOf(m_path);
    if (!back)
        return QStringLiteral("Havia ao lado dele um diário de uma alteração interrompida; o programa tentou "
                              "desfazê-la, e não conseguiu devolver o arquivo e o diário como estavam: as cópias "
                              "exatas de antes estão em %1 e %2. Restaure-as com esses nomes, ou restaure uma cópia "
                              "de segurança.")
            .arg(shown(m_copy), shown(journalOf(m_copy)));
    ::unlink(copy.constData());
    ::unlink(copyJournal.constData());
    syncFolderOf(m_path);
    return QStringLiteral("Havia ao lado dele um diário de uma alteração interrompida; o programa tentou "
                          "desfazê-la, mas o resultado não era um arquivo de lançamentos que se possa usar, e o "
                          "arquivo e o diário foram devolvidos exatamente como estavam.");
}

Status checkTableShape(const QSqlDatabase &db, const QString &path)
{
    const QString file = shown(path);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // A trigger on a_pagar, or elsewhere naming it, would change or delete
    // entries behind every write, and the grid would show what is not stored.
    QStringList triggers;
    if (q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'trigger' AND "
                              "(lower(tbl_name) = 'a_pagar' OR instr(lower(sql), 'a_pagar') > 0) ORDER BY name")))
        while (q.next())
            triggers.append(u'"' + q.value(0).toString() + u'"');
    q.finish();
    if (!triggers.isEmpty())
        return Status::refused(QStringLiteral("O arquivo %1 tem %2 %3, que %4 sobre a tabela a_pagar por conta "
                                              "própria e %5 mudar ou apagar lançamentos sem aviso quando o "
                                              "programa grava. O programa não usa um arquivo assim. Use um arquivo "
                                              "DADOS.mdb sem gatilhos. %6")
                                   .arg(file, byCount(triggers.size(), "o gatilho (trigger)", "os gatilhos (triggers)"),
                                        triggers.join(QStringLiteral(", ")), byCount(triggers.size(), "age", "agem"),
                                        byCount(triggers.size(), "poderia", "poderiam"), untouched()));

    // Every column but ID holds text exactly as typed; a column of another
    // affinity would store "007" as 7 and "1.50" as 1.5.
    QStringList notText;
    bool idAlias = true;
    if (q.exec(QStringLiteral("PRAGMA table_info(\"a_pagar\")"))) {
        while (q.next()) {
            const QString name = q.value(1).toString();
            const QString type = q.value(2).toString();
            const std::optional<Column> column = columnByName(name);
            if (column && *column != Column::ID && !hasTextAffinity(type))
                notText.append(QStringLiteral("%1 (%2)").arg(name, type.isEmpty() ? QStringLiteral("sem tipo") : type));
        }
    }
    q.finish();
    if (!notText.isEmpty())
        return Status::refused(QStringLiteral("No arquivo %1, %2 da tabela a_pagar não %3 de texto (TEXT), e o que "
                                              "fosse digitado nela%4 poderia ser gravado de outro jeito (\"007\" "
                                              "como 7, \"1.50\" como 1.5). Use um arquivo DADOS.mdb com a tabela "
                                              "correta. %5")
                                   .arg(file,
                                        byCount(notText.size(), "a coluna ", "as colunas ")
                                            + notText.join(QStringLiteral(", ")),
                                        byCount(notText.size(), "é", "são"), byCount(notText.size(), "", "s"),
                                        untouched()));

    // An INTEGER PRIMARY KEY declared DESC, or in a WITHOUT ROWID table, is
    // an ordinary column with an index of its own: SQLite does not number it.
    if (q.exec(QStringLiteral("SELECT count(*) FROM pragma_index_list('a_pagar') WHERE origin = 'pk'")) && q.next())
        idAlias = q.value(0).toLongLong() == 0;
    q.finish();
    if (!idAlias)
        return Status::refused(QStringLiteral("No arquivo %1, a coluna ID da tabela a_pagar não é numerada pelo "
                                              "próprio arquivo (INTEGER PRIMARY KEY, em ordem crescente, numa "
                                              "tabela comum), e os lançamentos novos ficariam sem ID. Use um "
                                              "arquivo DADOS.mdb com a tabela correta. %2")
                                   .arg(file, untouched()));
    return Status::success();
}

bool integrityOk(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    return q.exec(QStringLiteral("PRAGMA integrity_check(1)")) && q.next()
           && q.value(0).toString() == QLatin1String("ok");
}

QString untouched() { return QStringLiteral("O arquivo não foi alterado."); }

} // namespace ledger::file_checks
