#pragma once

#include "ledger/date_rule.h"
#include "window_services/messages.h"

#include <utility>

class QWidget;

namespace ledger {

// What every window is given besides the data control: the message boxes,
// today, and the date as text.
struct Services {
    MessageService &messages;
    const Clock &clock;
    const DateRule &dates;
};

// A fresh instance at every opening, shown modally over its owner; the call
// returns when the window has closed and the instance is gone.
template <class Window, class... Args>
void openModal(QWidget *owner, Args &&...args)
{
    Window window(std::forward<Args>(args)..., owner);
    window.exec();
}

} // namespace ledger
