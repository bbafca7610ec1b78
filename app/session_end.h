#pragma once

#include "ledger/services/messages.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QSessionManager;
class QSocketNotifier;
class QWidget;

namespace app {

// The end of the session from outside the program, as at logout or
// shutdown: SIGTERM, SIGHUP, SIGINT (Ctrl+C in a terminal), or the session
// manager's order to quit. Handled from the event loop, or from the loop of
// any modal window or message box up at that moment, also before the main
// window exists: what is typed is kept (see setMainWindow), every window and
// box then closes unanswered, and the program ends with the status given.
// One at a time, and once.
class SessionEnd : public QObject {
    Q_OBJECT
public:
    // Catches the signals from here on; called first thing, before there is
    // an application. What comes before the event loop runs waits for it.
    static void catchSignals();

    explicit SessionEnd(QObject *parent = nullptr);
    ~SessionEnd() override;

    // From now on the session's end goes to window: end() keeps what is
    // typed and gives the exit status, commitData() answers the session
    // manager's request to make everything safe. Before, the program is
    // starting, and its one-time work on the file is stopped and undone.
    void setMainWindow(QWidget *window, std::function<int()> end,
                       std::function<void(QSessionManager &)> commitData);

    // Whether the session has ended; the program is then on its way out,
    // with status().
    static bool ended();
    int status() const { return m_status; }

signals:
    // The connection to the session manager broke; the program goes on.
    void managerLost();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void end();

    QSocketNotifier *m_notifier = nullptr;
    QPointer<QWidget> m_window;
    std::function<int()> m_end;
    std::function<void(QSessionManager &)> m_commitData;
    int m_status = 0;
};

// No message box once the session has ended: nobody is there to answer, and
// the program must not wait. Until then, the boxes of `shown`.
class SessionMessages final : public ledger::MessageService {
public:
    explicit SessionMessages(ledger::MessageService &shown) : m_shown(shown) {}
    ledger::Answer show(QWidget *parent, const QString &text, ledger::Icon icon, ledger::Buttons buttons,
                        const QString &title) override;

private:
    ledger::MessageService &m_shown;
};

} // namespace app
