#include "ledger/file_checks.h"

#include "ledger/db/connection.h"
#include "ledger/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <utility>

// A journal left beside the file by an interrupted change: read as SQLite
// would play it, copied aside before it is, and put back when what it makes
// of the file is not sound.
namespace ledger::file_checks {

using namespace bytes;

namespace {

// What SQLite would play back of a journal, read the way it plays it:
// segment after segment (a large change syncs its journal more than once,
// each time behind a header of its own), up to the first record at which it
// would stop.
struct JournalFacts {
    qint64 pageSize = 0;       // 0: SQLite plays nothing of it
    qint64 originalPages = 0;  // the file's length in pages before the change
    bool changesFile = false;  // a page would be written back, or the length changed
    QByteArray firstPage;      // page 1 as it was, when the journal gives it back
};

constexpr unsigned char JournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

// False: not a rollback journal SQLite would play.
bool readJournal(int fd, qint64 fileSize, JournalFacts &j)
{
    unsigned char h[28];
    if (!readAt(fd, h, sizeof h, 0) || std::memcmp(h, JournalMagic, 8) != 0)
        return false;
    const qint64 size = sizeOf(fd);
    const qint64 sector = be32(h + 20);
    j.pageSize = be32(h + 24);
    if (sector < 32 || sector > 65536 || (sector & (sector - 1)) != 0 || j.pageSize < 512 || j.pageSize > 65536
        || (j.pageSize & (j.pageSize - 1)) != 0) {
        j.pageSize = 0;
        return true;
    }
    const qint64 recordSize = j.pageSize + 8;
    j.originalPages = be32(h + 16);
    // The file is first cut (or grown) back to the length it had.
    j.changesFile = j.originalPages * j.pageSize != fileSize;
    const qint64 lockPage = LockBytePage / j.pageSize + 1;
    QByteArray page(j.pageSize, Qt::Uninitialized);
    for (qint64 header = 0; header + sector <= size;) {
        if (!readAt(fd, h, sizeof h, header) || std::memcmp(h, JournalMagic, 8) != 0)
            return true;
        quint32 records = be32(h + 8);
        const quint32 nonce = be32(h + 12);
        if (records == 0xffffffffu)
            records = quint32(qMax<qint64>(0, (size - sector) / recordSize));
        qint64 at = header + sector;
        for (quint32 i = 0; i < records; ++i, at += recordSize) {
            unsigned char number[4], sum[4];
            if (!readAt(fd, number, 4, at) || !readAt(fd, page.data(), size_t(j.pageSize), at + 4)
                || !readAt(fd, sum, 4, at + 4 + j.pageSize))
                return true;   // cut short: SQLite stops there
            const qint64 pgno = be32(number);
            if (pgno == 0 || pgno == lockPage)
                return true;
            if (pgno > j.originalPages)
                continue;
            // SQLite's checksum: the nonce plus every 200th byte from the end.
            quint32 expected = nonce;
            for (qint64 k = j.pageSize - 200; k > 0; k -= 200)
                expected += uchar(page[k]);
            if (expected != be32(sum))
                return true;
            j.changesFile = true;
            if (pgno == 1)
                j.firstPage = page;
        }
        // The next segment's header starts at the next sector boundary.
        header = (at + sector - 1) / sector * sector;
    }
    return true;
}

using Progress = std::function<void(qint64 done, qint64 total)>;

bool copyContents(int from, int to, const Progress &progress = {})
{
    char buffer[1 << 16];
    const qint64 total = sizeOf(from);
    off_t at = 0;
    for (;;) {
        if (progress)
            progress(at, total);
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

// Where a copy is written before it gets its name. Only ever made by a
// recovery, under its lock: one found by a start that holds that lock was
// left by a recovery that was stopped.
QByteArray tempName(const QByteArray &path) { return path + '.' + QByteArray::number(qint64(::getpid())) + ".tmp"; }

// Gives temp the name path, never over a file of that name.
int renameNew(const QByteArray &temp, const QByteArray &path)
{
    if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without it: a second name, then the first goes.
    if (::link(temp.constData(), path.constData()) == 0)
        return ::unlink(temp.constData()), 0;
    if (errno == EEXIST || exists(path))
        return EEXIST;
    return ::rename(temp.constData(), path.constData()) == 0 ? 0 : errno;
}

// Writes from's contents under a temporary name beside path, whole and on
// disk; 0 or the errno. The temporary file is removed on failure.
int copyToTemp(int from, const QByteArray &temp, unsigned mode, const Progress &progress = {})
{
    Fd to(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (to.fd < 0)
        return errno;
    if (!copyContents(from, to.fd, progress)) {
        const int err = errno ? errno : EIO;
        ::unlink(temp.constData());
        return err;
    }
    return 0;
}

// A lock of this program's own on the ledger, beside SQLite's lock bytes
// (inside the page SQLite never uses), held by whoever looks at a leftover
// journal and through the whole recovery that follows: a second start waits
// for it instead of taking a recovery under way for one that was stopped.
// An open-file lock, which neither SQLite's locks nor their release touch.
constexpr off_t RecoveryByte = LockBytePage + 1024;

bool lockRecovery(int fd)
{
    // Shared where the descriptor is read-only: another start still waits.
    const bool writable = (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR;
    // Where there are no such locks, SQLite's own still keep writers out.
    return waitForLock(fd, F_OFD_SETLK, writable ? F_WRLCK : F_RDLCK, RecoveryByte, 1) != Locked::Busy;
}

QString journalOf(const QString &path) { return path + QStringLiteral("-journal"); }

QString copyName(const QString &path, int n)
{
    const QFileInfo info(path);
    const QString stem = info.completeBaseName() + QStringLiteral("-antes-da-recuperacao");
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString name = n == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
    return QDir(info.path()).filePath(name);
}

constexpr int MostCopies = 1000;

// What a stopped recovery left under temporary names: its copies, and the
// journal it was putting back.
void removeStoppedTemps(const QString &path)
{
    const QFileInfo info(path);
    const QByteArray folder = native(info.path());
    const QByteArray stem = native(info.completeBaseName() + QStringLiteral("-antes-da-recuperacao"));
    const QByteArray journal = native(info.fileName() + QStringLiteral("-journal."));
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if ((name.startsWith(stem) || name.startsWith(journal)) && name.endsWith(".tmp"))
            ::unlink((folder + '/' + name).constData());
    }
    ::closedir(dir);
}

} // namespace

Arrival::~Arrival() { release(); }

void Arrival::release()
{
    if (m_hold >= 0)
        ::close(m_hold);
    m_hold = -1;
}

Arrival::Found Arrival::look(const QString &path)
{
    release();
    m_path = path;
    m_copy.clear();
    m_refusal = {};
    const QByteArray file = native(path);
    const QByteArray journal = native(journalOf(path));

    // Read-write where it can be, for the lock a second start waits for.
    int fd = ::open(file.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    Fd db(fd);
    if (db.fd < 0)
        return Found::Sound;   // SQLite says why
    if (!lockRecovery(db.fd)) {
        m_refusal = Refusal::of(Refusal::Kind::RecoveringElsewhere, shown(path), Refusal::Act::Open,
                                Refusal::Left::Untouched);
        return Found::Failed;
    }
    // A copy of the program that holds the file exclusively is writing it:
    // the file and its journal are its business, and SQLite waits for it.
    if (!lockShared(db.fd))
        return Found::Sound;
    removeStoppedTemps(path);
    Header h;
    const bool headerRead = readHeader(db.fd, h);

    Fd j(::open(journal.constData(), O_RDONLY | O_CLOEXEC));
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
        if (resume(db.fd)) {
            m_hold = std::exchange(db.fd, -1);
            return Found::Hot;
        }
        return lengthFits(h, sizeOf(db.fd)) ? Found::Sound : Found::Short;
    }

    const QString shownPath = shown(path);
    const QString shownJournal = shown(journalOf(path));
    const QString journalName = QFileInfo(journalOf(path)).fileName();
    // The first page as it was before the change holds the change counter
    // the file had then; the file has that one, or the next if the change
    // had reached it. Any other: the journal belongs to another version of
    // the file, such as a copy restored over it.
    // A header SQLite cannot read either still has the journal played back
    // into it first: it is kept aside all the same.
    JournalFacts facts;
    if (headerRead && readJournal(j.fd, sizeOf(db.fd), facts)) {
        const quint32 counter = facts.firstPage.isEmpty() ? 0 : be32(reinterpret_cast<const uchar *>(facts.firstPage.constData()) + 24);
        const bool otherVersion = (facts.pageSize != 0 && facts.pageSize != h.pageSize)
                                  || (!facts.firstPage.isEmpty() && h.changeCounter != counter
                                      && h.changeCounter != counter + 1);
        // Without the first page nothing ties the journal to this version
        // of the file, and played into another it would mix the two.
        const bool unproven = facts.pageSize != 0 && facts.firstPage.isEmpty() && facts.changesFile;
        if (otherVersion || unproven) {
            m_refusal = Refusal::of(otherVersion ? Refusal::Kind::ForeignJournal : Refusal::Kind::UnprovenJournal,
                                    shownPath, Refusal::Act::Open, Refusal::Left::Untouched)
                            .withNames({shownJournal, journalName});
            return Found::Foreign;
        }
    }

    struct stat js {};
    if (::fstat(j.fd, &js) == 0)
        m_journalMode = js.st_mode & 07777;
    struct stat ds {};
    const unsigned fileMode = ::fstat(db.fd, &ds) == 0 ? (ds.st_mode & 07777) : 0644;
    const Found found = copyAside(db.fd, j.fd, fileMode);
    if (found == Found::Hot)
        m_hold = std::exchange(db.fd, -1);
    return found;
}

// Named for a person, beside the file, never over an earlier copy; made
// under temporary names and renamed once whole, the journal first, so that
// a name in the folder always holds a whole copy. The copies of this very
// journal made by a recovery that was stopped are the file as it was: they
// serve again.
Arrival::Found Arrival::copyAside(int db, int journal, unsigned fileMode)
{
    const QByteArray current = native(journalOf(m_path));
    const qint64 total = sizeOf(db) + sizeOf(journal);
    const Progress fileDone = [&](qint64 done, qint64) {
        if (m_progress)
            m_progress(done, total);
    };
    const qint64 fileSize = sizeOf(db);
    const Progress journalDone = [&](qint64 done, qint64) {
        if (m_progress)
            m_progress(fileSize + done, total);
    };
    int err = 0;
    for (int n = 1; n < MostCopies; ++n) {
        const QString copy = copyName(m_path, n);
        const QByteArray c = native(copy), cj = native(journalOf(copy));
        const bool hasCopy = exists(c), hasJournal = exists(cj);
        if (hasJournal && sameContents(cj, current)) {
            if (hasCopy) {
                m_copy = copy;
                return Found::Hot;
            }
            ::unlink(cj.constData());   // stopped between the two names
        } else if (hasCopy || hasJournal) {
            continue;
        }
        const QByteArray tc = tempName(c), tcj = tempName(cj);
        err = copyToTemp(db, tc, fileMode, fileDone);
        if (!err)
            err = copyToTemp(journal, tcj, m_journalMode, journalDone);
        if (!err)
            err = renameNew(tcj, cj);
        if (!err && (err = renameNew(tc, c)) != 0)
            ::unlink(cj.constData());
        ::unlink(tc.constData());
        ::unlink(tcj.constData());
        if (err == EEXIST)
            continue;
        if (!err) {
            syncFolderOf(m_path);
            m_copy = copy;
            return Found::Hot;
        }
        break;
    }
    m_refusal = Refusal::system(Refusal::Kind::CopyAsideFailed, err ? err : EEXIST, shown(m_path));
    m_refusal.act = Refusal::Act::Open;
    m_refusal.left = Refusal::Left::Untouched;
    m_refusal.names = {shown(journalOf(m_path))};
    return Found::Failed;
}

// A recovery stopped once SQLite had played its journal back: the journal
// is gone, the copies are there, and the file is what that journal made of
// the copy, as long as nothing was written to it since (every change writes
// the first page). It goes on from that copy.
bool Arrival::resume(int db)
{
    for (int n = 1; n < MostCopies; ++n) {
        const QString copy = copyName(m_path, n);
        Fd c(::open(native(copy).constData(), O_RDONLY | O_CLOEXEC));
        Fd cj(::open(native(journalOf(copy)).constData(), O_RDONLY | O_CLOEXEC));
        if (c.fd < 0 && cj.fd < 0 && !exists(native(copy)) && !exists(native(journalOf(copy))))
            return false;
        JournalFacts facts;
        if (c.fd < 0 || cj.fd < 0 || !readJournal(cj.fd, sizeOf(c.fd), facts) || facts.firstPage.isEmpty()
            || facts.originalPages * facts.pageSize != sizeOf(db))
            continue;
        QByteArray page(facts.pageSize, Qt::Uninitialized);
        if (!readAt(db, page.data(), size_t(page.size()), 0) || page != facts.firstPage)
            continue;
        struct stat js {};
        if (::fstat(cj.fd, &js) == 0)
            m_journalMode = js.st_mode & 07777;
        m_copy = copy;
        return true;
    }
    return false;
}

void Arrival::dropCopies(const QString &copy)
{
    ::unlink(native(copy).constData());
    ::unlink(native(journalOf(copy)).constData());
    syncFolderOf(m_path);
}

QString Arrival::undone()
{
    dropCopies(m_copy);
    const QString left = exists(native(m_copy)) || exists(native(journalOf(m_copy))) ? shown(m_copy) : QString();
    m_copy.clear();
    return left;
}

void Arrival::forget()
{
    dropCopies(m_copy);
    m_copy.clear();
}

Refusal::Left Arrival::restore(sqlite3 *db, QStringList &kept)
{
    const QString copy = std::exchange(m_copy, QString());
    if (!putBack(db, copy)) {
        kept = {shown(copy), shown(journalOf(copy))};
        return Refusal::Left::CopiesKept;
    }
    dropCopies(copy);
    return Refusal::Left::Restored;
}

// The journal first, whole under a temporary name: stopped after it, the
// file played back again comes out as it did now. Then the file's bytes, in
// place through SQLite's own descriptor, under the exclusive lock with which
// SQLite itself writes, so that the other copies of the program (whose open
// descriptors must go on reaching this file) never see it half put back.
bool Arrival::putBack(sqlite3 *db, const QString &copyPath)
{
    sqlite3_file *f = mainFile(db);
    if (!f)
        return false;
    const sqlite3_io_methods *io = f->pMethods;
    bool locked = io->xLock(f, SQLITE_LOCK_SHARED) == SQLITE_OK && io->xLock(f, SQLITE_LOCK_RESERVED) == SQLITE_OK;
    for (int waited = 0; locked; waited += 20) {
        const int rc = io->xLock(f, SQLITE_LOCK_EXCLUSIVE);
        if (rc == SQLITE_OK)
            break;
        if (rc != SQLITE_BUSY || waited >= db::BusyWaitMs)
            locked = false;
        else
            sqlite3_sleep(20);
    }
    if (!locked)
        return false;

    const QByteArray journal = native(journalOf(m_path)), copyJournal = native(journalOf(copyPath));
    const QByteArray temp = tempName(journal);
    Fd from(::open(copyJournal.constData(), O_RDONLY | O_CLOEXEC));
    if (from.fd < 0 || copyToTemp(from.fd, temp, m_journalMode) != 0)
        return false;
    if (::rename(temp.constData(), journal.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    syncFolderOf(m_path);

    Fd copy(::open(native(copyPath).constData(), O_RDONLY | O_CLOEXEC));
    const qint64 size = copy.fd < 0 ? -1 : sizeOf(copy.fd);
    if (size < 0)
        return false;
    char buffer[1 << 16], back[1 << 16];
    for (off_t at = 0; at < size;) {
        if (m_progress)
            m_progress(at, size);
        const ssize_t n = ::pread(copy.fd, buffer, sizeof buffer, at);
        if (n <= 0 || io->xWrite(f, buffer, int(n), at) != SQLITE_OK)
            return false;
        at += n;
    }
    sqlite3_int64 now = -1;
    if (io->xTruncate(f, size) != SQLITE_OK || io->xSync(f, SQLITE_SYNC_FULL) != SQLITE_OK
        || io->xFileSize(f, &now) != SQLITE_OK || now != size)
        return false;
    for (off_t at = 0; at < size;) {
        const ssize_t n = ::pread(copy.fd, buffer, sizeof buffer, at);
        if (n <= 0 || io->xRead(f, back, int(n), at) != SQLITE_OK || std::memcmp(buffer, back, size_t(n)) != 0)
            return false;
        at += n;
    }
    return sameContents(copyJournal, journal);
}

} // namespace ledger::file_checks
