#pragma once

// What can happen to DADOS.mdb while the program has it open: another copy
// holds it busy, it is made read-only, deleted, replaced by a file that is
// no database, or the disk fills up.

#include "ledger/db/connection.h"
#include "ledger/store.h"
#include "support/temp_ledger.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace file_faults {

enum class Kind { Busy, ReadOnly, Deleted, Replaced, Full };

inline const char *name(Kind k)
{
    switch (k) {
    case Kind::Busy: return "busy";
    case Kind::ReadOnly: return "read-only";
    case Kind::Deleted: return "deleted";
    case Kind::Replaced: return "replaced";
    case Kind::Full: return "full";
    }
    return "?";
}

// A word of the Portuguese reason the program gives for it.
inline QString reasonWord(Kind k)
{
    switch (k) {
    case Kind::Busy: return QStringLiteral("em uso");
    case Kind::ReadOnly: return QStringLiteral("somente leitura");
    case Kind::Deleted: return QStringLiteral("não existe mais");
    case Kind::Replaced: return QStringLiteral("substituído");
    case Kind::Full: return QStringLiteral("espaço");
    }
    return {};
}

inline const Kind all[] = {Kind::Busy, Kind::ReadOnly, Kind::Deleted, Kind::Replaced, Kind::Full};

// Whether reading the file (Refresh, a filter, a search) is refused too.
inline bool refusesReads(Kind k) { return k == Kind::Busy || k == Kind::Deleted || k == Kind::Replaced; }

// Applies the fault to the file the store has open; lift() undoes what can
// be undone. A deleted or replaced file keeps its bytes under a second name,
// so a test can show that nothing was written to it afterwards.
class Fault {
public:
    Fault(Kind kind, TempLedger &file, ledger::Store &store) : m_kind(kind), m_file(file), m_store(store)
    {
        m_aside = QDir(file.folder()).absoluteFilePath(QStringLiteral("kept.mdb"));
        m_before = file.bytes();
        switch (kind) {
        case Kind::Busy:
            // The store's own wait is seconds; the outcome is the same.
            store.setBusyWait(200);
            m_ok = true;
            m_lock = std::make_unique<FileLock>(file.path());
            break;
        case Kind::ReadOnly:
            m_ok = ::chmod(QFile::encodeName(file.path()).constData(), 0444) == 0;
            break;
        case Kind::Deleted:
            m_ok = ::link(QFile::encodeName(file.path()).constData(), QFile::encodeName(m_aside).constData()) == 0
                   && QFile::remove(file.path());
            break;
        case Kind::Replaced: {
            m_ok = QFile::rename(file.path(), m_aside);
            QFile junk(file.path());
            m_ok = m_ok && junk.open(QIODevice::WriteOnly)
                   && junk.write(QByteArray("Planilha de contas\n").repeated(100)) > 0;
            break;
        }
        case Kind::Full: {
            const std::unique_ptr<ledger::db::Query> q = store.connection().prepare(QStringLiteral("PRAGMA page_count"));
            m_ok = q->next();
            if (m_ok) {
                const qint64 pages = q->integer(0);
                q->reset();
                m_ok = store.connection().exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)).ok();
            }
            break;
        }
        }
    }

    bool applied() const { return m_ok; }
    Kind kind() const { return m_kind; }
    bool liftable() const { return m_kind == Kind::Busy || m_kind == Kind::ReadOnly || m_kind == Kind::Full; }

    void lift()
    {
        m_lock.reset();
        if (m_kind == Kind::ReadOnly)
            ::chmod(QFile::encodeName(m_file.path()).constData(), 0644);
        if (m_kind == Kind::Full)
            (void)m_store.connection().exec(QStringLiteral("PRAGMA max_page_count = 1073741823"));
    }

    // A deleted or replaced file back under its name, as the program
    // opened it.
    void putBack()
    {
        if (m_kind != Kind::Deleted && m_kind != Kind::Replaced)
            return;
        QFile::remove(m_file.path());
        QFile::rename(m_aside, m_file.path());
    }

    // The bytes of the file the program opened, as they are now.
    QByteArray openedBytes() const
    {
        if (liftable())
            return m_file.bytes();
        return fileBytes(m_aside);
    }
    const QByteArray &bytesBefore() const { return m_before; }

    ~Fault() { lift(); }

private:
    Kind m_kind;
    TempLedger &m_file;
    ledger::Store &m_store;
    QString m_aside;
    QByteArray m_before;
    std::unique_ptr<FileLock> m_lock;
    bool m_ok = false;
};

} // namespace file_faults
