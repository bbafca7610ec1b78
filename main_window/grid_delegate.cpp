#include "main_window/grid_delegate.h"

#include "main_window/ledger_model.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <limits>

QWidget *GridDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
    editor->setObjectName(QStringLiteral("DBGrid1Editor"));
    // A cell holds text of any length; the editor's own limit would cut it.
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        line->setMaxLength(std::numeric_limits<int>::max());
    m_editor = editor;
    return editor;
}

QString GridDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text.size() > ShownCharacters) {
            // Not inside a surrogate pair.
            qsizetype cut = ShownCharacters;
            if (text.at(cut - 1).isHighSurrogate())
                --cut;
            return QStyledItemDelegate::displayText(QVariant(text.left(cut) + QChar(0x2026)), locale);
        }
    }
    return QStyledItemDelegate::displayText(value, locale);
}

void GridDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    if (const auto *ledger = qobject_cast<const LedgerModel *>(index.model()))
        ledger->painted(index.row());
}

void GridDelegate::destroyEditor(QWidget *editor, const QModelIndex &index) const
{
    if (editor == m_editor)
        m_editor = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
}

void GridDelegate::commitOpenEditor()
{
    if (QWidget *editor = m_editor) {
        m_editor = nullptr;
        emit commitData(editor);
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

// Whether a key, pressed in the open editor, is meant for the grid: Tab
// leaves it; Up and Down move to another row; Left and Right move to the next
// cell once the caret stands at that edge of the text.
static bool keyLeavesCell(QObject *object, const QKeyEvent *key)
{
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)) {
        return key->key() == Qt::Key_Backtab
            || (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)));
    }
    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const auto *line = qobject_cast<const QLineEdit *>(object);
        if (!line || line->hasSelectedText())
            return false;
        return key->key() == Qt::Key_Left ? line->cursorPosition() == 0
                                          : line->cursorPosition() == line->text().size();
    }
    default:
        return false;
    }
}

bool GridDelegate::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (keyLeavesCell(object, key)) {
            auto *editor = qobject_cast<QWidget *>(object);
            // The view that owns the editor (the editor sits in its viewport).
            QWidget *view = editor ? editor->parentWidget() : nullptr;
            while (view && !qobject_cast<QAbstractItemView *>(view))
                view = view->parentWidget();
            if (editor == m_editor)
                m_editor = nullptr;
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            if (view) {
                // The view itself moves to the next cell or control.
                QKeyEvent again(QEvent::KeyPress, key->key(), key->modifiers(), key->text());
                QCoreApplication::sendEvent(view, &again);
            }
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
