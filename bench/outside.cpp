#include "bench/outside.h"

#include "bench/common.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <cstdio>
#include <cstdint>
#include <thread>
#include <vector>

// Xlib last: its macros (None, Bool, Status...) would clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace bench {

namespace {

// How often the screen is read, and how long the rows must stay as they
// are to count as painted for good.
constexpr auto PollEvery = std::chrono::milliseconds(2);
constexpr double SettledMs = 1000;
constexpr double GiveUpMs = 30000;

// A reading that fails (a window gone at that moment) is no reason to end.
int ignoreErrors(Display *, XErrorEvent *) { return 0; }

std::uint64_t fnv(const char *data, size_t size)
{
    std::uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ std::uint8_t(data[i])) * 1099511628211ull;
    return h | 1;   // 0 stands for "nothing on screen yet"
}

// The time the process's main thread has run, from the scheduler's own
// count in nanoseconds.
double mainThreadCpuMs(qint64 pid)
{
    if (pid <= 0)
        return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/schedstat", static_cast<long long>(pid));
    FILE *f = std::fopen(path, "r");
    if (!f)
        return 0;
    unsigned long long ns = 0;
    const int read = std::fscanf(f, "%llu", &ns);
    std::fclose(f);
    return read == 1 ? double(ns) / 1e6 : 0;
}

} // namespace

struct VirtualDisplay::Server {
    QProcess xvfb;
    QProcess bus;
    Display *display = nullptr;
    QString name;
    QString busAddress;
    QString why;
};

namespace {

// Starts program, which says what it has to say on its first line of
// standard output, and gives that line (empty when it did not start).
QString firstLineOf(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    QByteArray said;
    while (!said.contains('\n') && process.waitForReadyRead(10000))
        said += process.readAllStandardOutput();
    return QString::fromLocal8Bit(said.left(said.indexOf('\n'))).trimmed();
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
}

} // namespace

VirtualDisplay::VirtualDisplay() : m_server(std::make_unique<Server>())
{
    Server &s = *m_server;
    // Xvfb picks a free display itself and says which on its standard output.
    bool number = false;
    const int n = firstLineOf(s.xvfb, QStringLiteral("Xvfb"),
                              {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp")})
                      .toInt(&number);
    if (!number) {
        s.why = QStringLiteral("Xvfb did not start (scripts/bench.sh installs it)");
        return;
    }
    // A session's own bus, as on a desktop: without one, a program that
    // tells the accessibility bus what it shows would first try to start one.
    s.busAddress = firstLineOf(s.bus, QStringLiteral("dbus-daemon"),
                               {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (s.busAddress.isEmpty()) {
        s.why = QStringLiteral("dbus-daemon did not start (scripts/bench.sh installs it)");
        return;
    }
    s.name = QStringLiteral(":%1").arg(n);
    XSetErrorHandler(ignoreErrors);
    s.display = XOpenDisplay(s.name.toLatin1().constData());
    if (!s.display) {
        s.why = QStringLiteral("cannot open the display %1").arg(s.name);
        return;
    }
    // A white root: nothing there looks like rows.
    const Window root = DefaultRootWindow(s.display);
    XSetWindowBackground(s.display, root, WhitePixel(s.display, DefaultScreen(s.display)));
    XClearWindow(s.display, root);
    XSync(s.display, False);
}

VirtualDisplay::~VirtualDisplay()
{
    if (m_server->display)
        XCloseDisplay(m_server->display);
    stop(m_server->xvfb);
    stop(m_server->bus);
}

bool VirtualDisplay::ok() const { return m_server->display != nullptr; }

QString VirtualDisplay::why() const { return m_server->why; }

double VirtualDisplay::timeToRows(const QString &program, const QStringList &arguments, const QString &folder,
                                  const QRect &rows)
{
    Display *d = m_server->display;
    const Window root = DefaultRootWindow(d);
    const int screenWidth = DisplayWidth(d, DefaultScreen(d));
    const int screenHeight = DisplayHeight(d, DefaultScreen(d));

    // The largest window on screen: the program's main window (there is no
    // window manager to add frames or other windows).
    const auto shownWindow = [&](XWindowAttributes &out) {
        Window rootBack = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        bool found = false;
        if (XQueryTree(d, root, &rootBack, &parent, &children, &count)) {
            int largest = 0;
            for (unsigned i = 0; i < count; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable
                    && a.width * a.height > largest) {
                    largest = a.width * a.height;
                    out = a;
                    found = true;
                }
            }
            XFree(children);
        }
        return found;
    };

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_server->name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_server->busAddress);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(folder);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());

    struct Seen {
        double at;
        std::uint64_t rows;
        double cpuMs;   // of the process's main thread so far
    };
    std::vector<Seen> seen;
    seen.reserve(size_t(GiveUpMs / 2) + 16);
    const auto start = Clock::now();
    child.start(program, arguments);
    double changedAt = 0;
    std::uint64_t last = 0;
    while (true) {
        const double at = msSince(start);
        std::uint64_t now = 0;
        XWindowAttributes a{};
        if (shownWindow(a)) {
            const QRect part = rows.translated(a.x, a.y).intersected(QRect(0, 0, screenWidth, screenHeight));
            if (!part.isEmpty() && rows.right() < a.width && rows.bottom() < a.height) {
                if (XImage *image = XGetImage(d, root, part.x(), part.y(), unsigned(part.width()),
                                              unsigned(part.height()), AllPlanes, ZPixmap)) {
                    now = fnv(image->data, size_t(image->bytes_per_line) * size_t(image->height));
                    XDestroyImage(image);
                }
            }
        }
        seen.push_back({at, now, mainThreadCpuMs(child.processId())});
        if (now != last) {
            last = now;
            changedAt = at;
        }
        if (last != 0 && at - changedAt >= SettledMs)
            break;
        if (at > GiveUpMs || child.state() == QProcess::NotRunning) {
            last = 0;
            break;
        }
        std::this_thread::sleep_for(PollEvery);
    }

    if (child.state() != QProcess::NotRunning) {
        ::kill(pid_t(child.processId()), SIGTERM);
        if (!child.waitForFinished(5000))
            child.kill();
    }
    child.waitForFinished(5000);
    if (qEnvironmentVariableIsSet("QUITAREL_BENCH_TRACE")) {
        std::uint64_t prev = 0;
        for (const Seen &s : seen)
            if (s.rows != prev) {
                std::fprintf(stderr, "  %s: %.1f ms (%.1f ms on the main thread): %s\n",
                             qPrintable(QFileInfo(program).fileName()), s.at, s.cpuMs,
                             s.rows == last ? "settled" : s.rows ? "changed" : "none");
                prev = s.rows;
            }
    }
    if (last == 0)
        return -1;
    for (const Seen &s : seen)
        if (s.rows == last)
            return s.at;
    return -1;
}

} // namespace bench
