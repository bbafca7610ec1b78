/*
 * Answers message boxes from a queue, after noting each one and letting a hook look at it.
 */
#include "support/scripted_messages.h"

ledger::Answer ScriptedMessages::show(QWidget *, const QString &text, ledger::Icon icon,
                                      ledger::Buttons buttons, const QString &title)
{
    m_shown.append({text, icon, buttons, title});
    if (m_onShow)
        m_onShow(m_shown.last());
    // An Ok box takes nothing from the script.
    if (buttons == ledger::Buttons::Ok)
        return ledger::Answer::Ok;
    if (!m_script.isEmpty())
        return m_script.takeFirst();
    return fallback;
}
