#pragma once

#include "ledger/refusal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

struct sqlite3;

namespace ledger {

// What a look at a file finds before anything writes to it.
enum class FileKind {
    Missing,
    Empty,         // zero bytes
    SQLite,
    Jet,           // "Standard Jet DB": an old Access file
    Ace,           // "Standard ACE DB": Access 2007 and later
    Unreadable,    // exists but cannot be read (permissions)
    DanglingLink,  // a symbolic link to nothing
    LinkLoop,      // symbolic links that lead to each other
    Other,         // anything else
};

} // namespace ledger

// Checks of the ledger file's own bytes, beyond what SQLite itself refuses:
// what kind of file it is, its length, and a journal left by an interrupted
// change.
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

// Reads only the file's first bytes; never writes.
FileKind classify(const QString &path);
// Where a symbolic link points, as the user should read it; empty when it
// cannot be read.
QString linkTarget(const QString &path);

// What is beside the file before SQLite may touch it. Looked at while
// holding a read lock, as SQLite itself would, so that another copy of the
// program in the middle of a change is not taken for damage.
//
// A leftover journal is copied aside whole (under a temporary name, then
// renamed) before SQLite plays it back, and the copy stays only until the
// result is known: it goes once the result is sound, and is put back when it
// is not. A start after a stop anywhere in between finds the copy and goes on
// from it.
class Arrival {
public:
    enum class Found {
        Sound,     // no leftover journal; the length is as the header says
        Short,     // no leftover journal, and the length is not as declared
        Hot,       // a leftover journal: file and journal are now copied aside
        Foreign,   // a journal not shown to be this file's own last change
        Failed,    // a leftover journal that could not be copied aside
    };

    Arrival() = default;
    ~Arrival();
    Arrival(const Arrival &) = delete;
    Arrival &operator=(const Arrival &) = delete;

    // Told how far copying the file aside, or putting it back, has gone.
    void setProgress(std::function<void(qint64 done, qint64 total)> progress) { m_progress = std::move(progress); }

    Found look(const QString &path);

    // After a Hot look, until undone() or restore().
    bool recovering() const { return !m_copy.isEmpty(); }
    // The result was found sound: the copies go. Where a copy is still
    // kept, if one could not go.
    QString undone();
    // Nothing was played back after all (SQLite could not start): the
    // copies go, and the file is as it was.
    void forget();
    // Puts the file and its journal back as they were (through db, in its
    // transaction, so that no other copy writes meanwhile) and removes the
    // copies: Restored; or CopiesKept, and kept says where the copies are.
    Refusal::Left restore(sqlite3 *db, QStringList &kept);
    // Why look() said Foreign or Failed.
    const Refusal &refusal() const { return m_refusal; }
    // Ends the hold a Hot look keeps on the file until the recovery is over;
    // only when SQLite holds no lock on it, as closing a descriptor of the
    // file drops them all.
    void release();

private:
    Found copyAside(int db, int journal, unsigned fileMode);
    bool resume(int db);
    bool putBack(sqlite3 *db, const QString &copy);
    void dropCopies(const QString &copy);

    QString m_path;
    QString m_copy;          // DADOS-antes-da-recuperacao.mdb, or -2, ...
    Refusal m_refusal;
    unsigned m_journalMode = 0644;
    int m_hold = -1;         // keeps the copy marked as in use by a live recovery
    std::function<void(qint64, qint64)> m_progress;
};

// True when the file SQLite has open on db is exactly as long as its header
// says (page count × page size). A header from an old writer that keeps no
// page count only needs whole pages. Measured through SQLite's own
// descriptor: opening and closing another one would drop SQLite's locks.
bool lengthAsDeclared(sqlite3 *db);

} // namespace ledger::file_checks
