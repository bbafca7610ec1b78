#include "main_window/recovery.h"

#include "ledger/file_checks.h"
#include "ledger/reasons.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recovery {

namespace {

// Far more than a row typed by hand; a larger file is not read at all.
constexpr qint64 MaxBytes = 64 * 1024 * 1024;
// Names tried before giving up, for when they keep being taken.
constexpr int MaxNames = 1000;

const QString NewEntryWindow = QStringLiteral("NOVO");
const QString EditEntryWindow = QStringLiteral("ALTERAR");

// The names are made from the ledger's by the names as given: a relative
// folder stays relative, as its own name may not be valid UTF-8.
QString stem(const QString &ledgerPath)
{
    return QFileInfo(ledgerPath).completeBaseName() + QStringLiteral("-linha-nao-gravada");
}

QString keptPath(const QString &ledgerPath, int n)
{
    const QString suffix = n == 1 ? QString() : QStringLiteral("-%1").arg(n);
    return QFileInfo(ledgerPath).dir().filePath(stem(ledgerPath) + suffix + QStringLiteral(".json"));
}

// This process's own, beside the first kept name; the same number may be a
// process of another computer on a shared folder, hence the next ones.
QString tempPath(const QString &ledgerPath, int n)
{
    const QString suffix = n == 1 ? QString() : QStringLiteral("-%1").arg(n);
    return keptPath(ledgerPath, 1) + QStringLiteral(".%1%2.tmp").arg(qint64(::getpid())).arg(suffix);
}

bool noHardLinks(int err)
{
    return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK || err == ENOSYS;
}

int writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENOSPC;
        done += n;
    }
    return 0;
}

QByteArray toJson(const Row &row)
{
    QJsonObject values;
    for (auto it = row.values.begin(); it != row.values.end(); ++it)
        values.insert(ledger::columnName(it.key()), it.value());
    QJsonObject doc{{QStringLiteral("ID"), row.id}, {QStringLiteral("valores"), values}};
    if (row.place != Place::Grid)
        doc.insert(QStringLiteral("janela"), row.place == Place::NewEntry ? NewEntryWindow : EditEntryWindow);
    if (!row.situation.isEmpty())
        doc.insert(QStringLiteral("situação"), row.situation);
    return QJsonDocument(doc).toJson();
}

std::optional<Row> fromJson(const QByteArray &bytes)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    Row row;
    const QString window = o.value(QStringLiteral("janela")).toString();
    if (window == NewEntryWindow)
        row.place = Place::NewEntry;
    else if (window == EditEntryWindow)
        row.place = Place::EditEntry;
    else if (!window.isEmpty())
        return std::nullopt;
    row.id = o.value(QStringLiteral("ID")).toInteger();
    const QJsonObject values = o.value(QStringLiteral("valores")).toObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        const auto column = ledger::columnByName(it.key());
        if (column && *column != ledger::Column::ID && it.value().isString())
            row.values.insert(*column, it.value().toString());
    }
    const QString situation = o.value(QStringLiteral("situação")).toString();
    if (row.place == Place::NewEntry && (situation == QLatin1String("Pago") || situation == QLatin1String("A pagar")))
        row.situation = situation;
    if (row.id < 0 || (row.values.isEmpty() && row.situation.isEmpty()))
        return std::nullopt;
    return row;
}

// The whole of an open regular file, if it is a kept row.
std::optional<Row> readRow(int fd)
{
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes.size() + n > MaxBytes)
            return std::nullopt;
        if (n == 0)
            break;
        bytes.append(chunk, n);
    }
    return fromJson(bytes);
}

// What is there instead of a regular file, said plainly; empty for a
// regular file.
QString notAFile(const QByteArray &path, const struct stat &st)
{
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (n < 0)
            return QStringLiteral("um link simbólico");
        return QStringLiteral("um link simbólico, que aponta para %1").arg(QFile::decodeName(target.left(n)));
    }
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("um pipe nomeado (FIFO)");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("uma pasta");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("um dispositivo");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("um socket");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("algo que não é um arquivo comum");
    return {};
}

QString tooLarge(const struct stat &st)
{
    return QStringLiteral("um arquivo de %1 MB, grande demais para ser uma linha guardada")
        .arg((qint64(st.st_size) + 1024 * 1024 - 1) / (1024 * 1024));
}

const QString notARow = QStringLiteral("um arquivo que não é uma linha guardada pelo programa (está incompleto ou "
                                       "danificado)");

// Opened without following a link or waiting on a pipe, and only if it is
// a regular file: a FIFO swapped in since the look would not block, and
// fstat() tells. Read-write where the file allows it, so that it can be
// held against the other desks; -1 with errno set otherwise.
int openRegular(const QByteArray &path, bool &writable)
{
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(path.constData(), O_RDWR | flags);
    writable = fd >= 0;
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        fd = ::open(path.constData(), O_RDONLY | flags);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Held against the other desks (and the writer of a temporary file, which
// holds it while it writes). False when another process holds it.
bool hold(int fd, bool writable)
{
    struct flock lock {};
    lock.l_type = writable ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0)
        return true;
    // A shared folder without locks: nothing to be held against.
    return errno != EACCES && errno != EAGAIN;
}

} // namespace

QString pathFor(const QString &ledgerPath)
{
    return keptPath(ledgerPath, 1);
}

