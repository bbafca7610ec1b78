/*
 * Runs the server tool as a child process and gathers its exit code and output in a Run. One way
 * goes through QProcess with separate pipes; the other forks by hand onto a pseudo-terminal, where
 * both output streams arrive mixed in `out` and `err` stays empty. Both take their environment
 * from the same function. An exit of -1 means the tool did not end by itself.
 */
#include "tool_process.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pgtest {

QProcessEnvironment toolEnvironment(const QString &passfile)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a list of its own, so removing from env inside the loop is sound.
    for (const QString &name : env.keys())
        if (name.startsWith(QLatin1String("PG")))
            env.remove(name);
    env.insert(QStringLiteral("PGPASSFILE"), passfile);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

Run runTool(const QStringList &args, const QString &passfile, const QString &folder)
{
    QProcess p;
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.setProcessEnvironment(toolEnvironment(passfile));
    // No controlling terminal, as under a scheduler: nothing to ask on.
    p.setChildProcessModifier([] { ::setsid(); });
    p.start(QStringLiteral(QUITAREL_SERVER_TOOL), args);
    Run r;
    // After 60 s the tool is killed and reaped; exit keeps its -1.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("did not end");
        return r;
    }
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Run runOnTerminal(const QStringList &args, const QString &passfile, const QByteArray &prompt, const QByteArray &typed,
                  const QString &folder)
{
    const QByteArray dir = QFile::encodeName(folder);
    QList<QByteArray> argBytes{QByteArray(QUITAREL_SERVER_TOOL)};
    for (const QString &a : args)
        argBytes.append(a.toUtf8());
    QList<QByteArray> envBytes;
    const QProcessEnvironment env = toolEnvironment(passfile);
    for (const QString &name : env.keys())
        envBytes.append((name + u'=' + env.value(name)).toUtf8());
    // These pointers reach into argBytes and envBytes, which must stay unchanged until execve.
    QList<char *> argv, envp;
    for (QByteArray &a : argBytes)
        argv.append(a.data());
    argv.append(nullptr);
    for (QByteArray &e : envBytes)
        envp.append(e.data());
    envp.append(nullptr);

    Run r;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // Between fork and exec the child makes plain system calls only: everything that allocates
        // was built before.
        if (!dir.isEmpty() && ::chdir(dir.constData()) != 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    QByteArray seen;
    bool answered = false;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) {
            if (clock.elapsed() > 60000)
                break;
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;   // EIO: the terminal's other end closed
        seen.append(buffer, n);
        // The whole of `seen` is searched, since one read may end in the middle of the prompt.
        if (!answered && seen.contains(prompt)) {
            answered = true;
            const QByteArray line = typed + '\n';
            if (::write(master, line.constData(), size_t(line.size())) != line.size())
                break;
        }
    }
    ::close(master);
    // The terminal is closed first, so a tool still running gets a hangup before this wait.
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = QString::fromUtf8(seen);
    return r;
}

} // namespace pgtest
