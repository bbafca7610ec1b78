#pragma once

#include "ledger/status.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

// Checks of the ledger file that go beyond what SQLite itself refuses: its
// length, a journal left by an interrupted change, and a table that would
// change what is typed or run code of its own.
namespace ledger::file_checks {

// The name the system knows the file by, bytes as they are. A relative path
// stays relative, so that a folder whose name is not valid UTF-8 still works
// through the current directory.
QByteArray native(const QString &path);
// The path as the user should read it: absolute, native separators.
QString shown(const QString &path);
// Makes the names in the folder of path (a file made, renamed or removed
// there) last through a power cut.
void syncFolderOf(const QString &path);

// The sentence a refusal ends with when nothing was written; the open path
// finds it in these refusals and mends it where it is no longer true.
QString untouched();

// What is beside the file before SQLite may touch it. Looked at while
// holding a read lock, as SQLite itself would, so that another copy of the
// program in the middle of a change is not taken for damage.
class Arrival {
public:
    enum class Found {
        Sound,     // no leftover journal; the length is as the header says
        Short,     // no leftover journal, and the length is not as declared
        Hot,       // a leftover journal: file and journal are now copied aside
        Foreign,   // a leftover journal from another version of the file
        Failed,    // a leftover journal that could not be copied aside
    };

    Found look(const QString &path);

    // After a Hot look: the copies, and the message once SQLite has played
    // the journal back into a sound ledger.
    bool recovering() const { return !m_copy.isEmpty(); }
    QString undoneNotice() const;
    // Puts the file and its journal back as they were and removes the
    // copies; says so, or where the copies are if that failed.
    QString restore();
    // Why look() said Foreign or Failed.
    QString refusal() const { return m_refusal; }

private:
    QString m_path;
    QString m_copy;          // DADOS-antes-da-recuperacao.mdb, or -2, ...
    QString m_refusal;
    unsigned m_journalMode = 0644;
};

// True when the file is exactly as long as its header says (page count ×
// page size). A header from an old writer that keeps no page count only needs
// whole pages. Reads the file without taking a lock.
bool lengthAsDeclared(const QByteArray &nativePath);

// What the table a_pagar itself would do to what is stored: refused when a
// trigger acts on it, when one of the eight text columns would turn typed
// text into a number, or when ID is not the rowid SQLite numbers itself.
Status checkTableShape(const QSqlDatabase &db, const QString &path);

// Every page and index of the file, as after a recovery.
bool integrityOk(const QSqlDatabase &db);

} // namespace ledger::file_checks
