#include "window_services/window_look.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace ledger {

namespace {

// Liberation Sans has Arial's widths glyph for glyph, and MS Sans Serif's
// are near Arial's. For Trebuchet MS, PT Sans is the nearest of Debian's free
// faces that leaves every caption of the forms whole: in bold it runs 0.89 to
// 1.01 (0.92 on average) of Trebuchet MS's widths on them, in regular 0.95 to
// 1.02 on cell text. Nearer faces in bold cut "Buscar por:", as Trebuchet MS
// itself would.
struct Face {
    const char *form;
    const char *drawn;
};
constexpr Face faces[] = {
    {"Arial", "Liberation Sans"},
    {"MS Sans Serif", "Liberation Sans"},
    {"Trebuchet MS", "PT Sans"},
};
constexpr const char *defaultFace = "Liberation Sans";

class EnterPressesButton final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto *button = qobject_cast<QPushButton *>(watched);
        if (!button || !button->isEnabled())
            return false;
        // Held down, the key presses once, as Space does.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

} // namespace

QString faceFor(const QString &formFace)
{
    for (const Face &face : faces)
        if (formFace.compare(QLatin1String(face.form), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(face.drawn);
    return formFace;
}

QFont defaultFont()
{
    QFont font(QString::fromLatin1(defaultFace));
    font.setPointSizeF(8.25);
    return font;
}

void dressWindow(QWidget *window)
{
    // What the form leaves unset (often the size) comes from the default,
    // never from the machine's own default font.
    window->setFont(window->testAttribute(Qt::WA_SetFont) ? window->font().resolve(defaultFont())
                                                           : defaultFont());
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    // Parents come before their children, so a control that inherits its
    // font already has the chosen face.
    for (QWidget *widget : widgets) {
        if (!widget->testAttribute(Qt::WA_SetFont))
            continue;
        QFont font = widget->font();
        const QString drawn = faceFor(font.family());
        if (drawn != font.family()) {
            font.setFamilies({drawn});
            widget->setFont(font);
        }
    }

    auto *enter = new EnterPressesButton(window);
    for (QPushButton *button : window->findChildren<QPushButton *>())
        button->installEventFilter(enter);
}

void prepareForm(QWidget *window)
{
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    widgets.prepend(window);
    for (QWidget *widget : widgets) {
        const QVariant size = widget->property("pointSizeF");
        if (!size.isValid())
            continue;
        QFont font = widget->font();
        font.setPointSizeF(size.toDouble());
        widget->setFont(font);
    }

    for (QComboBox *box : window->findChildren<QComboBox *>()) {
        if (!box->isEditable())
            continue;
        // Filling the list made the first item current behind the design
        // text; opening the list would offer it as chosen. The text stays,
        // tied to no item.
        if (box->currentIndex() != -1) {
            const QString design = box->currentText();
            box->setCurrentIndex(-1);
            box->setEditText(design);
        }
        // The default completer ignores case and would turn a typed text
        // into the item it matches; what is typed stays letter for letter.
        box->setCompleter(nullptr);
    }

    const QWidget *owner = window->parentWidget();
    if (const QScreen *screen = owner ? owner->screen() : window->screen())
        window->move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                         screen->availableGeometry())
                         .topLeft());
}

} // namespace ledger
