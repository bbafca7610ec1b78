#include "ledger/services/messages.h"

#include <QMessageBox>
#include <QPushButton>

namespace ledger {

QString applicationTitle() { return QStringLiteral("Quitarel"); }

Answer MessageService::ask(QWidget *parent, const QString &text, Icon icon, Buttons buttons,
                           const QString &title)
{
    return show(parent, text, icon, buttons, title.isEmpty() ? applicationTitle() : title);
}

static QMessageBox::Icon toQt(Icon icon)
{
    switch (icon) {
    case Icon::Critical: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    case Icon::Exclamation: return QMessageBox::Warning;
    case Icon::Information: return QMessageBox::Information;
    case Icon::None: break;
    }
    return QMessageBox::NoIcon;
}

Answer DialogMessageService::show(QWidget *parent, const QString &text, Icon icon,
                                  Buttons buttons, const QString &title)
{
    QMessageBox box(toQt(icon), title.isEmpty() ? applicationTitle() : title, text,
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("messageBox"));
    if (buttons == Buttons::YesNo) {
        QPushButton *yes = box.addButton(QStringLiteral("Sim"), QMessageBox::YesRole);
        QPushButton *no = box.addButton(QStringLiteral("Não"), QMessageBox::NoRole);
        yes->setObjectName(QStringLiteral("yes"));
        no->setObjectName(QStringLiteral("no"));
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes ? Answer::Yes : Answer::No;
    }
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return Answer::Ok;
}

} // namespace ledger
