#pragma once

#include "ledger/pg/connection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

// The admin tool's commands, each returning the program's exit code.
namespace server_tool {

enum Exit {
    Done = 0,
    Findings = 1,       // verificar found something amiss; the server's a_pagar is missing or not of our shape
    Usage = 2,          // the command line, or a connection string holding a password or a refused keyword
    NoConnection = 3,
    Refused = 4,        // the server refused an operation: nothing was changed
    FileRefused = 5,    // the folder's DADOS.mdb (or a name to keep a file under) refused, or the folder not changed
    CheckFailed = 6,    // a copy read back was not what was read: nothing was changed
    Interrupted = 7,    // stopped by the user (Ctrl+C): nothing was changed
    LeftHalfway = 8,    // a step could not be undone: the message says where everything is
};

// The whole run: arguments without the program's name.
int run(const QStringList &arguments);

QString helpText();

// What the commands share.
void out(const QString &line);
void err(const QString &line);
QString nothingChanged();
// The tool's session with the server (no limit on one statement), the
// password asked on the terminal when needed; null, with the exit code
// and the reason said, when it cannot be had.
std::unique_ptr<ledger::pg::Connection> connect(const QByteArray &conninfo, int *exit);
// The server's refusal said, and the exit code for it.
int refused(const ledger::pg::Refusal &r, const ledger::pg::Connection &c);

// A session with a server whose a_pagar is of the ledger's shape; else
// null, having said what is amiss and then untouched (what was left as
// it was), with the exit code.
std::unique_ptr<ledger::pg::Connection> connectToLedger(const QByteArray &conninfo, const QString &untouched, int *exit);

// enviar (send.cpp) and trazer (bring_back.cpp), in the current folder.
int send(const QByteArray &conninfo, const QString &deskRole);
int bringBack();

} // namespace server_tool
