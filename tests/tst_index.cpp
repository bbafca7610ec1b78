/*
 * Drives the main window as a user would and compares what it shows with what the ledger file
 * holds. Entries go into the file first, the window is opened on it, and keys and clicks then pass
 * through the focused widget, the cell editor and the model's pending row before anything reaches
 * the file. The rule behind most of the editing tests is that typed cells stay pending until the
 * row is left or a command runs, and that a refused write keeps them typed and stops the command.
 * Message boxes are answered through the fixture, so their texts, icons and number can be
 * compared. The first tests hold the look instead: places, fonts, colours, captions and the order
 * of Tab.
 */
#include "support/main_window_fixture.h"

#include <QFontInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QtTest/QtTest>

using ledger::Answer;
using ledger::Buttons;
using ledger::Column;
using ledger::Icon;

// Qt Test runs the private slots in the order declared and feeds each slot the rows of the one
// with the same name plus _data. Each test builds its own MainWindow, so no entry, filter or
// message carries over from one test, or one data row, to the next.
class TestIndex : public QObject {
    Q_OBJECT

private slots:
    void controls_data();
    void controls();
    void windowLook();
    void gridLook();
    void tabOrder();
    void gridShowsEveryEntry();
    void currentRowIsShared();
    void editStoredOnLeavingRow();
    void newRowStartsEntry();
    void newRowInEmptyTable();
    void deleteKeyRemovesNothing();
    void tabLeavesGridWhileEditing();
    void typingRightAfterAClick_data();
    void typingRightAfterAClick();
    void arrowKeysDoNotWrap();
    void arrowKeysLeaveTheEditorAtItsEdges();
    void idEditRefused();
    void refusedRowStaysTyped();
    void pendingRowStoredBeforeCommand_data();
    void pendingRowStoredBeforeCommand();
    void exitQuestion_data();
    void exitQuestion();
};

// Places are in twips, 15 to a pixel, so the numbers here are not what geometry() returns;
// controls() divides them. All of these divide by 15 without a remainder, and a new row should
// too, or the integer division drops a fraction.
void TestIndex::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("shown");

    // The texts carry accents and go through fromUtf8; fromLatin1 would garble "Lançamento". Names
    // and kinds are plain ASCII. The name doubles as the data row's tag, so a failure tells which
    // control it was.
    const auto row = [](const char *name, const char *kind, QRect r, const char *text, const char *tip,
                        bool shown = true) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << r
                            << QString::fromUtf8(text) << QString::fromUtf8(tip) << shown;
    };
    row("Label2", "QLabel", {-2550, 0, 15915, 690}, "", "");
    row("Image1", "QLabel", {150, 75, 480, 480}, "", "");
    row("Label1", "QLabel", {4080, 75, 3015, 480}, "Quitarel", "");
    row("DBGrid1", "QTableView", {75, 825, 13050, 3990}, "", "");
    // The five buttons of this line share a pixel column with their neighbours: Command1 covers
    // pixels 13 to 93 (195 / 15, 81 wide) and Command2 starts at 93 (1395 / 15).
    row("Command1", "QPushButton", {195, 4950, 1215, 465}, "Novo Lançamento", "Cria uma nova conta");
    row("Command2", "QPushButton", {1395, 4950, 1215, 465}, "Alterar Lançamento", "Altera a Conta selecionada");
    row("Command3", "QPushButton", {2595, 4950, 1215, 465}, "Excluir Lançamento", "Exclui a conta Selecionada");
    row("Command4", "QPushButton", {3795, 4950, 1215, 465}, "Baixar Lançamento", "Baixar (Pagar) a conta atual");
    row("Command5", "QPushButton", {4995, 4950, 1215, 465}, "Localizar", "Localiza um Registro");
    row("Label3", "QLabel", {8520, 4920, 720, 330}, "Filtros", "");
    row("Combo1", "QComboBox", {9480, 4920, 3015, 360}, "Selecione...", "");
    row("Command6", "QPushButton", {12600, 4920, 390, 315}, "X", "Remover Filtro");
    // The two hidden controls still have to exist with the right kind and place; the last argument
    // changes only the visibility expected.
    row("baixar", "QLineEdit", {9960, 375, 1140, 240}, "", "", false);
    row("Data1", "QLabel", {9960, 0, 1140, 345}, "Data1", "", false);
}

// Looks a control up by its object name and checks it against one row of the table. The parent
// must be the window itself, since geometry() counts from the parent: inside another container the
// same numbers would mean another place.
void TestIndex::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, twips);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(bool, shown);

    MainWindow m;
    m.open();
    auto *w = m.window->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget(), m.window.get());
    QVERIFY(w->inherits(kind.toLatin1().constData()));
    // DBGrid1, for one, goes from 75, 825, 13050, 3990 to 5, 55, 870, 266.
    const QRect pixels(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
    if (name == QLatin1String("Label3") || name == QLatin1String("Label1")) {
        // Sized to its text, from its place.
        QCOMPARE(w->pos(), pixels.topLeft());
        // The table's width and height are not used for these two, because the room their text
        // needs depends on the font.
        QCOMPARE(w->size(), w->sizeHint());
    } else {
        QCOMPARE(w->geometry(), pixels);
    }
    QCOMPARE(w->isVisible(), shown);
    QCOMPARE(w->toolTip(), toolTip);
    if (auto *b = qobject_cast<QPushButton *>(w)) {
        QCOMPARE(b->text(), text);
        // An ampersand in a button's text would give it an Alt shortcut, so an empty shortcut also
        // shows that the caption has none.
        QVERIFY(b->shortcut().isEmpty());
        // A default or auto-default button could be pressed by Enter, the key that also closes a
        // cell editor.
        QVERIFY(!b->isDefault() && !b->autoDefault());
    } else if (auto *l = qobject_cast<QLabel *>(w)) {
        QCOMPARE(l->text(), text);
    } else if (auto *c = qobject_cast<QComboBox *>(w)) {
        // The box is editable, so its text need not be one of its items: "Selecione..." is not in
        // the list that windowLook() compares.
        QCOMPARE(c->currentText(), text);
    }
}

