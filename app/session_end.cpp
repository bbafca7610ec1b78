#include "app/session_end.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWidget>

#include <X11/ICE/ICElib.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace app {

namespace {

// [0] written by the handler, [1] read by the event loop.
int ends[2] = {-1, -1};

const int endSignals[] = {SIGTERM, SIGHUP, SIGINT};

bool hasEnded = false;
SessionEnd *instance = nullptr;

extern "C" void onEndSignal(int)
{
    const char byte = 1;
    const int saved = errno;
    (void)::write(ends[0], &byte, 1);
    errno = saved;
}

// libICE's own handler exits the process when the connection to the session
// manager breaks, and whatever is typed with it. The connection is dead:
// its descriptor becomes one that never has anything to read, so that the
// toolkit is not woken for it again, and the program goes on.
extern "C" void onIceIOError(IceConn connection)
{
    const int fd = IceConnectionNumber(connection);
    const int quiet = ::eventfd(0, EFD_CLOEXEC);
    if (fd >= 0 && quiet >= 0)
        ::dup3(quiet, fd, O_CLOEXEC);
    if (quiet >= 0)
        ::close(quiet);
    if (instance)
        QMetaObject::invokeMethod(instance, &SessionEnd::managerLost, Qt::QueuedConnection);
}

} // namespace

void SessionEnd::catchSignals()
{
    if (ends[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : endSignals) {
        // A signal the program was started to ignore (nohup, a job in the
        // background) stays ignored.
        struct sigaction before {};
        if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(s, &action, nullptr);
    }
}

SessionEnd::SessionEnd(QObject *parent) : QObject(parent)
{
    catchSignals();
    instance = this;
    if (ends[1] >= 0) {
        m_notifier = new QSocketNotifier(ends[1], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char bytes[64];
            while (::read(ends[1], bytes, sizeof bytes) > 0) {
            }
            end();
        });
    }
    QCoreApplication::instance()->installEventFilter(this);
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
            if (m_commitData && !hasEnded)
                m_commitData(manager);
        }, Qt::DirectConnection);
        // Started again by the session, in another folder, it would open
        // another ledger: the user starts it where the ledger is.
        connect(gui, &QGuiApplication::saveStateRequest, this, [](QSessionManager &manager) {
            manager.setRestartHint(QSessionManager::RestartNever);
        }, Qt::DirectConnection);
    }
    IceSetIOErrorHandler(onIceIOError);
}

SessionEnd::~SessionEnd()
{
    instance = nullptr;
}

void SessionEnd::setMainWindow(QWidget *window, std::function<int()> end,
                               std::function<void(QSessionManager &)> commitData)
{
    m_window = window;
    m_end = std::move(end);
    m_commitData = std::move(commitData);
}

bool SessionEnd::ended()
{
    return hasEnded;
}

void SessionEnd::end()
{
    if (hasEnded)
        return;
    hasEnded = true;
    m_status = m_end ? m_end() : EXIT_SUCCESS;
    // Every loop ends, a modal window's or a message box's too.
    QCoreApplication::exit(m_status);
}

bool SessionEnd::eventFilter(QObject *watched, QEvent *event)
{
    // The session manager's order to quit comes as a Quit to the application,
    // while the main window is open or before it exists; the program's own
    // quit comes once the window has closed.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        const bool starting = !m_end;
        if (hasEnded || starting || (m_window && m_window->isVisible())) {
            end();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

ledger::Answer SessionMessages::show(QWidget *parent, const QString &text, ledger::Icon icon,
                                     ledger::Buttons buttons, const QString &title)
{
    if (SessionEnd::ended())
        return buttons == ledger::Buttons::YesNo ? ledger::Answer::No : ledger::Answer::Ok;
    return m_shown.show(parent, text, icon, buttons, title);
}

} // namespace app
