/*
 * Asks for a password in a modal dialog and hands it to the caller once. ask() runs the window; OK
 * moves the text from the box into m_password and accepts, and takePassword() then moves it out.
 * Cancelling leaves m_password without a value.
 */
#include "window_services/password_window.h"

#include "ledger/pg/texts.h"
#include "window_services/window_look.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The look every window shares: input boxes cyan, a modal window's buttons
// light orange.
void paint(QWidget *w, QPalette::ColorRole role, const QColor &colour)
{
    QPalette p = w->palette();
    // Only these two groups change; a disabled widget keeps its own colour.
    p.setColor(QPalette::Active, role, colour);
    p.setColor(QPalette::Inactive, role, colour);
    w->setPalette(p);
}

} // namespace

SENHA::SENHA(const ledger::pg::Target &target, QWidget *owner)
    : QDialog(owner),
      m_label1(new QLabel(this)),
      m_text1(new QLineEdit(this)),
      m_command1(new QPushButton(QStringLiteral("OK"), this)),
      m_command2(new QPushButton(QStringLiteral("Cancelar"), this))
{
    setObjectName(QStringLiteral("SENHA"));
    setWindowTitle(QStringLiteral("Senha do servidor"));
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_command1->setObjectName(QStringLiteral("Command1"));
    m_command2->setObjectName(QStringLiteral("Command2"));

    m_label1->setText(QStringLiteral("Senha de %1 para %2:").arg(target.user, ledger::pg::texts::where(target)));
    m_label1->setWordWrap(true);
    m_label1->setBuddy(m_text1);
    m_text1->setEchoMode(QLineEdit::Password);
    paint(m_text1, QPalette::Base, QColor(0, 255, 255));
    for (QPushButton *b : {m_command1, m_command2})
        paint(b, QPalette::Button, QColor(255, 192, 128));
    // Enter in the box is OK, Esc is Cancelar, as in any password prompt.
    m_command1->setDefault(true);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_command1);
    buttons->addWidget(m_command2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label1);
    layout->addWidget(m_text1);
    layout->addLayout(buttons);

    connect(m_command1, &QPushButton::clicked, this, &SENHA::Command1_Click);
    connect(m_command2, &QPushButton::clicked, this, &QDialog::reject);
    // Nothing typed outlives the window.
    connect(this, &QDialog::rejected, m_text1, &QLineEdit::clear);

    // The order matters: fonts are settled before sizeHint() measures the captions, and the size
    // is fixed before prepareForm() centres the window by it. The width is at least 440, so a hint
    // of 300×120 gives 440×120.
    ledger::dressWindow(this);
    setMinimumWidth(440);
    setFixedSize(sizeHint().expandedTo(QSize(440, 0)));
    ledger::prepareForm(this);
    m_text1->setFocus();
}

SENHA::~SENHA() = default;

void SENHA::Command1_Click()
{
    QString typed = m_text1->text();
    // accept() doesn't emit rejected(), so the clearing tied to that signal won't run here and the
    // box is emptied by hand.
    m_text1->clear();
    m_password = ledger::pg::Secret::take(typed);
    accept();
}

std::optional<ledger::pg::Secret> SENHA::takePassword()
{
    std::optional<ledger::pg::Secret> out = std::move(m_password);
    // A moved-from optional still holds a value, so without the reset a second call would return a
    // moved-from Secret instead of none.
    m_password.reset();
    return out;
}

std::optional<ledger::pg::Secret> SENHA::ask(const ledger::pg::Target &target, QWidget *owner)
{
    SENHA window(target, owner);
    // Cancelar, Esc and closing the window all end here.
    if (window.exec() != QDialog::Accepted)
        return std::nullopt;
    return window.takePassword();
}
