#include "ledger/services/messages.h"

#include "ledger/services/program_icon.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>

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

// A window manager draws the title in a face of its own, often bold and
// larger, beside the window's icon and up to three buttons; QMessageBox makes
// room only for the title in the program's face, so under openbox short
// messages had their titles cut to "…". The room here is the title in a
// bold face of at least 10 pt, and eight of its lines' height for the icon,
// the buttons and their margins.
static int titleBarWidth(const QString &title)
{
    QFont face = QApplication::font();
    face.setBold(true);
    face.setPointSizeF(std::max(face.pointSizeF(), 10.0));
    const QFontMetrics metrics(face);
    return metrics.horizontalAdvance(title) + 8 * metrics.height();
}

static void makeRoomForTitle(QMessageBox &box)
{
    // A row of its own across the box, as wide as the title bar needs.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(titleBarWidth(box.windowTitle()), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
}

Answer DialogMessageService::show(QWidget *parent, const QString &text, Icon icon,
                                  Buttons buttons, const QString &title)
{
    QMessageBox box(toQt(icon), title.isEmpty() ? applicationTitle() : title, text,
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowIcon(programIcon());
    makeRoomForTitle(box);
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
