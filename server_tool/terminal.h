#pragma once

#include "ledger/pg/connection.h"

#include <QString>

#include <optional>

// What the admin tool does with the terminal: asks for a password without
// echo, and draws a progress bar for long work.
namespace server_tool {

// Asks on the controlling terminal (/dev/tty) for the password of the
// target, without echo, and gives it in memory only. No value when there is
// no terminal, or when the user ends the input (Ctrl+D).
std::optional<ledger::pg::Secret> askPassword(const ledger::pg::Target &target);

// A bar on the standard error, only when it is a terminal.
class ProgressBar {
public:
    ProgressBar();
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    void show(qint64 done, qint64 total, const QString &label);
    // Ends the bar's line.
    void finish();

private:
    bool m_terminal = false;
    bool m_drawn = false;
};

} // namespace server_tool
