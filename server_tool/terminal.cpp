/*
 * Talks to the terminal with raw writes: a password prompt with echo off, and a progress bar
 * redrawn in place. The prompt parks the terminal's descriptor and settings in file-level globals,
 * where the signal handler can reach them, so only one prompt may run at a time. The bar shares
 * just the write loop with it and remembers whether a line is still open.
 */
#include "server_tool/terminal.h"

#include "ledger/pg/texts.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace server_tool {

namespace {

// The terminal as it was, put back by the signal handler too, so that an
// interrupted prompt does not leave the shell without echo.
int g_tty = -1;
termios g_saved {};
volatile sig_atomic_t g_echoOff = 0;

void restoreAndRaise(int sig)
{
    if (g_echoOff)
        ::tcsetattr(g_tty, TCSAFLUSH, &g_saved);
    // The signal stays blocked while its handler runs, so the raised one takes its default action,
    // ending the process, once this returns.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

} // namespace

std::optional<ledger::pg::Secret> askPassword(const ledger::pg::Target &target)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return std::nullopt;
    termios saved {};
    if (::tcgetattr(tty, &saved) != 0) {
        ::close(tty);
        return std::nullopt;
    }
    // The handler reads both globals, so they are filled before it is installed.
    g_tty = tty;
    g_saved = saved;
    struct sigaction handler {}, oldInt {}, oldTerm {}, oldHup {};
    handler.sa_handler = &restoreAndRaise;
    ::sigaction(SIGINT, &handler, &oldInt);
    ::sigaction(SIGTERM, &handler, &oldTerm);
    ::sigaction(SIGHUP, &handler, &oldHup);
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // Enter still moves the cursor down with echo off; only an input that ended without it needs
    // the newline written below.
    quiet.c_lflag |= ECHONL;
    // Set before echo changes, so a signal arriving between the two steps still restores the
    // terminal.
    g_echoOff = 1;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    // Echo goes off before the prompt shows: an answer typed at once would
    // otherwise be echoed, then flushed with what came before the prompt.
    writeAll(tty, QStringLiteral("Senha de %1 para %2: ")
                      .arg(target.user, ledger::pg::texts::where(target))
                      .toLocal8Bit());

    // Read byte by byte into a buffer that is wiped: no stdio buffer keeps
    // a copy.
    QByteArray line(1024, '\0');
    qsizetype size = 0;
    bool ended = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ended = true;
            break;
        }
        if (c == '\n' || c == '\r')
            break;
        // Bytes past 1024 are read but dropped; the buffer never grows, which could leave an
        // unwiped copy behind.
        if (size < line.size())
            line[size++] = c;
    }

    ::tcsetattr(tty, TCSAFLUSH, &saved);
    g_echoOff = 0;
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    if (ended)
        writeAll(tty, "\n");
    ::close(tty);

    std::optional<ledger::pg::Secret> out;
    // Enter alone gives an empty password; end of input gives none unless something was typed
    // first.
    if (!ended || size > 0)
        out = ledger::pg::Secret::copyOf(line.constData(), size_t(size));
    ::explicit_bzero(line.data(), size_t(line.size()));
    return out;
}

ProgressBar::ProgressBar() : m_terminal(::isatty(STDERR_FILENO)) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::show(qint64 done, qint64 total, const QString &label)
{
    if (!m_terminal)
        return;
    constexpr int Width = 30;
    // A total of zero would divide by zero.
    const qint64 whole = std::max<qint64>(total, 1);
    // 50 of 200 fills 7 of 30 cells and shows 25%.
    const int filled = int(std::clamp<qint64>(done * Width / whole, 0, Width));
    const int percent = int(std::clamp<qint64>(done * 100 / whole, 0, 100));
    // The label goes in last, so a "%1" inside it is not substituted; the closing escape erases
    // what a longer label left.
    const QString bar = QStringLiteral("\r[%1%2] %3% %4\033[K")
                            .arg(QString(filled, u'#'), QString(Width - filled, u' '))
                            .arg(percent, 3)
                            .arg(label);
    writeAll(STDERR_FILENO, bar.toLocal8Bit());
    m_drawn = true;
}

void ProgressBar::finish()
{
    if (m_drawn)
        writeAll(STDERR_FILENO, "\n");
    // Keeps the destructor from adding a second newline after an explicit call.
    m_drawn = false;
}

} // namespace server_tool
