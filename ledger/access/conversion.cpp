#include "ledger/access/conversion.h"

#include "ledger/access/jet_values.h"
#include "ledger/access/reader.h"
#include "ledger/db/dialect.h"
#include "ledger/db/transaction.h"
#include "ledger/entry.h"
#include "ledger/file_checks.h"
#include "ledger/sqlite/connection.h"
#include "ledger/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ledger {

namespace {

constexpr int DataColumns = ColumnCount - 1;   // all but ID

using Kind = Refusal::Kind;

Status cancelled() { return Status::refused(Kind::ConversionCancelled); }

// A refusal of the new file: the system's errno, or what SQLite refused.
Status newFileRefusal(Kind kind, int err) { return Status::refused(Refusal::system(kind, err)); }
Status newFileRefusal(Kind kind, const Status &engine) { return Status::refused(Refusal::of(kind).because(engine.refusal())); }

QList<AccessImport::Row> byId(const AccessImport::Table &table)
{
    QList<AccessImport::Row> rows = table.rows;
    std::sort(rows.begin(), rows.end(),
              [](const AccessImport::Row &a, const AccessImport::Row &b) { return a.id < b.id; });
    return rows;
}

void removeWithJournal(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

int hit(const AccessImport::Fault &fault, AccessImport::Step step) { return fault ? fault(step) : 0; }

// The new file beside the old one, under a name of its own. Made here rather
// than by QTemporaryFile, which would turn a relative folder into an absolute
// name, and the folder's name may not be valid UTF-8.
int createTemporary(const QString &folder, QString &made)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QStringLiteral("DADOS-convertendo-");
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
        const QString path = QDir(folder).filePath(name + QStringLiteral(".tmp"));
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            made = path;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// Two copies of the program converting the same file take turns, and a copy
// that starts meanwhile leaves the other's new file alone: whoever converts,
// or removes what a killed conversion left, holds this file locked while it
// does, and removes it before letting go. The lock is on its first byte and
// belongs to the open file, not to the process (Linux's OFD locks), so it
// holds whatever other files the process opens and closes, and every process
// sees it, on a shared folder too.
const QString &lockName()
{
    static const QString name = QStringLiteral("DADOS-convertendo.lock");
    return name;
}

class ConversionLock {
public:
    ConversionLock() = default;
    ConversionLock(const ConversionLock &) = delete;
    ConversionLock &operator=(const ConversionLock &) = delete;
    ~ConversionLock() { release(); }

    // 0 once held, EWOULDBLOCK while another holds it, or why it cannot be.
    int tryTake(const QString &folder, mode_t mode)
    {
        m_path = QFile::encodeName(QDir(folder).filePath(lockName()));
        // Until the file locked is the one under the name: the one who held
        // it before may have just removed it.
        for (int attempt = 0; attempt < 100; ++attempt) {
            bool made = true;
            int fd = ::open(m_path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
            if (fd < 0 && errno == EEXIST) {
                made = false;
                fd = ::open(m_path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0 && errno == ENOENT)
                    continue;
            }
            if (fd < 0)
                return errno == ELOOP ? EEXIST : errno;   // a link there is not ours to follow
            if (made)
                ::fchmod(fd, mode);   // the same users as the ledger's, whatever the umask
            struct flock byte {};
            byte.l_type = F_WRLCK;
            byte.l_whence = SEEK_SET;
            byte.l_start = 0;
            byte.l_len = 1;
            if (::fcntl(fd, F_OFD_SETLK, &byte) != 0) {
                const int err = errno;
                const bool busy = err == EACCES || err == EAGAIN;
                if (made && !busy)
                    ::unlink(m_path.constData());   // a disk without locks: leave nothing behind
                ::close(fd);
                return busy ? EWOULDBLOCK : err;
            }
            struct stat held, named;
            const bool same = ::fstat(fd, &held) == 0 && ::lstat(m_path.constData(), &named) == 0
                && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
            if (same && !S_ISREG(held.st_mode)) {
                ::close(fd);
                return EEXIST;
            }
            if (same) {
                m_fd = fd;
                return 0;
            }
            ::close(fd);
        }
        return EWOULDBLOCK;
    }

    void release()
    {
        if (m_fd < 0)
            return;
        ::unlink(m_path.constData());
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    QByteArray m_path;
};

// Waits its turn for the lock, telling progress while it waits.
Status takeTurn(ConversionLock &lock, const QString &folder, mode_t mode, const AccessImport::Progress &progress)
{
    constexpr int TickMs = 100;
    for (;;) {
        const int err = lock.tryTake(folder, mode);
        if (!err)
            return Status::success();
        if (err != EWOULDBLOCK)
            return Status::refused(
                Refusal::system(Kind::LockNotMade, err).withNames({lockName(), file_checks::shown(folder)}));
        if (progress && !progress(AccessImport::Stage::Waiting, 0, 0))
            return cancelled();
        ::poll(nullptr, 0, TickMs);
    }
}

} // namespace

QString AccessImport::currencyText(qint64 tenThousandths) { return jet::currencyText(tenThousandths); }

QString AccessImport::dateTimeText(double days) { return jet::dateTimeText(days); }

Status AccessImport::read(const QString &path, Table &out, const Progress &progress, int stallLimitMs)
{
    return readAccessTable(path, out, progress, stallLimitMs);
}

Status AccessImport::write(const QString &path, const Table &table, const Progress &progress, const Fault &fault)
{
    const auto failed = [](const auto &why) { return newFileRefusal(Kind::NewFileNotWritten, why); };
    Status s = Status::success();
    const std::unique_ptr<sqlite::Connection> c =
        sqlite::Connection::open(QFile::encodeName(path), sqlite::Connection::Access::ReadWrite, QString(), s);
    if (!c)
        return failed(s);
    db::Transaction write(*c, db::Transaction::Kind::Write);
    if (!write)
        return failed(write.begun());
    if (s = c->exec(c->dialect().createTable()); !s)
        return failed(s);
    const QList<Row> rows = byId(table);
    const qint64 total = rows.size();
    {
        const std::unique_ptr<sqlite::Query> insert = c->query(c->dialect().insert(Column::ID));
        if (!insert->status())
            return failed(insert->status());
        qint64 done = 0;
        for (const Row &row : rows) {
            insert->reset();
            insert->bind(1, row.id);
            for (int i = 0; i < DataColumns; ++i) {
                const QVariant &v = row.values[size_t(i)];
                if (v.isNull())
                    insert->bind(i + 2, QVariant());
                else
                    insert->bindUtf8(i + 2, v.toString());
            }
            if (s = insert->run(); !s)
                return failed(s);
            ++done;
            if (progress && done % ReportEvery == 0 && !progress(Stage::Writing, done, total))
                return cancelled();
        }
    }
    if (const int err = hit(fault, Step::WriteRows))
        return newFileRefusal(Kind::NewFileNotWritten, err);
    if (progress && !progress(Stage::Writing, total, total))
        return cancelled();
    if (s = write.commit(); !s)
        return failed(s);
    return Status::success();
}

Status AccessImport::check(const QString &path, const Table &table, const Progress &progress, const Fault &fault)
{
    const auto failed = [](Kind kind, qint64 number = 0, qint64 total = 0) {
        return Status::refused(Refusal::of(kind).withNumbers(number, total));
    };
    if (const int err = hit(fault, Step::Check))
        return newFileRefusal(Kind::CheckNotRead, err);
    const QList<Row> rows = byId(table);
    const qint64 total = rows.size();
    // Said before the whole-file check, which takes a moment on a large file.
    if (progress && !progress(Stage::Checking, 0, total))
        return cancelled();
    Status s = Status::success();
    const std::unique_ptr<sqlite::Connection> c =
        sqlite::Connection::open(QFile::encodeName(path), sqlite::Connection::Access::ReadOnly, QString(), s);
    if (!c)
        return newFileRefusal(Kind::CheckNotRead, s);
    {
        const std::unique_ptr<db::Query> whole = c->prepare(QStringLiteral("PRAGMA integrity_check"));
        if (!whole->next() || whole->text(0).toString() != QLatin1String("ok"))
            return failed(Kind::CheckNotSound);
    }
    const db::Dialect &sql = c->dialect();
    const std::unique_ptr<sqlite::Query> read =
        c->query(QStringLiteral("SELECT %1 FROM a_pagar ORDER BY %2").arg(sql.names(), sql.name(Column::ID)));
    if (!read->status())
        return newFileRefusal(Kind::CheckNotRead, read->status());
    qint64 done = 0;
    while (read->next()) {
        if (done >= total)
            return failed(Kind::CheckExtraRows);
        const Row &want = rows[done];
        if (read->type(0) != SQLITE_INTEGER || read->integer(0) != want.id)
            return failed(Kind::CheckRowMissing, want.id);
        for (int i = 0; i < DataColumns; ++i) {
            const QVariant &v = want.values[size_t(i)];
            const int type = read->type(i + 1);
            bool same;
            if (v.isNull()) {
                same = type == SQLITE_NULL;
            } else {
                const QByteArray utf8 = v.toString().toUtf8();
                same = type == SQLITE_TEXT && read->bytes(i + 1) == utf8
                    && QString::fromUtf8(utf8) == v.toString();   // text that UTF-8 cannot carry
            }
            if (!same)
                return Status::refused(
                    Refusal::of(Kind::CheckValueDiffers).withText(quotedName(columnAt(i + 1))).withNumbers(want.id));
        }
        ++done;
        if (progress && done % ReportEvery == 0 && !progress(Stage::Checking, done, total))
            return cancelled();
    }
    if (!read->status())
        return newFileRefusal(Kind::CheckNotRead, read->status());
    if (done != total)
        return failed(Kind::CheckCount, done, total);
    if (total > 0) {
        const std::unique_ptr<db::Query> seq =
            c->prepare(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'a_pagar'"));
        if (!seq->next() || seq->integer(0) != rows.last().id)
            return failed(Kind::CheckNumbering);
    }
    if (progress && !progress(Stage::Checking, total, total))
        return cancelled();
    return Status::success();
}

void AccessImport::removeLeftovers(const QString &folder)
{
    // Only the names convert() gives its new file (six letters or digits
    // after "DADOS-convertendo-") and that file's journals; the lock goes as
    // it is let go.
    static const QRegularExpression own(QStringLiteral("^DADOS-convertendo-[A-Za-z0-9]{6}\\.tmp(-journal|-wal|-shm)?$"));
    const QDir dir(folder);
    const auto leftovers = [&] {
        QStringList names;
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (own.match(name).hasMatch() && !QFileInfo(dir.filePath(name)).isSymLink())
                names.append(name);
        return names;
    };
    if (leftovers().isEmpty() && !QFileInfo::exists(dir.filePath(lockName())))
        return;
    // A conversion that is running holds the lock: its files are not leftovers.
    ConversionLock lock;
    if (lock.tryTake(folder, S_IRUSR | S_IWUSR) != 0)
        return;
    for (const QString &name : leftovers())
        QFile::remove(dir.filePath(name));
}

QString AccessImport::freeBackupName(const QString &folder)
{
    const QDir dir(folder);
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? QStringLiteral("DADOS-access.mdb") : QStringLiteral("DADOS-access-%1.mdb").arg(n);
        const QString path = dir.filePath(name);
        // A dangling link is a taken name too.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return path;
    }
}

Status AccessImport::convert(const QString &path, Result &result, const Progress &progress, const Fault &fault)
{
    result = {};
    // Relative names stay relative, so that a folder whose name is not valid
    // UTF-8 is still reached through the current directory.
    const QFileInfo original(path);
    const QString folder = original.path();
    const QString shownFolder = file_checks::shown(folder);
    const auto outcome = [&result](Status s) {
        result.cancelled = s.is(Kind::ConversionCancelled);
        return s;
    };

    // The other copies' turn first; what they did may have changed the file.
    ConversionLock lock;
    struct stat st;
    mode_t mode = S_IRUSR | S_IWUSR;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        mode |= st.st_mode & 0666;   // whoever may write the ledger may take the turn
    if (auto s = takeTurn(lock, folder, mode, progress); !s)
        return outcome(s);
    if (Store::inspect(path) != FileKind::Jet) {
        result.convertedElsewhere = true;
        return Status::success();
    }

    Table table;
    if (auto s = read(path, table, progress); !s)
        return outcome(s);

    // The new file is made beside the old one, so that putting it in place is
    // a rename within one folder.
    QString temp;
    {
        int err = hit(fault, Step::CreateFile);
        if (!err)
            err = createTemporary(folder, temp);
        if (err)
            return Status::refused(Refusal::system(Kind::NewFileNotMade, err).withNames({shownFolder}));
        // The same access for the other users of a shared folder as before.
        QFile::setPermissions(temp, QFile::permissions(path));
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
        // The program itself must accept the new file before it replaces the
        // old; on a large file that includes the indexes of its first open.
        Store probe;
        bool stopped = false;
        if (progress)
            probe.setProgress([&](qint64 done, qint64 total) {
                stopped = !progress(Stage::Preparing, done, total) || stopped;
            });
        const Status s = probe.open(temp);
        probe.close();
        if (!s) {
            removeWithJournal(temp);
            return Status::refused(Refusal::of(Kind::NewFileRefused).because(s.refusal()));
        }
        if (stopped) {
            removeWithJournal(temp);
            return outcome(cancelled());
        }
    }

    // The old file gets its second name by a hard link, so that DADOS.mdb is
    // never missing and an existing name is never overwritten; the rename of
    // the new file over DADOS.mdb then takes the old name away in one step.
    // Disks without links (FAT, some shared folders) get two renames instead.
    const QByteArray from = QFile::encodeName(path);
    QString backup;
    bool linked = false;
    bool kept = false;
    for (int attempt = 0; attempt < 100 && !kept; ++attempt) {
        backup = freeBackupName(folder);
        const QByteArray to = QFile::encodeName(backup);
        int err = hit(fault, Step::LinkOriginal);
        if (!err && ::link(from.constData(), to.constData()) != 0)
            err = errno;
        if (!err) {
            linked = kept = true;
            break;
        }
        if (err == EEXIST)
            continue;
        if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP && err != EXDEV && err != EMLINK && err != ENOSYS) {
            removeWithJournal(temp);
            return Status::refused(Refusal::system(Kind::OriginalNotKept, err).withText(QFileInfo(backup).fileName()));
        }
        err = hit(fault, Step::RenameOriginal);
        if (!err && QFileInfo::exists(backup))
            continue;
        if (!err && ::rename(from.constData(), to.constData()) != 0)
            err = errno;
        if (err) {
            removeWithJournal(temp);
            return Status::refused(Refusal::system(Kind::OriginalNotKept, err).withText(QFileInfo(backup).fileName()));
        }
        kept = true;
    }
    if (!kept) {
        // Only if the names keep being taken under our hands.
        removeWithJournal(temp);
        return Status::refused(Kind::NoFreeName);
    }
    const QByteArray to = QFile::encodeName(backup);

    int err = hit(fault, Step::PutInPlace);
    if (!err && ::rename(QFile::encodeName(temp).constData(), from.constData()) != 0)
        err = errno;
    if (err) {
        Refusal refusal = Refusal::system(Kind::NotPutInPlace, err);
        if (linked) {
            // DADOS.mdb was never touched; only its second name goes.
            removeWithJournal(temp);
            if (::unlink(to.constData()) != 0) {
                refusal.left = Refusal::Left::SecondNameLeft;
                refusal.kept = {QFileInfo(backup).fileName()};
            }
            return Status::refused(refusal);
        }
        if (::rename(to.constData(), from.constData()) != 0) {
            refusal.left = Refusal::Left::OriginalAside;
            refusal.kept = {QFileInfo(backup).fileName(), QFileInfo(temp).fileName()};
            return Status::refused(refusal);
        }
        removeWithJournal(temp);
        return Status::refused(refusal);
    }
    file_checks::syncFolderOf(path);

    result.count = int(table.rows.size());
    result.backupPath = backup;
    result.extraColumns = table.extraColumns;
    return Status::success();
}

} // namespace ledger
