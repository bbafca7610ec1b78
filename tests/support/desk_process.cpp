/*
 * Runs a desk as a child process and turns its output into whole lines that a test can wait for.
 * Output is taken in only by readLines, which waitFor, finish and errors call, so lines and boxes
 * show what had arrived by the last of those calls.
 */
#include "support/desk_process.h"

#include <QDeadlineTimer>

#include <csignal>
#include <sys/resource.h>

DeskProcess::DeskProcess(const QString &ledgerPath, const QStringList &steps, const QProcessEnvironment &environment,
                         std::function<void()> modifier)
{
    m_process.setProcessEnvironment(environment);
    // As from a user's terminal or session, whatever this test was started
    // from: the signals that end a session do so.
    m_process.setChildProcessModifier([modifier] {
        // An ignored signal stays ignored in a program started from here: under nohup, SIGHUP
        // would not end the desk.
        for (const int s : {SIGTERM, SIGHUP, SIGINT})
            ::signal(s, SIG_DFL);
        if (modifier)
            modifier();
    });
    m_process.start(QStringLiteral(QUITAREL_HELPERS_DIR "/session_desk"), QStringList{ledgerPath} + steps);
}

DeskProcess::~DeskProcess()
{
    if (running()) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

void DeskProcess::readLines()
{
    // A read may stop inside a line or a UTF-8 letter, so the rest waits in m_partial for its line
    // break.
    m_partial += m_process.readAllStandardOutput();
    m_errors += m_process.readAllStandardError();
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_partial.left(end)));
        m_partial.remove(0, end + 1);
    }
}

QString DeskProcess::waitFor(const QString &prefix, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        readLines();
        while (m_seen < m_lines.size()) {
            // Lines that do not match are passed for good, so waits must follow the order of the
            // output.
            const QString line = m_lines.at(m_seen++);
            if (line.startsWith(prefix))
                return line;
        }
        if (!running() || deadline.hasExpired())
            return {};
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
}

void DeskProcess::signal(int sig)
{
    ::kill(pid_t(m_process.processId()), sig);
}

bool DeskProcess::finish(int timeoutMs)
{
    const bool ended = m_process.waitForFinished(timeoutMs);
    readLines();
    return ended;
}

QStringList DeskProcess::boxes() const
{
    QStringList shown;
    for (const QString &line : m_lines)
        if (line.startsWith(QLatin1String("box ")))
            shown.append(line.mid(4));
    return shown;
}

QString DeskProcess::errors()
{
    readLines();
    return QString::fromLocal8Bit(m_errors);
}

void noRoomOnDisk()
{
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past this limit fails with an error instead of killing the
    // process.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
}
