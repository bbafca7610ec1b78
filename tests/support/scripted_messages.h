#pragma once

#include "window_services/messages.h"

#include <QList>
#include <QString>

#include <functional>

// Records every message box and answers it from a script instead of
// showing it. With no scripted answer left, Yes/No boxes get `fallback`.
class ScriptedMessages final : public ledger::MessageService {
public:
    struct Shown {
        QString text;
        ledger::Icon icon;
        ledger::Buttons buttons;
        QString title;
    };

    ledger::Answer show(QWidget *parent, const QString &text, ledger::Icon icon,
                        ledger::Buttons buttons, const QString &title) override;

    void answer(ledger::Answer a) { m_script.append(a); }
    // Runs while the box would be up (e.g. to look at the grid behind it).
    void onShow(std::function<void(const Shown &)> f) { m_onShow = std::move(f); }

    const QList<Shown> &shown() const { return m_shown; }
    const Shown &last() const { return m_shown.last(); }
    int count() const { return int(m_shown.size()); }
    void clear() { m_shown.clear(); m_script.clear(); }

    ledger::Answer fallback = ledger::Answer::No;

private:
    QList<Shown> m_shown;
    QList<ledger::Answer> m_script;
    std::function<void(const Shown &)> m_onShow;
};
