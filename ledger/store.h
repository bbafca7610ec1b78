#pragma once

#include "ledger/status.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <memory>

struct stat;
struct sqlite3;

namespace ledger {
namespace file_checks {
class Arrival;
}

// What a look at a file finds before anything writes to it.
enum class FileKind {
    Missing,
    Empty,       // zero bytes
    SQLite,
    Jet,         // "Standard Jet DB": an old Access file
    Ace,         // "Standard ACE DB": Access 2007 and later
    Unreadable,  // exists but cannot be read (permissions)
    DanglingLink,  // a symbolic link to nothing
    LinkLoop,      // symbolic links that lead to each other
    Other,       // anything else
};

// The SQLite file behind the ledger. It owns the program's one connection.
class Store {
public:
    Store();
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    static QString fileName() { return QStringLiteral("DADOS.mdb"); }

    // Reads only the file's first bytes; never writes.
    static FileKind inspect(const QString &path);

    // Opens an existing file read-write and shared (rollback journal, a few
    // seconds' wait on a busy file). A file that is not a usable ledger is
    // refused, with a reason that names the file, says what is wrong and what
    // to do, and is left untouched; an SQLite file without a_pagar gets it,
    // and a_pagar gets the indexes of its date columns' day keys. A large
    // file is checked page by page later (startPageCheck()), before its
    // first write at the latest, rather than here.
    Status open(const QString &path);
    // Makes a new file holding an empty a_pagar; refuses if the path exists.
    Status create(const QString &path);
    void close();

    bool isOpen() const;
    QSqlDatabase database() const;
    QString path() const { return m_path; }
    // Said once after a successful open, if anything: an interrupted change
    // that was undone, and where the copy from before is.
    QString openNotice() const { return m_notice; }

    // Starts the page-by-page check of a large file on a read-only
    // connection of its own, for when the program waits for the user; the
    // first write waits for it (or, without it, checks the pages itself).
    void startPageCheck();

    // Before a write: the file must still be the one opened, be there, and
    // not have been made read-only. Cheap (one stat), except for the first
    // write to a large file while its pages are still being checked.
    Status checkWritable() const;
    // Before a read: the file must still be there and be the one opened. A
    // file deleted or replaced stays readable through the open handle, and
    // would show rows that are no longer in the folder.
    Status checkPresent() const;

    // The index on a date column's day key (DateRule::sqlDayKey of rule),
    // which the store keeps so that date comparisons need not compute the
    // key for every row.
    static QString dayIndexName(const class DateRule &rule, int column);
    // The plain index of a text column, which its exact searches go by.
    static QString textIndexName(int column);

    // Told, during open(), how far the one-time work on a large file has
    // gone (its day indexes being made): done of total, total at the end.
    // The first report comes before the work starts.
    using Progress = std::function<void(qint64 done, qint64 total)>;
    void setProgress(Progress progress) { m_progress = std::move(progress); }
    // What the reports are about: the day indexes, or the steps of undoing a
    // change that was interrupted (its journal left beside the file).
    enum class Work { DayIndexes, CopyAside, Check, Restore };
    Work work() const { return m_work; }

    // Turns a driver error into a Portuguese reason.
    QString describe(const class QSqlError &error) const;

    // How long a statement waits on a file another copy holds before it is
    // refused as busy (5 s unless changed).
    void setBusyWait(int ms) { m_busyWaitMs = ms; }
    int busyWait() const { return m_busyWaitMs; }
    // Called once when a statement starts waiting on a busy file, so the
    // windows can show that the program is waiting and not frozen.
    void setWaitHook(std::function<void()> hook) { m_waitHook = std::move(hook); }
    const std::function<void()> &waitHook() const { return m_waitHook; }
    // How many statements were refused because the file stayed busy for the
    // whole wait. A caller that sees it grow during an operation knows that
    // another statement now would most likely only wait as long in vain.
    int waitsRunOut() const { return m_waitsRunOut; }

private:
    static int onBusy(void *store, int attempts);

    Status checkPermissions() const;
    Status setUp();
    Status configure();
    Status checkSchema();
    Status checkColumns();
    Status checkEnds();
    Status checkPages(bool atOpen) const;
    Status checkSameFile(struct stat &st, const QString &nothingDone) const;
    Status ensureTable();
    Status ensureIndexes();
    void remember();
    QString openRefusal(const class QSqlError &error) const;
    QString damaged() const;
    Status openChecked(file_checks::Arrival &arrival);
    bool checkRecovered();
    bool reportsWork() const;
    void reportStep(Work work, qint64 done, qint64 total);
    QString idExhausted() const;

    QString m_path;
    QString m_connection;
    QString m_notice;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_needsTable = false;
    mutable bool m_pagesChecked = false;
    int m_busyWaitMs = 5000;
    QElapsedTimer m_waiting;
    int m_waitsRunOut = 0;
    std::function<void()> m_waitHook;
    class PageCheck;
    mutable std::unique_ptr<PageCheck> m_pageCheck;
    Progress m_progress;
    Work m_work = Work::DayIndexes;
    bool m_stepsReported = false;   // a recovery's steps, to be closed when it ends

    class IndexProgress {
    public:
        // The indexes, of about that many SQLite steps a row.
        IndexProgress(Store &store, qint64 stepsPerRow);
        // Some other long statement, of about that many SQLite steps.
        IndexProgress(Store &store, Work work, qint64 steps);
        ~IndexProgress();
        void follow();
        void stop();
        void done();
    private:
        sqlite3 *handle() const;
        Store &m_store;
        qint64 m_total = 0;   // 0: nothing reported
        qint64 m_done = 0;
    };
};

} // namespace ledger
