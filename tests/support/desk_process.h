#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// A copy of the program as a user has it (tests/helpers/session_desk), run
// as a process on a ledger with the steps a user would take, for a test to
// end its session from outside and see what it says and leaves.
class DeskProcess {
public:
    // modifier runs in the child before the program starts (limits, filters).
    DeskProcess(const QString &ledgerPath, const QStringList &steps,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                std::function<void()> modifier = {});
    ~DeskProcess();

    // The next line of its output that starts with prefix, past those
    // already looked at; empty if it ends, or has not said it within
    // timeoutMs.
    QString waitFor(const QString &prefix, int timeoutMs = 30000);
    void signal(int sig);
    // True once it has ended within timeoutMs.
    bool finish(int timeoutMs = 30000);

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    bool endedNormally() const { return m_process.exitStatus() == QProcess::NormalExit; }
    int exitCode() const { return m_process.exitCode(); }
    QStringList lines() const { return m_lines; }
    // The boxes that came up, "title | text" each.
    QStringList boxes() const;
    QString errors();

private:
    void readLines();

    QProcess m_process;
    QByteArray m_partial;
    QStringList m_lines;
    int m_seen = 0;
    QByteArray m_errors;
};

// For a desk's child: no file of its may grow, as on a full disk, for the
// store and anything else it writes, whoever runs the test.
void noRoomOnDisk();
