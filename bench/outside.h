#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

namespace bench {

// A virtual X display of the benchmark's own (Xvfb), on which programs are
// started as processes and watched from outside, as a user sees them: the
// screen is read every 2 ms from the moment the process is started.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // False (with why()) when there is no Xvfb, or it did not start.
    bool ok() const;
    QString why() const;

    // Starts program with arguments in folder on this display, and gives the
    // milliseconds from the start until the part rows of its window (relative
    // to the window) first showed what it shows once it has stayed the same
    // for a while: the rows painted for good. -1 when the window never
    // settled. The process is ended afterwards.
    double timeToRows(const QString &program, const QStringList &arguments, const QString &folder,
                      const QRect &rows);

private:
    struct Server;
    std::unique_ptr<Server> m_server;
};

} // namespace bench
