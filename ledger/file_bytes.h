#pragma once

// The ledger file's bytes as SQLite's file format lays them out, shared by
// the file checks (file_checks.cpp) and the recovery of a leftover journal
// (journal.cpp).

#include <QByteArray>
#include <QtGlobal>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ledger::file_checks::bytes {

// SQLite's lock bytes, fixed by its file format: a writer holds the reserved
// byte while its journal is live; readers share the range after it.
constexpr off_t ReservedByte = 0x40000001;
constexpr off_t SharedFirst = 0x40000002;
constexpr off_t SharedSize = 510;
// The page holding this offset is never used, and may be absent when last.
constexpr qint64 LockBytePage = 0x40000000;

inline quint32 be32(const unsigned char *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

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

inline bool readAt(int fd, void *buffer, size_t size, off_t offset)
{
    return ::pread(fd, buffer, size, offset) == ssize_t(size);
}

struct Header {
    qint64 pageSize = 0;
    qint64 pageCount = 0;   // 0: not kept by the writer
    quint32 changeCounter = 0;
    bool wal = false;
};

// The first 100 bytes as a header; false when they are none of SQLite's.
bool parseHeader(const unsigned char *b, Header &h);
bool readHeader(int fd, Header &h);
// Whether size is the length the header declares.
bool lengthFits(const Header &h, qint64 size);
qint64 sizeOf(int fd);

enum class Locked { Yes, Busy, Failed };

// A lock (cmd: the process's F_SETLK or the open file's F_OFD_SETLK) on
// len bytes from start. Waits a few seconds, as the program does for a
// busy file.
Locked waitForLock(int fd, int cmd, short type, off_t start, off_t len);

// A read lock on SQLite's shared range, as a reader holds it: no other copy
// can then write to the file or play its journal back.
bool lockShared(int fd);
// Whether another copy holds the reserved byte: a writer whose journal is live.
bool reservedByOther(int fd);

// SQLite's own descriptor of the file open on db.
sqlite3_file *mainFile(sqlite3 *db);
// Whether anything is there under the name, a dangling link too.
bool exists(const QByteArray &path);

} // namespace ledger::file_checks::bytes
