/*
 * Looks at a ledger file's bytes by path and, once SQLite has it open, through SQLite's own
 * descriptor. The helpers in bytes decode the header, compare it with the length and work on the
 * same lock bytes as SQLite. classify() suits a file not yet open, while lengthAsDeclared() needs
 * the open database. The path helpers keep names in the system's encoding for calls and make
 * readable absolute text for messages.
 */
#include "ledger/file_checks.h"

#include "ledger/db/connection.h"
#include "ledger/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <climits>
#include <cstring>

namespace ledger::file_checks {

namespace bytes {

bool parseHeader(const unsigned char *b, Header &h)
{
    if (std::memcmp(b, "SQLite format 3\0", 16) != 0)
        return false;
    h.pageSize = (b[16] << 8) | b[17];
    // Two bytes cannot hold 65536, so the format stores that size as 1.
    if (h.pageSize == 1)
        h.pageSize = 65536;
    if (h.pageSize < 512 || (h.pageSize & (h.pageSize - 1)) != 0)
        return false;
    h.changeCounter = be32(b + 24);
    // The page count is valid only where the writer kept it (3.7.0 and later).
    const quint32 count = be32(b + 28);
    // A writer that does not keep the count leaves the number at offset 92 behind the change
    // counter. The count is then stale, and the 0 stored here makes lengthFits() ask only for
    // whole pages.
    h.pageCount = (count != 0 && be32(b + 92) == h.changeCounter) ? qint64(count) : 0;
    h.wal = b[18] == 2 || b[19] == 2;
    return true;
}

bool readHeader(int fd, Header &h)
{
    unsigned char b[100];
    return readAt(fd, b, sizeof b, 0) && parseHeader(b, h);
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
    // With 4096-byte pages the lock-byte page is number 262145 and starts at 1073741824, so a
    // header declaring 262145 pages also fits a file of exactly 1073741824 bytes.
    return size == lastPageStart && lastPageStart <= LockBytePage && LockBytePage < declared;
}

qint64 sizeOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? qint64(st.st_size) : -1;
}

Locked waitForLock(int fd, int cmd, short type, off_t start, off_t len)
{
    for (int waited = 0; waited < db::BusyWaitMs; waited += 20) {
        struct flock l {};
        l.l_type = type;
        l.l_whence = SEEK_SET;
        l.l_start = start;
        l.l_len = len;
        if (::fcntl(fd, cmd, &l) == 0)
            return Locked::Yes;
        // These three mean held by another or interrupted, so the lock is tried again; any other
        // error ends the wait at once.
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return Locked::Failed;
        QThread::msleep(20);
    }
    return Locked::Busy;
}

// F_GETLK tells only of locks that other processes hold, so this process's own reserved lock is
// not seen. A failed query counts as no.
bool reservedByOther(int fd)
{
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = ReservedByte;
    l.l_len = 1;
    return ::fcntl(fd, F_GETLK, &l) == 0 && l.l_type != F_UNLCK;
}

bool lockShared(int fd) { return waitForLock(fd, F_SETLK, F_RDLCK, SharedFirst, SharedSize) == Locked::Yes; }

sqlite3_file *mainFile(sqlite3 *db)
{
    sqlite3_file *f = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods)
        return nullptr;
    return f;
}

// Any error but ENOENT counts as there, so a name that could not be looked at is not taken as
// free.
bool exists(const QByteArray &path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 || errno != ENOENT;
}

} // namespace bytes

using namespace bytes;

QByteArray native(const QString &path) { return QFile::encodeName(path); }

void syncFolderOf(const QString &path)
{
    Fd dir(::open(native(QFileInfo(path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

FileKind classify(const QString &path)
{
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0) {
        const int err = errno;
        if (err == ELOOP)
            return FileKind::LinkLoop;
        if (err != ENOENT && err != ENOTDIR)
            return FileKind::Unreadable;
        struct stat link {};
        return ::lstat(native(path).constData(), &link) == 0 && S_ISLNK(link.st_mode) ? FileKind::DanglingLink
                                                                                     : FileKind::Missing;
    }
    // Checked before the open, which could block on a pipe with no writer.
    if (!S_ISREG(st.st_mode))
        return FileKind::Other;
    if (st.st_size == 0)
        return FileKind::Empty;

    // Closing this descriptor drops the process's POSIX locks on the file, so this must not run
    // while SQLite holds locks on it.
    Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0)
        return FileKind::Unreadable;
    char head[32] = {};
    const ssize_t n = ::read(fd.fd, head, sizeof head);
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

QString linkTarget(const QString &path)
{
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(native(path).constData(), target.data(), size_t(target.size()));
    if (n <= 0)
        return {};
    target.truncate(n);
    const QString text = QFile::decodeName(target);
    // A relative target counts from the link's own folder: a link in /a/b to ../c.mdb reads as
    // /a/c.mdb.
    return shown(QDir::isRelativePath(text) ? QFileInfo(path).path() + u'/' + text : text);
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

// The checks stop at the first failure: without an open file, a full 100-byte read or a valid
// header, the answer is false.
bool lengthAsDeclared(sqlite3 *db)
{
    sqlite3_file *f = mainFile(db);
    unsigned char b[100];
    sqlite3_int64 size = 0;
    Header h;
    return f && f->pMethods->xRead(f, b, sizeof b, 0) == SQLITE_OK && parseHeader(b, h)
           && f->pMethods->xFileSize(f, &size) == SQLITE_OK && lengthFits(h, size);
}

} // namespace ledger::file_checks
