#pragma once

#include <QElapsedTimer>
#include <QString>

// What enviar and trazer do in the folder of the ledger: keep a file under
// a second name without ever replacing what is there, make a new file
// beside it, put a file in place of another in one step, and give the
// desks that were waiting for the ledger time to give up.
namespace server_tool::folder {

// The names the commands keep the replaced DADOS.mdb under.
QString sentName();      // DADOS-antes-do-servidor.mdb: the file enviar replaced by the link
QString broughtName();   // DADOS-atalho-servidor.mdb: the link trazer replaced by the file

// Something is under the name (a symbolic link to nothing too).
bool taken(const QString &path);
// The permission bits of the file at path (0644 when it cannot be read).
unsigned modeOf(const QString &path);

// Gives the file at from the second name to: a hard link, so that from is
// never missing; on a disk without them, a rename (*moved set). Never
// replaces what is under to. 0, or the errno.
int keepAs(const QString &from, const QString &to, bool *moved);
// Takes back what keepAs did.
int unkeep(const QString &from, const QString &to, bool moved);

// A new empty file in folder, named prefix-XXXXXX.tmp, with mode.
int makeTemporary(const QString &folder, const QString &prefix, unsigned mode, QString *made);
// Removes the file and any journal SQLite left beside it.
void removeWithJournal(const QString &path);

// The file at from takes the place of to in one step, and the folder's
// names are synced. 0, or the errno.
int putInPlace(const QString &from, const QString &to);

// The file at path gets the second name kept (keepAs), then replacement
// takes its place (putInPlace); if that fails, the second name goes again.
// 0, or the errno, and *keeping says whether keeping it was what failed.
int replaceKeeping(const QString &path, const QString &kept, const QString &replacement, bool *keeping);

// Waits until ms have passed since the moment given: a desk that was
// waiting for the lock held meanwhile gives up (and is told the file is
// busy) before the lock goes, instead of writing where nobody reads.
void waitOut(const QElapsedTimer &since, int ms);

// Ctrl+C, a hang-up or a TERM while it is installed only sets a flag,
// asked at the points where the work can stop with nothing changed.
class Interruptions {
public:
    Interruptions();
    ~Interruptions();
    Interruptions(const Interruptions &) = delete;
    Interruptions &operator=(const Interruptions &) = delete;
    static bool asked();
};

} // namespace server_tool::folder
