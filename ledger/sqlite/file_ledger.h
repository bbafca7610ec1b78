#pragma once

#include "ledger/db/engine.h"
#include "ledger/sqlite/connection.h"

#include <QList>
#include <QString>

#include <memory>

struct stat;

namespace ledger::file_checks {
class Arrival;
}

namespace ledger::sqlite {

// The ledger as a file of SQLite's own, DADOS.mdb: opened shared and
// read-write, with a rollback journal (never WAL: safe on a shared folder)
// and a few seconds' wait on a file another copy holds; its table and the
// indexes of its filters made on the first open; its pages checked before
// anything writes to it.
class FileLedger final : public db::Engine {
public:
    FileLedger(const QString &path, db::OpenProgress &progress, int busyWaitMs, std::function<void()> waitHook);
    ~FileLedger() override;
    FileLedger(const FileLedger &) = delete;
    FileLedger &operator=(const FileLedger &) = delete;

    // An existing file of SQLite's. One that is not a usable ledger is
    // refused with why, and left untouched; one without a_pagar gets it, and
    // a_pagar gets the indexes its filters and searches go by. A large file
    // is checked page by page later (startIdleCheck()), before its first
    // write at the latest, rather than here.
    Status open();
    // A new file holding an empty a_pagar, at a path where nothing is.
    Status create();

    db::Connection &connection() override { return *m_connection; }
    db::Opener readers() const override;
    Status checkPresent() const override;
    Status checkWritable() const override;
    void startIdleCheck() override;
    QString notice() const override { return m_notice; }
    // The statement under way stops (also during open()).
    void interrupt() override;

private:
    class PageCheck;
    class IndexProgress;

    Status connect();
    Status checkPermissions() const;
    Status openChecked(file_checks::Arrival &arrival);
    Status checkSchema();
    Status checkColumns(QList<std::pair<QString, QString>> &declared);
    Status checkEnds();
    Status checkTriggers();
    Status checkTextColumns(const QList<std::pair<QString, QString>> &declared);
    Status checkIdNumbered();
    Status checkPages(bool atOpen) const;
    bool checkRecovered();
    Status setUp();
    Status configure();
    Status ensureTable();
    Status ensureIndexes();
    Status checkSameFile(struct stat &st, bool write) const;
    void remember();
    void explainFull(Refusal &r) const;
    bool reportsWork() const;
    void reportStep(db::Work work, qint64 done, qint64 total);
    void closeConnection();

    // Refusals at the open: what the checks found, or what SQLite said.
    Refusal atOpen(Refusal::Kind kind, Refusal::Left left = Refusal::Left::Untouched) const;
    Status atOpen(const Status &engine) const;

    QString m_path;
    QString m_shown;   // as the user reads it
    QString m_notice;
    db::OpenProgress &m_progress;
    int m_busyWaitMs;
    std::function<void()> m_waitHook;
    std::unique_ptr<Connection> m_connection;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_needsTable = false;
    bool m_stepsReported = false;   // a recovery's steps, to be closed when it ends
    mutable bool m_pagesChecked = false;
    mutable std::unique_ptr<PageCheck> m_pageCheck;
};

} // namespace ledger::sqlite
