// A cell's text of any length: shown cut, kept whole.

#include "main_window/grid_delegate.h"

#include <QLineEdit>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest/QTest>

class TestGridDelegate : public QObject {
    Q_OBJECT
private slots:
    void longTextShownCutKeptWhole_data();
    void longTextShownCutKeptWhole();
};

void TestGridDelegate::longTextShownCutKeptWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("shown");   // characters shown before the ellipsis; -1: all, no ellipsis
    const int limit = GridDelegate::ShownCharacters;
    QTest::newRow("short") << QStringLiteral("Conta de luz") << -1;
    QTest::newRow("at the limit") << QString(limit, u'a') << -1;
    QTest::newRow("one past the limit") << QString(limit + 1, u'b') << limit;
    // "😀" is two UTF-16 units; the cut must not split it.
    QTest::newRow("a pair across the limit") << QString(limit - 1, u'c') + QString::fromUtf8("😀") + QStringLiteral("fim")
                                             << limit - 1;
    QTest::newRow("10 MB") << QString(10 * 1024 * 1024, u'd') << limit;
}

void TestGridDelegate::longTextShownCutKeptWhole()
{
    QFETCH(QString, text);
    QFETCH(int, shown);
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), text);
    QTableView view;
    view.setModel(&model);
    GridDelegate delegate;
    view.setItemDelegate(&delegate);

    const QString display = delegate.displayText(text, QLocale());
    if (shown < 0) {
        QCOMPARE(display, text);
    } else {
        QCOMPARE(display.size(), shown + 1);
        QVERIFY(text.startsWith(display.chopped(1)));
        QCOMPARE(display.back(), QChar(0x2026));
    }
    // Measured from what is shown, not from the whole text.
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    QVERIFY(delegate.sizeHint(option, model.index(0, 0)).width() < 100000);

    // The editor gets every character and gives every one back (not timed
    // on the 10 MB text: a line editor lays out all of it).
    if (text.size() > 100000)
        return;
    QWidget *editor = delegate.createEditor(view.viewport(), option, model.index(0, 0));
    auto *line = qobject_cast<QLineEdit *>(editor);
    QVERIFY(line);
    delegate.setEditorData(editor, model.index(0, 0));
    QCOMPARE(line->text(), text);
    line->setText(text + QStringLiteral("!"));
    delegate.setModelData(editor, &model, model.index(0, 0));
    QCOMPARE(model.data(model.index(0, 0)).toString(), text + QStringLiteral("!"));
    delete editor;
}

QTEST_MAIN(TestGridDelegate)
#include "tst_grid_delegate.moc"