Saved save(const QString &ledgerPath, const Row &row)
{
    const auto failed = [](int err) { return Saved{QString(), ledger::folderSystemReason(err)}; };
    QByteArray temp;
    int fd = -1;
    for (int n = 1; n <= MaxNames && fd < 0; ++n) {
        temp = QFile::encodeName(tempPath(ledgerPath, n));
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return failed(errno);
    }
    if (fd < 0)
        return failed(EEXIST);
    // Held while it is written: a desk that starts meanwhile leaves it be.
    (void)hold(fd, true);
    int err = writeAll(fd, toJson(row));
    if (!err && ::fsync(fd) != 0)
        err = errno;

    // Whole, under the first free name: a link never replaces a name that
    // exists. Disks without links (FAT, some shared folders) look first and
    // rename.
    QString path;
    for (int n = 1; n <= MaxNames && !err && path.isEmpty(); ++n) {
        const QString candidate = keptPath(ledgerPath, n);
        const QByteArray target = QFile::encodeName(candidate);
        if (::link(temp.constData(), target.constData()) == 0) {
            path = candidate;
            ::unlink(temp.constData());
            break;
        }
        if (errno == EEXIST)
            continue;
        if (!noHardLinks(errno)) {
            err = errno;
            break;
        }
        struct stat st {};
        if (::lstat(target.constData(), &st) == 0 || errno != ENOENT)
            continue;
        if (::rename(temp.constData(), target.constData()) == 0)
            path = candidate;
        else
            err = errno;
    }
    if (path.isEmpty()) {
        ::unlink(temp.constData());
        ::close(fd);
        return failed(err ? err : EEXIST);
    }
    ::close(fd);
    ledger::file_checks::syncFolderOf(path);
    return {path, QString()};
}

Kept::Kept(int fd, QList<QByteArray> paths, QString ledgerPath, Row row)
    : m_fd(fd), m_paths(std::move(paths)), m_ledgerPath(std::move(ledgerPath)), m_row(std::move(row))
{
}

Kept::~Kept()
{
    ::close(m_fd);
}

void Kept::discard()
{
    for (const QByteArray &path : m_paths)
        ::unlink(path.constData());
    ledger::file_checks::syncFolderOf(m_ledgerPath);
}

Found find(const QString &ledgerPath)
{
    Found found;
    const QString folder = QFileInfo(ledgerPath).path();
    const QByteArray folderName = QFile::encodeName(folder);
    // The kept names and the temporary ones of a write that was cut short.
    const QRegularExpression own(QStringLiteral("^%1(-[0-9]+)?\\.json(\\.[0-9]+(-[0-9]+)?\\.tmp)?$")
                                     .arg(QRegularExpression::escape(stem(ledgerPath))));

    QList<QByteArray> names;
    if (DIR *dir = ::opendir(folderName.constData())) {
        while (const dirent *e = ::readdir(dir))
            if (own.match(QString::fromLatin1(e->d_name)).hasMatch())
                names.append(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());

    // One candidate per file: a write cut between its two names leaves one
    // file under both, and a file must be opened once only, as closing a
    // second descriptor would let go of what the first holds.
    struct Candidate {
        QList<QByteArray> paths;
        QString name;
        struct stat st;
    };
    std::vector<Candidate> candidates;
    for (const QByteArray &name : names) {
        const QByteArray path = folderName + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            continue;
        const QString what = notAFile(path, st);
        if (!what.isEmpty()) {
            found.strays.append(QStringLiteral("%1: %2").arg(QString::fromLatin1(name), what));
            continue;
        }
        const auto same = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate &c) {
            return c.st.st_dev == st.st_dev && c.st.st_ino == st.st_ino;
        });
        if (same != candidates.end())
            same->paths.append(path);
        else
            candidates.push_back({{path}, QString::fromLatin1(name), st});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return std::pair(a.st.st_mtim.tv_sec, a.st.st_mtim.tv_nsec) < std::pair(b.st.st_mtim.tv_sec, b.st.st_mtim.tv_nsec);
    });

    for (Candidate &c : candidates) {
        if (c.st.st_size > MaxBytes) {
            found.strays.append(QStringLiteral("%1: %2").arg(c.name, tooLarge(c.st)));
            continue;
        }
        bool writable = false;
        const int fd = openRegular(c.paths.first(), writable);
        if (fd < 0) {
            found.strays.append(QStringLiteral("%1: um arquivo que não pôde ser lido (%2)")
                                    .arg(c.name, ledger::systemReason(errno)));
            continue;
        }
        struct stat now {};
        // Held by another desk, being written or offered there, or taken out
        // by it a moment ago: left to it.
        if (!hold(fd, writable) || ::fstat(fd, &now) != 0 || now.st_nlink == 0 || now.st_ino != c.st.st_ino) {
            ::close(fd);
            continue;
        }
        std::optional<Row> row = readRow(fd);
        if (!row) {
            found.strays.append(QStringLiteral("%1: %2").arg(c.name, notARow));
            ::close(fd);
            continue;
        }
        found.rows.push_back(std::make_unique<Kept>(fd, c.paths, ledgerPath, std::move(*row)));
    }
    return found;
}

std::optional<Row> load(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > MaxBytes)
        return std::nullopt;
    bool writable = false;
    const int fd = openRegular(name, writable);
    if (fd < 0)
        return std::nullopt;
    std::optional<Row> row = readRow(fd);
    ::close(fd);
    return row;
}

QStringList describe(const Row &row, bool whole)
{
    QStringList lines;
    for (const auto &column : ledger::columns()) {
        const auto typed = row.values.constFind(column.column);
        if (typed == row.values.constEnd())
            continue;
        const QString text = !whole && typed->size() > 60 ? typed->left(60) + QStringLiteral("…") : *typed;
        lines.append(QStringLiteral("%1: %2").arg(ledger::columnCaption(column.column), text));
    }
    if (!row.situation.isEmpty())
        lines.append(QStringLiteral("Situação do documento: %1").arg(row.situation));
    return lines;
}

} // namespace recovery
