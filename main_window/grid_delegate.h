#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

// The grid's floating cell editor. Tab leaves the grid for the next control
// even while a cell is being edited, and the window can take the text of an
// open editor before it commits a row.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void destroyEditor(QWidget *editor, const QModelIndex &index) const override;

    // A cell shows and measures at most this many characters of its text:
    // laying out megabytes for a cell a few dozen wide would freeze the
    // window. The editor and the stored value keep the whole text.
    static constexpr int ShownCharacters = 4000;
    QString displayText(const QVariant &value, const QLocale &locale) const override;
    // Tells the ledger's model which rows the user has seen as they are.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    bool isEditing() const { return !m_editor.isNull(); }
    // Hands the open editor's text to the model and closes the editor.
    void commitOpenEditor();

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    mutable QPointer<QWidget> m_editor;
};