// Sizes and places are again twips over 15: the window is 883 by 366 pixels. The data is left
// empty, as nothing checked here depends on an entry.
void TestIndex::windowLook()
{
    MainWindow m;
    m.open();
    INDEX *w = m.window.get();
    QCOMPARE(w->objectName(), QStringLiteral("INDEX"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Quitarel"));
    QCOMPARE(w->size(), QSize(13245 / 15, 5490 / 15));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(w->minimumSize(), w->size());
    QCOMPARE(w->maximumSize(), w->size());
    const Qt::WindowFlags flags = w->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w->palette().color(QPalette::Window), QColor(255, 224, 192));

    const QRect screen = w->screen()->availableGeometry();
    // Centred, give or take the frame the platform adds.
    QVERIFY(qAbs(w->geometry().center().x() - screen.center().x()) <= 3);
    QVERIFY(qAbs(w->geometry().center().y() - screen.center().y()) <= 3);

    const QIcon icon = w->windowIcon();
    // The order of the sizes counts too, since whole lists are compared: 32 pixels first, then 16.
    QCOMPARE(icon.availableSizes(), (QList<QSize>{QSize(32, 32), QSize(16, 16)}));
    QCOMPARE(m.find<QLabel>("Image1")->pixmap().size(), QSize(32, 32));

    auto *band = m.find<QLabel>("Label2");
    QVERIFY(band->autoFillBackground());
    QCOMPARE(band->palette().color(QPalette::Window), QColor(255, 255, 255));
    auto *line = m.find<QFrame>("Line1");
    QCOMPARE(line->frameShape(), QFrame::HLine);
    QCOMPARE(line->lineWidth(), 3);
    QCOMPARE(line->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    // The line starts left of the window, at -65, and ends at 888, past the window's width of 883,
    // so it shows from edge to edge.
    QCOMPARE(line->geometry().left(), -975 / 15);
    // QRect::right() is the last pixel inside, left + width - 1, hence the one added to get the
    // end of the line.
    QCOMPARE(line->geometry().right() + 1, 13320 / 15);
    QCOMPARE(line->geometry().center().y(), 675 / 15);

    auto *title = m.find<QLabel>("Label1");
    QCOMPARE(QFontInfo(title->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(title->font().pointSizeF(), 20.25);
    QVERIFY(title->font().bold());
    QCOMPARE(title->palette().color(QPalette::WindowText), QColor(0, 0, 192));
    QCOMPARE(title->alignment(), Qt::AlignCenter);
    // With no background of its own, the title lets the white band show behind its text; Label3
    // below does fill its own.
    QVERIFY(!title->autoFillBackground());

    auto *filters = m.find<QLabel>("Label3");
    QCOMPARE(QFontInfo(filters->font()).family(), QStringLiteral("PT Sans"));
    QCOMPARE(filters->font().pointSizeF(), 12.0);
    QVERIFY(filters->font().bold());
    QCOMPARE(filters->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QVERIFY(filters->autoFillBackground());
    // The buddy ties the label to the filter box, which is where a mnemonic in the label's text
    // would send the focus.
    QCOMPARE(filters->buddy(), m.combo());

    QComboBox *combo = m.combo();
    QVERIFY(combo->isEditable());
    QCOMPARE(combo->palette().color(QPalette::Base), QColor(0, 255, 255));
    QCOMPARE(QFontInfo(combo->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(combo->font().pointSizeF(), 9.75);
    QVERIFY(combo->font().bold());
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    // The order matters as well as the words: other tests pick a filter by the number of Down
    // presses, one for "Vencendo Hoje" and two for "Vencidas".
    QCOMPARE(items, (QStringList{QStringLiteral("Vencendo Hoje"), QStringLiteral("Vencidas"),
                                 QStringLiteral("Pagas"), QStringLiteral("Não Pagas"),
                                 QStringLiteral(": REMOVER FILTRO :")}));

    QPushButton *x = m.button(6);
    QCOMPARE(QFontInfo(x->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(x->font().pointSizeF(), 9.75);
    QVERIFY(x->font().bold());
    // The ordinary buttons keep the window's font; only Command6, checked just above, differs
    // among those looked at here.
    QCOMPARE(m.button(1)->font(), w->font());
}

void TestIndex::gridLook()
{
    MainWindow m;
    m.open();
    QTableView *g = m.grid();
    QCOMPARE(QFontInfo(g->font()).family(), QStringLiteral("PT Sans"));
    QCOMPARE(g->font().pointSizeF(), 9.0);
    QVERIFY(!g->font().bold());
    QHeaderView *h = g->horizontalHeader();
    QCOMPARE(QFontInfo(h->font()).family(), QStringLiteral("PT Sans"));
    QCOMPARE(h->font().pointSizeF(), 9.0);
    QVERIFY(h->font().bold());
    QCOMPARE(g->palette().color(QPalette::Base), QColor(255, 255, 128));
    QVERIFY(g->showGrid());
    // The grid line colour belongs to the style, not to the palette. The style hint returns it as
    // an int, which has to be cast to QRgb before it can be compared as a colour.
    QCOMPARE(QColor::fromRgba(QRgb(g->style()->styleHint(QStyle::SH_Table_GridLineColor, nullptr, g))),
             QColor(Qt::black));
    QCOMPARE(g->frameShape(), QFrame::Box);
    QCOMPARE(g->frameShadow(), QFrame::Plain);
    QCOMPARE(g->lineWidth(), 1);
    // With tab key navigation on, Tab would go from cell to cell and never reach the buttons,
    // which tabOrder() and tabLeavesGridWhileEditing() count on.
    QVERIFY(!g->tabKeyNavigation());
    QVERIFY(g->verticalHeader()->isVisible());
    // Nothing was inserted, yet there is a section 0 to ask about: the blank new row.
    QCOMPARE(g->verticalHeader()->sectionResizeMode(0), QHeaderView::Interactive);
    QCOMPARE(h->sectionResizeMode(0), QHeaderView::Interactive);

    const QStringList captions{"ID", "Nr. Documento", "Data Vencimento", "Valor Documento", "Cod.Fornecedor",
                               "Tipo Documento", "Descrição", "Data lançamento", "Data Pagamento"};
    // Twips again: 23 pixels for the ID and 103 for each of the other eight columns.
    const QList<int> widths{345, 1545, 1545, 1545, 1545, 1545, 1545, 1545, 1545};
    QCOMPARE(g->model()->columnCount(), 9);
    for (int c = 0; c < 9; ++c) {
        QCOMPARE(g->model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
        QCOMPARE(g->columnWidth(c), widths[c] / 15);
    }
}

// Goes once round the window with Tab, then back with Shift+Tab. The filter box comes between
// Command3 and Command4, which is not the order of the places on screen, so a control created or
// moved elsewhere can upset it.
void TestIndex::tabOrder()
{
    MainWindow m;
    m.file.insert(entry("1", "05/03/2026"));
    m.open();
    QCOMPARE(QApplication::focusWidget(), m.grid());
    const QStringList order{"Command1", "Command2", "Command3", "Combo1", "Command4",
                            "Command5", "Command6", "DBGrid1"};
    // Focus starts on the grid, so the first Tab must give Command1 and the eighth must come back
    // to DBGrid1.
    for (const QString &name : order) {
        MainWindow::key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), name);
    }
    // The grid, last in the list, has the focus now; the way back therefore starts one before it,
    // at Command6, and ends at Command1.
    for (int i = order.size() - 2; i >= 0; --i) {
        MainWindow::key(Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
    }
}

// Cell texts must come through untouched: outer blanks, the apostrophe and an unfilled date mask
// are shown as stored, neither trimmed nor taken for an empty date. Two entries make three rows,
// the last being the blank one for a new entry.
void TestIndex::gridShowsEveryEntry()
{
    MainWindow m;
    const qint64 a = m.file.insert(entry("NF 10", "05/03/2026", {}, QStringLiteral(" Luz d'água ")));
    const qint64 b = m.file.insert(entry("NF 11", "__/__/____", QStringLiteral("01/03/2026")));
    m.open();
    LedgerModel *model = m.model();
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(m.cell(0, Column::ID), QString::number(a));
    QCOMPARE(m.cell(1, Column::ID), QString::number(b));
    QCOMPARE(m.cell(0, Column::Descricao), QStringLiteral(" Luz d'água "));
    QCOMPARE(m.cell(1, Column::DataVencimento), QStringLiteral("__/__/____"));
    // An entry stored without a payment date shows an empty cell, not some placeholder.
    QCOMPARE(m.cell(0, Column::DataPagamento), QString());
    QCOMPARE(m.cell(1, Column::DataPagamento), QStringLiteral("01/03/2026"));
    for (int c = 0; c < 9; ++c)
        QCOMPARE(m.cell(2, ledger::columnAt(c)), QString());
    // Record selectors: the current row, then the blank new row.
    QCOMPARE(model->headerData(0, Qt::Vertical).toString(), QStringLiteral("\u25B6"));
    // An entry that is neither current nor being edited has no mark at all.
    QCOMPARE(model->headerData(1, Qt::Vertical).toString(), QString());
    QCOMPARE(model->headerData(2, Qt::Vertical).toString(), QStringLiteral("*"));
}

// The grid and the data control must agree on the current row whichever of them moves: keys and
// clicks move it from the grid, Refresh() from the data control. The payment date read through
// baixar() has to follow each time.
void TestIndex::currentRowIsShared()
{
    MainWindow m;
    m.file.insert(entry("1", "05/03/2026", QStringLiteral("02/03/2026")));
    m.file.insert(entry("2", "06/03/2026"));
    m.file.insert(entry("3", "07/03/2026", QStringLiteral("04/03/2026")));
    m.open();
    QCOMPARE(m.currentRow(), 0);
    QCOMPARE(m.data1().currentRow(), 0);
    // Only the first and third entries have a payment date, so the checks see it go from one date
    // to nothing and then to another.
    QCOMPARE(m.baixar(), QStringLiteral("02/03/2026"));

    MainWindow::key(Qt::Key_Down);
    QCOMPARE(m.data1().currentRow(), 1);
    QCOMPARE(m.baixar(), QString());
    m.click(2, Column::Descricao);
    QCOMPARE(m.data1().currentRow(), 2);
    QCOMPARE(m.baixar(), QStringLiteral("04/03/2026"));
    QCOMPARE(m.model()->headerData(2, Qt::Vertical).toString(), QStringLiteral("\u25B6"));
    // The blank new row is no entry.
    MainWindow::key(Qt::Key_Down);
    QCOMPARE(m.currentRow(), 3);
    // The grid stands on row 3, but the data control reports -1 there, so grid row and data row
    // must not be taken for the same number without checking for the new row.
    QCOMPARE(m.data1().currentRow(), -1);
    QCOMPARE(m.baixar(), QString());

    // A refresh makes the first row current, in the grid too.
    m.data1().setRecordSource(QStringLiteral("SELECT * FROM a_pagar"));
    // The grid was on the blank row when this ran, so landing on row 0 shows that the refresh
    // moved it.
    QVERIFY(m.data1().Refresh());
    QCOMPARE(m.currentRow(), 0);
    QCOMPARE(m.baixar(), QStringLiteral("02/03/2026"));
}

// Follows typed text through its two steps: Return hands it from the editor to the model, and only
// leaving the row writes it to the file. Between the two the grid and the file differ on purpose.
void TestIndex::editStoredOnLeavingRow()
{
    MainWindow m;
    const qint64 a = m.file.insert(entry("1", "05/03/2026"));
    const qint64 b = m.file.insert(entry("2", "06/03/2026"));
    m.open();
    m.click(1, Column::NroDocumento);
    m.type(QStringLiteral("  Nº 2'B  "));
    MainWindow::key(Qt::Key_Return);
    // Return leaves the current cell where it is, so two steps right lead from column 1 to column
    // 3, the document's value.
    MainWindow::key(Qt::Key_Right);
    MainWindow::key(Qt::Key_Right);
    m.type(QStringLiteral("5/4/2026"));
    MainWindow::key(Qt::Key_Return);
    // Still on the row: nothing stored yet, the grid shows the edits.
    QCOMPARE(m.file.row(b), (QVariantList{b} + entry("2", "06/03/2026")));
    QCOMPARE(m.cell(1, Column::NroDocumento), QStringLiteral("  Nº 2'B  "));
    // The pencil takes the place of the current-row arrow while the row has cells not yet stored.
    QCOMPARE(m.model()->headerData(1, Qt::Vertical).toString(), QStringLiteral("\u270E"));

    MainWindow::key(Qt::Key_Up);
    // Index 0 is the ID, so an index into this list is the column number: 1 for the document, 3
    // for its value. The other cells must come back as inserted, which shows that storing a row
    // does not disturb what was not typed.
    QVariantList expected = QVariantList{b} + entry("2", "06/03/2026");
    expected[1] = QStringLiteral("  Nº 2'B  ");
    expected[3] = QStringLiteral("5/4/2026");
    QCOMPARE(m.file.row(b), expected);
    QCOMPARE(m.file.row(a), (QVariantList{a} + entry("1", "05/03/2026")));
    // The value column takes a text that looks like a date and keeps it without adding zeros: what
    // is typed is what is stored.
    QCOMPARE(m.cell(1, Column::ValorDocumento), QStringLiteral("5/4/2026"));
    QCOMPARE(m.model()->headerData(1, Qt::Vertical).toString(), QString());
    QCOMPARE(m.messages.count(), 0);

    // Typing into a row and moving on straight from the editor stores too;
    // an empty date cell becomes no value.
    m.click(0, Column::DataPagamento);
    m.type(QStringLiteral("04/03/2026"));
    MainWindow::key(Qt::Key_Down);
    QCOMPARE(m.file.row(a).at(8), QVariant(QStringLiteral("04/03/2026")));
    QCOMPARE(m.currentRow(), 1);
    m.click(0, Column::DataPagamento);
    m.type(QString());
    // This goes to the widget that has the focus, so the cell is emptied by a real key press and
    // not by setting a text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    MainWindow::key(Qt::Key_Down);
    // The column had a date a moment ago; it must end as a QVariant with no value.
    QCOMPARE(m.file.row(a).at(8), QVariant());
}

// An entry begun on the blank row has no place in the file until the row is left. The count stays
// at 1 through two typed cells and becomes 2 on the key that moves up.
void TestIndex::newRowStartsEntry()
{
    MainWindow m;
    m.file.insert(entry("1", "05/03/2026"));
    m.open();
    MainWindow::key(Qt::Key_Down);
    QVERIFY(m.model()->isNewRow(m.currentRow()));
    MainWindow::key(Qt::Key_Right);
    m.type(QStringLiteral("NF 77"));
    MainWindow::key(Qt::Key_Return);
    // Five steps right, from column 1 to column 6, the description.
    for (int i = 0; i < 5; ++i)
        MainWindow::key(Qt::Key_Right);
    m.type(QStringLiteral("Promissória"));
    QCOMPARE(m.file.count(), 1);
    QCOMPARE(m.model()->headerData(1, Qt::Vertical).toString(), QStringLiteral("\u270E"));

    MainWindow::key(Qt::Key_Up);
    QCOMPARE(m.file.count(), 2);
    const QVariantList stored = m.file.rows().last();
    // The ID is given on storing and cannot be known beforehand, so mid(1) leaves it out. In what
    // remains the description is at index 5, and cells never typed into must have no value.
    QCOMPARE(stored.mid(1), (QVariantList{QStringLiteral("NF 77"), {}, {}, {}, {}, QStringLiteral("Promissória"), {}, {}}));
    // The stored entry shows with its ID, and a fresh blank row follows it.
    QCOMPARE(m.model()->rowCount(), 3);
    QCOMPARE(m.cell(1, Column::ID), stored.at(0).toString());
    QCOMPARE(m.cell(1, Column::NroDocumento), QStringLiteral("NF 77"));
    QVERIFY(m.model()->isNewRow(2));
    QCOMPARE(m.cell(2, Column::NroDocumento), QString());
    QCOMPARE(m.model()->headerData(2, Qt::Vertical).toString(), QStringLiteral("*"));

    // Passing through the new row without typing starts nothing.
    MainWindow::key(Qt::Key_Down);
    // The second Down reaches row 2, the fresh blank row; the Up after it leaves that row with
    // nothing typed, and this must not store an empty entry.
    MainWindow::key(Qt::Key_Down);
    MainWindow::key(Qt::Key_Up);
    QCOMPARE(m.file.count(), 2);
}

// With no entries the blank row is row 0 of the grid and the data control has no current row. The
// first half stores a new entry through Command6, the second through Command4, which must then act
// on that very entry.
void TestIndex::newRowInEmptyTable()
{
    MainWindow m;
    m.open();
    QCOMPARE(m.model()->rowCount(), 1);
    QCOMPARE(m.currentRow(), 0);
    QCOMPARE(m.data1().currentRow(), -1);
    // It starts on the first column the user can type into.
    QCOMPARE(m.grid()->currentIndex(), m.at(0, Column::NroDocumento));
    // Typing starts the entry straight away, without F2.
    QTest::keyClick(m.grid(), 'X');
    // The editor opened by the X must keep it and add to it: the stored text is "X1", not "1".
    MainWindow::typeInto(QApplication::focusWidget(), QStringLiteral("1"));
    MainWindow::key(Qt::Key_Return);
    QCOMPARE(m.file.count(), 0);
    // Leaving it for a command stores it.
    m.button(6)->click();

    QCOMPARE(m.file.count(), 1);
    // Any positive ID will do; the exact number is left to the file.
    QCOMPARE(m.file.rows().at(0).at(0).toLongLong() > 0, true);
    QCOMPARE(m.file.rows().at(0).mid(1), (QVariantList{QStringLiteral("X1"), {}, {}, {}, {}, {}, {}, {}}));
    QCOMPARE(m.model()->rowCount(), 2);

    // The entry just stored is the current one, so a command acts on it.
    m.click(1, Column::Descricao);
    m.type(QStringLiteral("Frete"));
    // The answer has to be set before the click, because the question comes up while the click is
    // being handled.
    m.messages.answer(Answer::Yes);
    m.button(4)->click();
    QCOMPARE(m.file.count(), 2);
    // The row number does not change, but the row's meaning does: row 1 was the blank row and is
    // now the entry just stored, so the data control reports 1 and no longer -1.
    QCOMPARE(m.currentRow(), 1);
    QCOMPARE(m.data1().currentRow(), 1);
    QCOMPARE(m.messages.last().text, QStringLiteral("Seu lançamento foi dado baixa com sucesso !!"));
    // Description and payment date together show the order: the typed row is stored first, then
    // settled. Settling a row not yet stored would have had no entry to put the date on.
    QCOMPARE(m.file.rows().at(1).mid(1),
             (QVariantList{{}, {}, {}, {}, {}, QStringLiteral("Frete"), {}, QStringLiteral("05/03/2026")}));
    QCOMPARE(m.baixar(), QStringLiteral("05/03/2026"));
}

// Neither Delete nor Ctrl+Delete may remove an entry, even with its whole row selected; the grid
// offers no way round the question asked by the delete command.
void TestIndex::deleteKeyRemovesNothing()
{
    MainWindow m;
    m.file.insert(entry("1", "05/03/2026"));
    m.file.insert(entry("2", "06/03/2026"));
    m.open();
    // The whole row selected through its record selector.
    QHeaderView *selectors = m.grid()->verticalHeader();
    // The selector is clicked at its middle, worked out from the header's own sizes, since a click
    // near a border could be taken as the start of a resize.
    QTest::mouseClick(selectors->viewport(), Qt::LeftButton, {},
                      QPoint(selectors->width() / 2, selectors->sectionViewportPosition(1) + selectors->sectionSize(1) / 2));
    QCOMPARE(m.currentRow(), 1);
    MainWindow::key(Qt::Key_Delete);
    MainWindow::key(Qt::Key_Delete, Qt::ControlModifier);
    // Leaving the row is what stores changes, so this step would bring out a removal or an emptied
    // cell that was only pending.
    MainWindow::key(Qt::Key_Up);
    QCOMPARE(m.file.count(), 2);
    QCOMPARE(m.model()->rowCount(), 3);
    QCOMPARE(m.cell(1, Column::NroDocumento), QStringLiteral("2"));
}

// Tab does half of what leaving the row does: it closes the editor and keeps the text in the
// model, but writes nothing, because the grid's current row has not changed.
void TestIndex::tabLeavesGridWhileEditing()
{
    MainWindow m;
    const qint64 a = m.file.insert(entry("1", "05/03/2026"));
    m.open();
    m.click(0, Column::Descricao);
    m.type(QStringLiteral("Aluguel"));
    MainWindow::key(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), m.button(1));
    QCOMPARE(m.cell(0, Column::Descricao), QStringLiteral("Aluguel"));
    // The same column as before: Tab went to the next control and not also to the next cell.
    QCOMPARE(m.grid()->currentIndex().column(), ledger::index(Column::Descricao));
    // "Conta" is the description the entry was inserted with, so the file has not been touched
    // yet.
    QCOMPARE(m.file.row(a).at(6), QVariant(QStringLiteral("Conta")));
    // Back in the grid the row is still pending; leaving it stores it.
    MainWindow::key(Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), m.grid());
    MainWindow::key(Qt::Key_Down);
    QCOMPARE(m.file.row(a).at(6), QVariant(QStringLiteral("Aluguel")));
}

// Three places for the focus times two texts make six rows. The texts are chosen together with the
// documents that the test inserts.
void TestIndex::typingRightAfterAClick_data()
{
    QTest::addColumn<QString>("before");   // where the focus was before the click
    QTest::addColumn<QString>("typed");
    for (const char *before : {"in the grid", "after Tab", "after a modal window closed"})
        for (const char *typed : {"NF-1", "Rapido1"})
            QTest::addRow("%s, %s", before, typed) << before << typed;
}

// A click on the cell already current, then typing at once, as fast as the
// keys come: every letter goes into that cell, none moves to another row
// whose cell starts with it.
void TestIndex::typingRightAfterAClick()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);

    MainWindow m;
    // A grid can also take typed letters as a search for a cell starting with them. These
    // documents give such a search something to find: N leads to "NF 20", F to "F-30", R to
    // "Rapido", and the later letters of "Rapido1" to "apto", "pago" and "ido". A letter that
    // misses the editor therefore shows as a move to another row.
    QList<qint64> ids;
    for (const char *nro : {"A 10", "NF 20", "F-30", "Rapido", "apto", "pago", "ido", "1"})
        ids.append(m.file.insert(entry(QString::fromLatin1(nro), "05/03/2026")));
    const QList<QVariantList> stored = m.file.rows();
    m.open();
    m.click(0, Column::NroDocumento);
    QCOMPARE(m.grid()->currentIndex(), m.at(0, Column::NroDocumento));
    if (before == QLatin1String("after Tab")) {
        MainWindow::key(Qt::Key_Tab);
    } else if (before == QLatin1String("after a modal window closed")) {
        // Prepared before the click, because a modal window can keep the click from returning
        // until it is closed. The name of the window it closed is read afterwards.
        const auto opened = MainWindow::closeNextModal();
        QTest::mouseClick(m.button(1), Qt::LeftButton);
        QCOMPARE(*opened, QStringLiteral("NOVO"));
        // The window manager gives the main window its keyboard back (the
        // offscreen platform has none to do it): only then can anything be
        // typed into it.
        m.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m.window.get()));
    }
    // Checks the starting point in both directions: focus in the grid for the first case, and
    // surely elsewhere for the other two, or they would test the same thing.
    QCOMPARE(QApplication::focusWidget() == m.grid(), before == QLatin1String("in the grid"));

    m.click(0, Column::NroDocumento);
    // Each key to whatever has the focus then, as the keyboard does.
    for (const QChar ch : typed)
        QTest::keyClick(QApplication::focusWidget(), char(ch.unicode()));
    // Closes the editor, so that the next two checks see the cell and not a text still being
    // typed.
    MainWindow::key(Qt::Key_Return);
    QCOMPARE(m.grid()->currentIndex(), m.at(0, Column::NroDocumento));
    QCOMPARE(m.cell(0, Column::NroDocumento), typed);
    MainWindow::key(Qt::Key_Down);

    // The whole file is compared, not just the cell: one letter gone astray into another row would
    // be stored as well and would show here.
    QList<QVariantList> expected = stored;
    expected[0][1] = typed;
    QCOMPARE(m.file.rows(), expected);
}

// At the edges an arrow does nothing. Wrapping would change the row, and changing the row stores
// it, so a Right too many could write an entry half typed.
void TestIndex::arrowKeysDoNotWrap()
{
    MainWindow m;
    m.file.insert(entry("1", "05/03/2026"));
    m.file.insert(entry("2", "06/03/2026"));
    m.open();
    m.click(0, Column::DataPagamento);
    MainWindow::key(Qt::Key_Right);
    // Not row 1, column ID, where wrapping would lead.
    QCOMPARE(m.grid()->currentIndex(), m.at(0, Column::DataPagamento));
    m.click(1, Column::ID);
    MainWindow::key(Qt::Key_Left);
    // Not the payment date of row 0.
    QCOMPARE(m.grid()->currentIndex(), m.at(1, Column::ID));
    m.click(0, Column::NroDocumento);
    MainWindow::key(Qt::Key_Up);
    QCOMPARE(m.grid()->currentIndex(), m.at(0, Column::NroDocumento));
}

// Typing a row cell after cell: an arrow at the edge of the typed text moves
// on to the next cell instead of being lost inside the editor.
void TestIndex::arrowKeysLeaveTheEditorAtItsEdges()
{
    // The table is empty, so the grid opens on the document cell of the blank row and typing can
    // begin at once.
    MainWindow m;
    m.open();
    m.type(QStringLiteral("NF 77"));
    MainWindow::key(Qt::Key_Left);   // caret inside the text: stays in the cell
    MainWindow::key(Qt::Key_Right);
    MainWindow::key(Qt::Key_Right);  // at the end: on to the due date
    QCOMPARE(m.grid()->currentIndex(), m.at(0, Column::DataVencimento));
    m.type(QStringLiteral("5/3/2026"));
    // One key does three things: takes the text from the editor, stores the new entry and goes to
    // the blank row that now follows it. The date is stored as typed, "5/3/2026", without zeros
    // added.
    MainWindow::key(Qt::Key_Down);   // on to the next blank row: stored
    QCOMPARE(m.file.count(), 1);
    QCOMPARE(m.currentRow(), 1);
    QCOMPARE(m.model()->rowCount(), 2);
    QCOMPARE(m.file.rows().at(0).at(1), QVariant(QStringLiteral("NF 77")));
    QCOMPARE(m.file.rows().at(0).at(2), QVariant(QStringLiteral("5/3/2026")));
}

// The ID column can be typed into, but a changed ID is turned down with a message and the old one
// comes back. The refusal concerns that cell alone: the document typed just before stays pending
// and is stored with the row.
void TestIndex::idEditRefused()
{
    MainWindow m;
    const qint64 a = m.file.insert(entry("1", "05/03/2026"));
    m.file.insert(entry("2", "06/03/2026"));
    m.open();
    m.click(0, Column::NroDocumento);
    m.type(QStringLiteral("NF 9"));
    MainWindow::key(Qt::Key_Left);   // within the editor's text
    MainWindow::key(Qt::Key_Return);
    // The editor is closed now, so this Left moves from the document cell to the ID, unlike the
    // one two lines up, which only moved the caret.
    MainWindow::key(Qt::Key_Left);
    m.type(QStringLiteral("999"));
    MainWindow::key(Qt::Key_Return);
    // The message may come after the key has been handled, so the check runs the event loop until
    // it is there.
    QTRY_COMPARE(m.messages.count(), 1);
    QVERIFY(m.messages.last().text.contains(QStringLiteral("ID")));
    QCOMPARE(m.messages.last().icon, Icon::Critical);
    QCOMPARE(m.messages.last().buttons, Buttons::Ok);
    QCOMPARE(m.cell(0, Column::ID), QString::number(a));
    QCOMPARE(m.cell(0, Column::NroDocumento), QStringLiteral("NF 9"));

    MainWindow::key(Qt::Key_Down);
    QCOMPARE(m.file.row(a).at(0).toLongLong(), a);
    QCOMPARE(m.file.row(a).at(1), QVariant(QStringLiteral("NF 9")));
    QCOMPARE(m.file.count(), 2);
    // Still the one message: storing the row must not bring the refusal up again.
    QCOMPARE(m.messages.count(), 1);

    // Retyping the same ID is no change at all.
    m.click(0, Column::ID);
    m.type(QString::number(a));
    MainWindow::key(Qt::Key_Down);
    // Gives a late message time to arrive. Without the wait the count could be right only because
    // it was read too soon.
    QTest::qWait(10);
    QCOMPARE(m.messages.count(), 1);
}

// A failed write must lose nothing: the text stays in the grid, the row keeps its pencil and the
// grid comes back to it, while the file keeps the old value. The same key press then works once
// writing is possible.
void TestIndex::refusedRowStaysTyped()
{
    MainWindow m;
    const qint64 a = m.file.insert(entry("1", "05/03/2026"));
    m.file.insert(entry("2", "06/03/2026"));
    m.open();
    m.click(0, Column::Descricao);
    m.type(QStringLiteral("Não vai"));
    // Switched only after the text is in the editor, so that the refusal comes at the moment of
    // storing.
    m.setReadOnly(true);
    MainWindow::key(Qt::Key_Down);
    QTRY_COMPARE(m.messages.count(), 1);
    QCOMPARE(m.messages.last().icon, Icon::Critical);
    QCOMPARE(m.messages.last().title, QStringLiteral("Erro ao gravar"));
    QVERIFY(m.messages.last().text.contains(QStringLiteral("somente leitura")));
    QVERIFY(m.messages.last().text.contains(QStringLiteral("A linha continua em edição")));
    // Still typed, still marked, and the grid back on it.
    QCOMPARE(m.cell(0, Column::Descricao), QStringLiteral("Não vai"));
    QVERIFY(m.model()->hasPendingEdits());
    QCOMPARE(m.model()->headerData(0, Qt::Vertical).toString(), QStringLiteral("\u270E"));
    QCOMPARE(m.currentRow(), 0);
    // The data control must not be left halfway through an edit, or the next attempt to store
    // would start from the wrong state.
    QCOMPARE(m.data1().editMode(), ledger::DataControl::EditMode::None);
    QCOMPARE(m.file.row(a).at(6), QVariant(QStringLiteral("Conta")));

    // Once the file can be written again, leaving the row stores it.
    m.setReadOnly(false);
    MainWindow::key(Qt::Key_Down);
    QCOMPARE(m.file.row(a).at(6), QVariant(QStringLiteral("Não vai")));
    QVERIFY(!m.model()->hasPendingEdits());
    // The count is unchanged from the refusal, so the second attempt raised nothing.
    QCOMPARE(m.messages.count(), 1);
}

// Seven commands, each with the row stored and with the row refused, make fourteen rows. The
// second column is the name of the window the command opens, empty for the three that open none.
void TestIndex::pendingRowStoredBeforeCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("opens");
    QTest::addColumn<bool>("refused");
    for (const bool refused : {false, true}) {
        const char *how = refused ? "refused" : "stored";
        QTest::addRow("Command1 %s", how) << "Command1" << "NOVO" << refused;
        QTest::addRow("Command2 %s", how) << "Command2" << "ALTERAR" << refused;
        QTest::addRow("Command3 %s", how) << "Command3" << "EXCLUIR" << refused;
        QTest::addRow("Command5 %s", how) << "Command5" << "BUSCA" << refused;
        QTest::addRow("Command4 %s", how) << "Command4" << "" << refused;
        QTest::addRow("Command6 %s", how) << "Command6" << "" << refused;
        QTest::addRow("Combo1 %s", how) << "Combo1" << "" << refused;
    }
}

// Each command first has to close the editor and store the row. If that works the command runs; if
// it is refused there is one message and no effect at all, whichever command it was.
void TestIndex::pendingRowStoredBeforeCommand()
{
    QFETCH(QString, command);
    QFETCH(QString, opens);
    QFETCH(bool, refused);

    MainWindow m;
    const qint64 a = m.file.insert(entry("1", "05/03/2026"));
    m.file.insert(entry("2", "04/03/2026", QStringLiteral("01/03/2026")));
    m.open();
    m.click(0, Column::CodFornecedor);
    // The editor is still open when the command comes.
    m.type(QStringLiteral("42"));
    if (refused)
        m.setReadOnly(true);

    // Set up for commands that open no window as well: the name then stays empty, which is what
    // their rows expect.
    const auto opened = MainWindow::closeNextModal();
    if (command == QLatin1String("Combo1")) {
        m.combo()->setFocus();
        QTest::keyClick(m.combo(), Qt::Key_Down);   // picks "Vencendo Hoje"
    } else {
        // click() does not move the focus as a mouse would, so nothing but the command itself can
        // close the open editor.
        m.find<QPushButton>(command.toLatin1().constData())->click();
    }
    // Lets anything queued by the command happen before the results are read.
    QTest::qWait(20);

    if (!refused) {
        // Column 4 is the supplier's code; entries are inserted with "7", which the refused case
        // below expects to find again.
        QCOMPARE(m.file.row(a).at(4), QVariant(QStringLiteral("42")));
        QCOMPARE(*opened, opens);
        if (command == QLatin1String("Combo1"))
            QVERIFY(m.data1().recordSource().contains(QStringLiteral("data_vencimento = #05/03/2026#")));
        if (command == QLatin1String("Command6"))
            QCOMPARE(m.data1().recordSource(), QStringLiteral("SELECT * FROM a_pagar"));
        if (command == QLatin1String("Command4")) {
            QCOMPARE(m.messages.count(), 1);   // the settle question, answered No
            QCOMPARE(m.messages.last().title, QStringLiteral("Confirmação"));
        }
    } else {
        QCOMPARE(m.file.row(a).at(4), QVariant(QStringLiteral("7")));
        // For Command4 the count also shows that the settle question was not asked: the single
        // message is the refusal.
        QCOMPARE(m.messages.count(), 1);
        QCOMPARE(m.messages.last().icon, Icon::Critical);
        QVERIFY(m.messages.last().text.contains(QStringLiteral("A linha continua em edição")));
        QVERIFY(m.messages.last().text.contains(QStringLiteral("O comando não foi executado")));
        // The command did not run, and the row is still typed.
        QCOMPARE(*opened, QString());
        // The source the window was opened with. Had Command6 run, it would read "SELECT * FROM
        // a_pagar", so the bare name tells the two apart.
        QCOMPARE(m.data1().recordSource(), QStringLiteral("a_pagar"));
        // Nor does the filter box show a filter that is not in force.
        QCOMPARE(m.combo()->currentText(), QStringLiteral("Selecione..."));
        QCOMPARE(m.cell(0, Column::CodFornecedor), QStringLiteral("42"));
        QVERIFY(m.model()->hasPendingEdits());
    }
}

// The window closes only on Yes with nothing refused. The last row is the mixed case: the user
// agrees to leave, but the typed row cannot be written, so the window stays open.
void TestIndex::exitQuestion_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("pendingEdit");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("closes");
    QTest::newRow("No") << Answer::No << false << false << false;
    QTest::newRow("Yes") << Answer::Yes << false << false << true;
    QTest::newRow("No with a row being edited") << Answer::No << true << false << false;
    QTest::newRow("Yes stores the row being edited") << Answer::Yes << true << false << true;
    QTest::newRow("Yes with the row refused") << Answer::Yes << true << true << false;
}

// Closing asks first and stores afterwards. That order lets No leave even an open editor
// untouched, and it is why a refusal comes as the second message.
void TestIndex::exitQuestion()
{
    QFETCH(Answer, answer);
    QFETCH(bool, pendingEdit);
    QFETCH(bool, readOnly);
    QFETCH(bool, closes);

    MainWindow m;
    m.file.insert(entry("1", "04/03/2026"));
    const qint64 b = m.file.insert(entry("2", "06/02/2026", QStringLiteral("01/03/2026")));
    m.file.insert(entry("3", "06/03/2026"));
    m.open();
    // A filter in force ("Vencidas") and a row other than the first current.
    m.combo()->setFocus();
    // Two steps down the list: "Vencendo Hoje", then "Vencidas".
    QTest::keyClick(m.combo(), Qt::Key_Down);
    QTest::keyClick(m.combo(), Qt::Key_Down);
    const QString statement = m.data1().recordSource();
    // Two entries and the blank row. With 05/03/2026 as today, the entries due on 04/03 and 06/02
    // are overdue, day first, and the second counts although it is paid; the one due on 06/03 is
    // left out.
    QCOMPARE(m.model()->rowCount(), 3);
    m.click(1, Column::Descricao);
    if (pendingEdit)
        m.type(QStringLiteral("Última"));
    // Comes after the typing and just before the close, so the only write it can stop is the one
    // made on leaving.
    m.setReadOnly(readOnly);

    // Set before close(), which asks the question and returns only when it has been answered.
    m.messages.answer(answer);
    QCOMPARE(m.window->close(), closes);
    // The first message and not the last, since with the row refused another one follows.
    QCOMPARE(m.messages.shown().first().text, QStringLiteral("Tem certeza que deseja finalizar o sistema ??"));
    QCOMPARE(m.messages.shown().first().title, QStringLiteral("Confirmação ?"));
    QCOMPARE(m.messages.shown().first().icon, Icon::Question);
    QCOMPARE(m.messages.shown().first().buttons, Buttons::YesNo);
    QCOMPARE(m.window->isVisible(), !closes);

    const QVariant stored = m.file.row(b).at(6);
    if (answer == Answer::No) {
        // Everything as it was, a typed cell included.
        QCOMPARE(m.messages.count(), 1);
        QCOMPARE(m.data1().recordSource(), statement);
        QCOMPARE(m.model()->rowCount(), 3);
        QCOMPARE(m.currentRow(), 1);
        QCOMPARE(m.data1().currentRow(), 1);
        QCOMPARE(m.combo()->currentText(), QStringLiteral("Vencidas"));
        QCOMPARE(stored, QVariant(QStringLiteral("Conta")));
        if (pendingEdit) {
            // The text must still be in an open editor with the focus, not merely in the cell: No
            // puts the user back in the middle of typing.
            auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
            QVERIFY(editor);
            QCOMPARE(editor->text(), QStringLiteral("Última"));
            // The editor still works after the question: Return hands its text to the cell as
            // usual.
            MainWindow::key(Qt::Key_Return);
            QCOMPARE(m.cell(1, Column::Descricao), QStringLiteral("Última"));
        }
    } else if (readOnly) {
        // The question first, then the refusal; the row is still typed.
        QCOMPARE(m.messages.count(), 2);
        QCOMPARE(m.messages.last().icon, Icon::Critical);
        QCOMPARE(stored, QVariant(QStringLiteral("Conta")));
        QCOMPARE(m.cell(1, Column::Descricao), QStringLiteral("Última"));
        QVERIFY(m.model()->hasPendingEdits());
    } else {
        QCOMPARE(m.messages.count(), 1);
        // Yes stores what was being typed before the window goes; without a typed cell the
        // description is the one inserted.
        QCOMPARE(stored, QVariant(pendingEdit ? QStringLiteral("Última") : QStringLiteral("Conta")));
    }
}

// The class is declared in a .cpp, so its moc output is included below; without it the functions
// that Q_OBJECT declares would have no definition and the test would not link.
QTEST_MAIN(TestIndex)
#include "tst_index.moc"
