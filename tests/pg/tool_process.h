#pragma once

// quitarel-servidor run as an admin runs it: as a process of its own, with
// libpq's own places only in its environment.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace pgtest {

struct Run {
    int exit = -1;
    QString out, err;
};

// The tool's environment: libpq's own places only, as an admin's shell
// might have them, the password file given.
QProcessEnvironment toolEnvironment(const QString &passfile);

// The tool without a controlling terminal, as under a scheduler, in folder
// (else here); its exit code and what it wrote.
Run runTool(const QStringList &args, const QString &passfile, const QString &folder = {});

// The tool on a terminal of its own (a pseudo-terminal), as an admin types
// at it: answers `typed` once `prompt` shows, and gives all it wrote.
Run runOnTerminal(const QStringList &args, const QString &passfile, const QByteArray &prompt, const QByteArray &typed,
                  const QString &folder = {});

} // namespace pgtest
