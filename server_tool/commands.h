#pragma once

#include <QString>
#include <QStringList>

// The admin tool's commands, each returning the program's exit code.
namespace server_tool {

enum Exit {
    Done = 0,
    Findings = 1,       // verificar found something amiss; preparar found a table not of our shape
    Usage = 2,          // the command line, or a connection string holding a password or a refused keyword
    NoConnection = 3,
    Refused = 4,        // the server refused an operation: nothing was changed
    NotAvailable = 5,
};

// The whole run: arguments without the program's name.
int run(const QStringList &arguments);

QString helpText();

} // namespace server_tool
