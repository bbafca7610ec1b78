#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace app {

// SIGTERM and SIGHUP, as at logout or shutdown, end the program through
// onEnd, run from the event loop rather than inside the signal handler. One
// at a time; the signals get their default action back when it goes.
class SessionEnd : public QObject {
    Q_OBJECT
public:
    explicit SessionEnd(std::function<void()> onEnd, QObject *parent = nullptr);
    ~SessionEnd() override;

    bool installed() const { return m_notifier != nullptr; }

private:
    std::function<void()> m_onEnd;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace app
