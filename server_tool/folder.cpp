/*
 * Changes names in a folder by single POSIX steps, the int functions giving 0 or the errno.
 * replaceKeeping chains them: keepAs gives the old file its second name, putInPlace renames the
 * new file over the first, and unkeep takes the second name back if that rename fails. The moved
 * flag tells unkeep which way keepAs went. Interruptions shares one process-wide flag with its
 * signal handler, so two objects must not overlap.
 */
#include "server_tool/folder.h"

#include "ledger/file_checks.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace server_tool::folder {

using ledger::file_checks::native;

namespace {

volatile sig_atomic_t g_asked = 0;

void ask(int) { g_asked = 1; }

// A disk that keeps no hard links says so with one of these.
bool noLinksHere(int err)
{
    return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EXDEV || err == EMLINK || err == ENOSYS;
}

} // namespace

QString sentName() { return QStringLiteral("DADOS-antes-do-servidor.mdb"); }
QString broughtName() { return QStringLiteral("DADOS-atalho-servidor.mdb"); }

bool taken(const QString &path)
{
    struct stat st {};
    // lstat does not follow a link, so a dangling one counts. An error other than ENOENT also
    // answers true, since the name cannot be shown to be free.
    return ::lstat(native(path).constData(), &st) == 0 || errno != ENOENT;
}

unsigned modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(native(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0644u;
}

int keepAs(const QString &from, const QString &to, bool *moved)
{
    *moved = false;
    const QByteArray a = native(from), b = native(to);
    if (::link(a.constData(), b.constData()) == 0) {
        ledger::file_checks::syncFolderOf(to);
        return 0;
    }
    // EEXIST is not among these, so a name already in use goes back to the caller.
    if (!noLinksHere(errno))
        return errno;
    // renameat2's RENAME_NOREPLACE: the name stays free for nobody else.
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) != 0)
        return errno;
    *moved = true;
    ledger::file_checks::syncFolderOf(to);
    return 0;
}

int unkeep(const QString &from, const QString &to, bool moved)
{
    const QByteArray a = native(from), b = native(to);
    // After a rename the file exists only under to, so an unlink would destroy it; after a hard
    // link, from still holds it.
    const int rc = moved ? ::renameat2(AT_FDCWD, b.constData(), AT_FDCWD, a.constData(), RENAME_NOREPLACE)
                         : ::unlink(b.constData());
    if (rc != 0)
        return errno;
    ledger::file_checks::syncFolderOf(to);
    return 0;
}

int makeTemporary(const QString &folder, const QString &prefix, unsigned mode, QString *made)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = prefix + u'-';
        // sizeof counts the closing NUL: 63 - 1 = 62, so the index runs from 0 to 61.
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
        const QString path = QDir(folder).filePath(name + QStringLiteral(".tmp"));
        // O_EXCL makes a name in use fail with EEXIST, and another is tried. The mode is set by
        // fchmod because open would cut it by the umask: with 022, 0664 would become 0644.
        const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The users of the shared folder keep the access they had.
            const int err = ::fchmod(fd, mode_t(mode)) == 0 ? 0 : errno;
            ::close(fd);
            if (err) {
                ::unlink(native(path).constData());
                return err;
            }
            *made = path;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

void removeWithJournal(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

int putInPlace(const QString &from, const QString &to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        return errno;
    ledger::file_checks::syncFolderOf(to);
    return 0;
}

int replaceKeeping(const QString &path, const QString &kept, const QString &replacement, bool *keeping)
{
    bool moved = false;
    int e = keepAs(path, kept, &moved);
    *keeping = e != 0;
    if (e)
        return e;
    e = putInPlace(replacement, path);
    if (e)
        (void)unkeep(path, kept, moved);
    return e;
}

void waitOut(const QElapsedTimer &since, int ms)
{
    // A signal ends poll early, so the time left is worked out again: of 6000 ms with 2000 gone,
    // 4000 remain.
    for (qint64 left = ms - since.elapsed(); left > 0; left = ms - since.elapsed())
        ::poll(nullptr, 0, int(left));
}

Interruptions::Interruptions()
{
    g_asked = 0;
    // With no SA_RESTART in the zeroed flags, a signal can end a blocking system call with EINTR.
    struct sigaction handler {};
    handler.sa_handler = &ask;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &handler, nullptr);
}

Interruptions::~Interruptions()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        std::signal(sig, SIG_DFL);
}

bool Interruptions::asked() { return g_asked != 0; }

} // namespace server_tool::folder
