#pragma once

#include "ledger/status.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <functional>

struct sqlite3;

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
    // The result was found sound: the copies go. The message for the user.
    QString undone();
    // Nothing was played back after all (SQLite could not start): the
    // copies go, and the file is as it was.
    void forget();
    // Puts the file and its journal back as they were (through db, in its
    // transaction, so that no other copy writes meanwhile) and removes the
    // copies; says so, or where the copies are if that failed.
    QString restore(sqlite3 *db);
    // Why look() said Foreign or Failed.
    QString refusal() const { return m_refusal; }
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
    QString m_refusal;
    unsigned m_journalMode = 0644;
    int m_hold = -1;         // keeps the copy marked as in use by a live recovery
    std::function<void(qint64, qint64)> m_progress;
};

// True when the file SQLite has open on db is exactly as long as its header
// says (page count × page size). A header from an old writer that keeps no
// page count only needs whole pages. Measured through SQLite's own
// descriptor: opening and closing another one would drop SQLite's locks.
bool lengthAsDeclared(sqlite3 *db);

// What the table a_pagar itself would do to what is stored: refused when a
// trigger acts on it, when one of the eight text columns would turn typed
// text into a number, or when ID is not the rowid SQLite numbers itself.
Status checkTableShape(const QSqlDatabase &db, const QString &path);

// Every page and index of the file, as after a recovery.
bool integrityOk(const QSqlDatabase &db);

} // namespace ledger::file_checks
