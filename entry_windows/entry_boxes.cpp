#include "entry_windows/entry_boxes.h"

#include "ledger/services/masked_date_box.h"
#include "ledger/services/window_look.h"

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <algorithm>
#include <limits>

namespace entry_windows {

namespace {

// QDialog turns Esc into reject() and Enter into a click of the default
// button; these windows have neither, so both keys are swallowed once they
// reach the window unhandled.
class NoDefaultKeys final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            switch (static_cast<QKeyEvent *>(event)->key()) {
            case Qt::Key_Escape:
            case Qt::Key_Return:
            case Qt::Key_Enter:
                return true;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Designer keeps whole points only, so the forms give the old quarter-point
// sizes in a pointSizeF property.
void applyPointSizes(QDialog *window)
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
}

void prepareTypeBox(QComboBox *box)
{
    // Filling the list made the first item current behind the design text;
    // the text stays, tied to no item.
    if (box->currentIndex() != -1) {
        const QString design = box->currentText();
        box->setCurrentIndex(-1);
        box->setEditText(design);
    }
    // No completion and no case-folding match on Enter: the text is what was
    // typed, letter for letter.
    box->setCompleter(nullptr);
    box->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
}

// An option group is one tab stop, and Tab lands on the chosen option. Qt
// moves the stop along as the focus moves within the group.
void makeOptionGroupsOneStop(QDialog *window)
{
    for (QRadioButton *option : window->findChildren<QRadioButton *>()) {
        if (option->isChecked() || !option->autoExclusive())
            continue;
        const auto group = option->parentWidget()->findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly);
        if (std::any_of(group.begin(), group.end(), [](QRadioButton *b) { return b->isChecked(); }))
            option->setFocusPolicy(Qt::FocusPolicy(option->focusPolicy() & ~Qt::TabFocus));
    }
}

} // namespace

void prepareWindow(QDialog *window)
{
    window->setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                           | Qt::CustomizeWindowHint);
    window->setFixedSize(window->size());

    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    window->installEventFilter(new NoDefaultKeys(window));

    for (QComboBox *box : window->findChildren<QComboBox *>())
        prepareTypeBox(box);
    makeOptionGroupsOneStop(window);

    applyPointSizes(window);
    ledger::dressWindow(window);
    // A label takes the width of its text; its height stays as laid out, so
    // it does not reach into the box beneath it.
    for (QLabel *label : window->findChildren<QLabel *>())
        label->resize(label->sizeHint().width(), label->height());

    QScreen *screen = window->parentWidget() ? window->parentWidget()->screen()
                                             : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
}

void EntryBoxes::bind(ledger::Column column, QLineEdit *box)
{
    m_boxes.append({column, box, qobject_cast<ledger::MaskedDateBox *>(box), nullptr, false});
}

void EntryBoxes::bind(ledger::Column column, QComboBox *box)
{
    m_boxes.append({column, nullptr, nullptr, box, false});
}

void EntryBoxes::bindNumbered(QWidget *window, ledger::Column last)
{
    for (int i = ledger::index(ledger::Column::NroDocumento); i <= ledger::index(last); ++i) {
        QWidget *box = window->findChild<QWidget *>(QStringLiteral("Text%1").arg(i));
        if (auto *combo = qobject_cast<QComboBox *>(box))
            bind(ledger::columnAt(i), combo);
        else if (auto *line = qobject_cast<QLineEdit *>(box))
            bind(ledger::columnAt(i), line);
        else
            qFatal("entry window without box Text%d", i);
    }
}

ledger::Status EntryBoxes::load(ledger::DataControl &data)
{
    for (Box &box : m_boxes) {
        QVariant value;
        const ledger::Status read = data.recordset().Fields(ledger::columnName(box.column)).read(value);
        // The file refused the read: the other copies would wait and fail too.
        if (!read && data.currentRow() >= 0)
            return read;
        if (!read || value.isNull())
            continue;
        const QString text = value.toString();
        if (box.date) {
            if (!box.date->SetText(text)) {
                box.hidden = true;
                continue;
            }
            box.date->setCursorPosition(0);
        } else if (box.line) {
            box.line->setText(text);
            box.line->setCursorPosition(0);
        } else {
            box.combo->setEditText(text);
            box.combo->lineEdit()->setCursorPosition(0);
        }
    }
    return ledger::Status::success();
}

const EntryBoxes::Box *EntryBoxes::find(ledger::Column column) const
{
    for (const Box &box : m_boxes)
        if (box.column == column)
            return &box;
    return nullptr;
}

QString EntryBoxes::text(ledger::Column column) const
{
    const Box *box = find(column);
    if (!box)
        return {};
    if (box->date)
        return box->date->Text();
    if (box->line)
        return box->line->text();
    return box->combo->currentText();
}

QHash<ledger::Column, QString> EntryBoxes::texts() const
{
    QHash<ledger::Column, QString> all;
    for (const Box &box : m_boxes)
        all.insert(box.column, text(box.column));
    return all;
}

void EntryBoxes::setTexts(const QHash<ledger::Column, QString> &texts)
{
    for (const Box &box : m_boxes) {
        const auto kept = texts.constFind(box.column);
        if (kept == texts.constEnd())
            continue;
        if (box.date)
            (void)box.date->SetText(*kept);
        else if (box.line)
            box.line->setText(*kept);
        else
            box.combo->setEditText(*kept);
    }
}

bool EntryBoxes::hidesStoredValue(ledger::Column column) const
{
    const Box *box = find(column);
    return box && box->hidden;
}

ledger::Status EntryBoxes::write(ledger::Recordset &recordset, const QList<ledger::Column> &keep) const
{
    for (const Box &box : m_boxes) {
        if (keep.contains(box.column))
            continue;
        if (auto s = recordset.Fields(ledger::columnName(box.column)).setValue(text(box.column)); !s)
            return s;
    }
    return ledger::Status::success();
}

ledger::Status storeRow(ledger::Recordset &recordset, ledger::Status (ledger::Recordset::*open)(),
                        const std::function<ledger::Status()> &fill)
{
    ledger::Status status = (recordset.*open)();
    if (status)
        status = fill();
    if (status)
        status = recordset.Update();
    if (!status)
        recordset.CancelUpdate();
    return status;
}

void reportRefusal(const ledger::Services &services, QWidget *parent, const ledger::Status &refusal)
{
    services.messages.ask(parent, refusal.reason(), ledger::Icon::Critical, ledger::Buttons::Ok);
}

} // namespace entry_windows
