// What the three entry windows share as windows: border, size, place, look,
// focus order, labels, keys that must start nothing, closing; and what the
// edit and delete windows share: the current entry copied into the boxes,
// the refusal when there is none.

#include "support/entry_fixture.h"
#include "entry_windows/alterar.h"
#include "entry_windows/excluir.h"
#include "entry_windows/novo.h"
#include "window_services/masked_date_box.h"

#include <QAccessible>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace {

// look() compares these with exact QColor equality, so a shade one step off, such as 254 for 255,
// fails.
const QColor Cyan(0, 255, 255);
const QColor Orange(255, 192, 128);
const QColor White(255, 255, 255);
const QColor Blue(0, 0, 255);

// Any name but the first two yields the delete window, so a misspelt name in a data row would not
// stop here; border() would notice, as it compares objectName() with the name asked for. The
// window has no parent and belongs to the returned pointer, while it works on the bench's data
// control and services by reference. Callers therefore declare the bench first, so that the window
// is destroyed before it.
std::unique_ptr<QDialog> make(const QString &name, EntryBench &bench)
{
    if (name == QLatin1String("NOVO"))
        return std::make_unique<NOVO>(*bench.data1, bench.services, nullptr);
    if (name == QLatin1String("ALTERAR"))
        return std::make_unique<ALTERAR>(*bench.data1, bench.services, nullptr);
    return std::make_unique<EXCLUIR>(*bench.data1, bench.services, nullptr);
}

// The data functions that put the same cases to each window loop over this list. The names must be
// spelt as make() tests them.
const QStringList Windows{QStringLiteral("NOVO"), QStringLiteral("ALTERAR"), QStringLiteral("EXCLUIR")};

// Stores one unpaid entry: the last column, the payment date, is null. Call it before
// bench.open(), so that the opened statement finds the row and the edit and delete windows have a
// current entry to copy.
void addOneEntry(EntryBench &bench)
{
    bench.file.insert({"NF 1", "15/03/2026", "100,00", "F1", "Boleto", "Luz", "01/03/2026", QVariant()});
}

// The texts of the boxes Text1, Text2, ... as the window shows them.
QStringList boxTexts(QDialog &w)
{
    QStringList out;
    // The loop has no upper bound: it ends at the first number for which no box is found, because
    // a null child fails the three casts and reaches the return. The edit window thus gives six
    // texts and the delete window eight, and a gap in the numbering would cut the list short. The
    // date box is tried before the plain line edit so that its own Text() is read should both
    // casts match.
    for (int i = 1;; ++i) {
        QWidget *c = w.findChild<QWidget *>(QStringLiteral("Text%1").arg(i));
        if (auto *date = qobject_cast<ledger::MaskedDateBox *>(c))
            out.append(date->Text());
        else if (auto *combo = qobject_cast<QComboBox *>(c))
            out.append(combo->currentText());
        else if (auto *line = qobject_cast<QLineEdit *>(c))
            out.append(line->text());
        else
            return out;
    }
}

} // namespace

// QtTest runs a slot once for each row that the slot of the same name ending in _data has added.
// Each run builds its own bench and window, so no row depends on what an earlier one stored or
// typed.
class TestEntryWindows : public QObject {
    Q_OBJECT
private slots:
    void border_data();
    void border();
    void look_data();
    void look();
    void focusOrder_data();
    void focusOrder();
    void labelsNameTheirBoxes_data();
    void labelsNameTheirBoxes();
    void enterAndEscapeStartNothing_data();
    void enterAndEscapeStartNothing();
    void closingWritesNothing_data();
    void closingWritesNothing();
    void noCurrentEntry_data();
    void noCurrentEntry();
    void load_data();
    void load();
};

// The sizes are written in twips and divided by 15 to give pixels: 7470 x 3420 becomes 498 x 228.
// The six numbers divide without remainder, so integer division loses nothing. The space that
// opens each caption is part of the expected text.
void TestEntryWindows::border_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("client");   // twips / 15

    QTest::newRow("NOVO") << "NOVO" << QStringLiteral(" Novo Lançamento") << QSize(7470 / 15, 3420 / 15);
    QTest::newRow("ALTERAR") << "ALTERAR" << QStringLiteral(" Alteração de Registro") << QSize(7425 / 15, 2730 / 15);
    QTest::newRow("EXCLUIR") << "EXCLUIR" << QStringLiteral(" Excluir lançamento") << QSize(7485 / 15, 3480 / 15);
}

void TestEntryWindows::border()
{
    QFETCH(QString, window);
    QFETCH(QString, caption);
    QFETCH(QSize, client);

    EntryBench bench;
    QVERIFY(bench.open());
    auto w = make(window, bench);
    QCOMPARE(w->objectName(), window);
    QCOMPARE(w->windowTitle(), caption);

    // A tool window: narrow title bar, close box only, no taskbar button.
    const Qt::WindowFlags flags = w->windowFlags();
    // The window type is a value within the flags and not a single bit: Qt::Tool shares bits with
    // Qt::Dialog. It has to be masked out and compared whole, since a plain bit test would also
    // accept a dialog.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    // With this hint Qt drops its default title bar buttons and gives just those asked for, which
    // makes the next two checks meaningful.
    QVERIFY(flags & Qt::CustomizeWindowHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    // Equal minimum and maximum sizes are what keep the user from resizing the window. The size is
    // compared again once the window is shown, because layout or the window system could still
    // change it.
    QCOMPARE(w->size(), client);
    QCOMPARE(w->minimumSize(), client);
    QCOMPARE(w->maximumSize(), client);

    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QCOMPARE(w->size(), client);
    // Placed before the frame is known, so off by at most half of it.
    const QPoint off = w->frameGeometry().center() - w->screen()->availableGeometry().center();
    // If the client area is centred, the frame's centre moves by half the difference between its
    // top and bottom edges: a title bar 6 pixels higher than the bottom border shifts it by 3, the
    // most allowed here.
    QVERIFY2(qAbs(off.x()) <= 3 && qAbs(off.y()) <= 3,
             qPrintable(QStringLiteral("centred on the screen, off by %1,%2").arg(off.x()).arg(off.y())));
}

// The windows differ in their last boxes: the edit window stops at Text6, the new entry window at
// Text7 and the delete window at Text8. A name listed here but absent from the window fails look()
// with that name as the message.
void TestEntryWindows::look_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("buttons");

    const QStringList buttons{"Command1", "Command2"};
    QTest::newRow("NOVO") << "NOVO" << QStringList{"Text1", "Text2", "Text3", "Text4", "Text5", "Text6", "Text7"}
                          << buttons;
    QTest::newRow("ALTERAR") << "ALTERAR" << QStringList{"Text1", "Text2", "Text3", "Text4", "Text5", "Text6"}
                             << buttons;
    QTest::newRow("EXCLUIR") << "EXCLUIR"
                             << QStringList{"Text1", "Text2", "Text3", "Text4", "Text5", "Text6", "Text7", "Text8"}
                             << buttons;
}

void TestEntryWindows::look()
{
    QFETCH(QString, window);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, buttons);

    EntryBench bench;
    QVERIFY(bench.open());
    auto w = make(window, bench);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    QCOMPARE(w->palette().color(QPalette::Window), White);
    QVERIFY(w->autoFillBackground());

    for (const QString &name : boxes) {
        auto *b = w->findChild<QWidget *>(name);
        QVERIFY2(b, qPrintable(name));
        QCOMPARE(b->palette().color(QPalette::Base), Cyan);
        // QFontInfo reports the font really found, whereas b->font().family() would just repeat
        // the one requested. The test therefore needs Liberation Sans on the machine it runs on.
        QCOMPARE(QFontInfo(b->font()).family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(b->font().pointSizeF(), 8.25);
        QVERIFY(b->font().bold());
    }
    for (const QString &name : buttons) {
        auto *b = control<QPushButton>(*w, qPrintable(name));
        QCOMPARE(b->palette().color(QPalette::Button), Orange);
        QVERIFY(!b->font().bold());
        // A QPushButton inside a QDialog is autoDefault unless told otherwise, and Enter in a text
        // box would then press it. Both properties must be off for enterAndEscapeStartNothing() to
        // hold.
        QVERIFY(!b->autoDefault());
        QVERIFY(!b->isDefault());
    }

    auto *heading = control<QLabel>(*w, "Label1");
    QCOMPARE(QFontInfo(heading->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(heading->font().pointSizeF(), 9.75);
    QVERIFY(heading->font().bold());
    QCOMPARE(heading->palette().color(QPalette::WindowText), Blue);

    for (QLabel *label : w->findChildren<QLabel *>()) {
        QVERIFY(!label->autoFillBackground());
        // A QLabel with a buddy turns an ampersand in its text into a shortcut key that moves the
        // focus to the buddy.
        QVERIFY(!label->text().contains(u'&'));   // no mnemonic
    }

    // Labels size themselves to their text; with the faces at hand no control
    // runs into another.
    const auto controls = w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *a : controls)
        for (QWidget *b : controls)
            QVERIFY2(a == b || !a->geometry().intersects(b->geometry()),
                     qPrintable(a->objectName() + " overlaps " + b->objectName()));
}

void TestEntryWindows::focusOrder_data()
{
    QTest::addColumn<QString>("window");
    // Each list ends with the name it began with, so a match also proves that Tab comes round to
    // the start. The eleven names for NOVO stand for ten presses, the nine for ALTERAR for eight.
    QTest::addColumn<QStringList>("order");   // from the focus on opening, Tab by Tab

    // The option group is one stop, at the chosen option.
    QTest::newRow("NOVO") << "NOVO"
                          << QStringList{"Text1", "Text2", "Text3", "Text4", "Text5", "Text6",
                                         "Text7", "Option2", "Command2", "Command1", "Text1"};
    // Here the order does not follow the box numbers: the focus opens on the description, and the
    // document type, Text5, is reached after both buttons.
    QTest::newRow("ALTERAR") << "ALTERAR"
                             << QStringList{"Text6", "Text4", "Text3", "Text1", "Text2",
                                            "Command1", "Command2", "Text5", "Text6"};
    QTest::newRow("EXCLUIR") << "EXCLUIR"
                             << QStringList{"Text1", "Text2", "Text3", "Text4", "Text5", "Text6",
                                            "Text7", "Text8", "Command1", "Command2", "Text1"};
}

void TestEntryWindows::focusOrder()
{
    QFETCH(QString, window);
    QFETCH(QStringList, order);

    EntryBench bench;
    // Gives the edit and delete windows a current entry, so the order is measured in their normal
    // state and not in the one noCurrentEntry() covers.
    addOneEntry(bench);
    QVERIFY(bench.open());
    auto w = make(window, bench);
    w->show();
    // Being exposed is not enough here: QApplication::focusWidget() is null until the window is
    // active, and the key clicks below are sent to that widget.
    QVERIFY(QTest::qWaitForWindowActive(w.get()));

    QStringList seen{focused(*w)};
    // The expected length bounds the loop, so a control that keeps the focus to itself shows up as
    // a repeated name in the comparison and not as an endless run.
    while (seen.size() < order.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        seen.append(focused(*w));
    }
    QCOMPARE(seen, order);
}

void TestEntryWindows::labelsNameTheirBoxes_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");

    // The position in this list matters: the label number is worked out from it below, so a pair
    // put in the middle would shift the labels of those after it.
    const QList<std::pair<const char *, QString>> common{
        {"Text1", QStringLiteral("Nº do Documento:")},   {"Text2", QStringLiteral("Data de Vencimento:")},
        {"Text3", QStringLiteral("Valor do Documento:")}, {"Text4", QStringLiteral("Cód do fornecedor:")},
        {"Text5", QStringLiteral("Tipo de Documento:")},  {"Text6", QStringLiteral("Descrição:")},
    };
    for (const QString &window : Windows) {
        auto rows = common;
        // The edit window has neither date of entry nor date of payment, and the new entry window
        // has no date of payment, so the extra pairs go into a copy made for each window.
        if (window != QLatin1String("ALTERAR"))
            rows.append({"Text7", QStringLiteral("Data de lançamento:")});
        if (window == QLatin1String("EXCLUIR"))
            rows.append({"Text8", QStringLiteral("Data de Pagamento:")});
        for (int i = 0; i < rows.size(); ++i) {
            // Label1 is the heading, so the boxes' labels start at Label2: Text1 at index 0 has
            // Label2, Text6 at index 5 has Label7 and, in the delete window, Text8 at index 7 has
            // Label9.
            const QString label = QStringLiteral("Label%1").arg(i + 2);
            QTest::addRow("%s %s", qPrintable(window), rows[i].first)
                << window << label << QString::fromLatin1(rows[i].first) << rows[i].second;
        }
    }
    // NOVO has no Text8, and its Label9 names the option group instead. The buddy is Option1,
    // although Tab stops at Option2, the option chosen on opening.
    QTest::newRow("NOVO Label9") << "NOVO" << "Label9" << "Option1" << QStringLiteral("Situação do documento:");
}

void TestEntryWindows::labelsNameTheirBoxes()
{
    QFETCH(QString, window);
    QFETCH(QString, label);
    QFETCH(QString, box);
    QFETCH(QString, text);

    EntryBench bench;
    QVERIFY(bench.open());
    auto w = make(window, bench);
    auto *l = control<QLabel>(*w, qPrintable(label));
    QWidget *b = w->findChild<QWidget *>(box);
    QVERIFY(b);
    QCOMPARE(l->text(), text);
    // The buddy is compared by pointer, so a label that has the right words but is tied to another
    // box fails.
    QCOMPARE(l->buddy(), b);

    // What a screen reader is told: the label names the box.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(b);
    QVERIFY(iface);
    // A control may report several labelling relations; it is enough that one of them leads to
    // this label.
    bool labelled = false;
    for (const auto &relation : iface->relations(QAccessible::Label))
        labelled = labelled || relation.first->object() == l;
    QVERIFY(labelled);
    // The spoken name is compared for line edits alone, since a radio button such as Option1
    // announces its own text as its name.
    if (qobject_cast<QLineEdit *>(b))
        QCOMPARE(iface->text(QAccessible::Name), text);
}

void TestEntryWindows::enterAndEscapeStartNothing_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");

    const QList<std::pair<const char *, int>> keys{
        {"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"Esc", Qt::Key_Escape}};
    // A button with the focus takes Enter for itself (tst_look).
    for (const QString &window : Windows) {
        for (const char *focus : {"Text1", "Text5", "Command1", "Command2"}) {
            // The names in the list begin with T for a box or C for a button. A box gets three
            // keys and a button just Esc, which makes 2 x 3 + 2 x 1 = 8 rows for each window, 24
            // in all.
            const bool button = focus[0] == 'C';
            for (const auto &[keyName, key] : keys)
                if (!button || key == Qt::Key_Escape)
                    QTest::addRow("%s %s %s", qPrintable(window), focus, keyName) << window << focus << key;
        }
    }
}

void TestEntryWindows::enterAndEscapeStartNothing()
{
    QFETCH(QString, window);
    QFETCH(QString, focus);
    QFETCH(int, key);

    EntryBench bench;
    addOneEntry(bench);
    QVERIFY(bench.open());
    // Taken before the window exists, so the comparison at the end also covers anything that
    // building or showing the window might write.
    const auto before = bench.file.rows();
    auto w = make(window, bench);
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // With these boxes filled, a key that did start the store could not hide behind a refusal for
    // missing input. The other two windows have their entry from addOneEntry().
    if (window == QLatin1String("NOVO")) {   // everything the store needs is there
        type(*w, "Text1", "1");
        type(*w, "Text3", "2");
        type(*w, "Text6", "3");
        type(*w, "Text5", "Vale");
    }

    QWidget *target = w->findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus();
    // The key goes to the widget that holds the focus and not to target, because setFocus() may
    // pass the focus on to a proxy inside a composite control. The events are then processed so
    // that anything the key has queued happens before the checks.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    QApplication::processEvents();

    QVERIFY(w->isVisible());
    QCOMPARE(bench.messages.count(), 0);
    QCOMPARE(bench.file.rows(), before);
}

// Both ways out must end alike: hidden, Rejected, no message and the same rows in the file.
void TestEntryWindows::closingWritesNothing_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("cancelButton");   // else a close request, as from the close box

    for (const QString &window : Windows) {
        QTest::addRow("%s Cancelar", qPrintable(window)) << window << true;
        QTest::addRow("%s close request", qPrintable(window)) << window << false;
    }
}

void TestEntryWindows::closingWritesNothing()
{
    QFETCH(QString, window);
    QFETCH(bool, cancelButton);

    EntryBench bench;
    addOneEntry(bench);
    QVERIFY(bench.open());
    const auto before = bench.file.rows();
    auto w = make(window, bench);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The delete window is left out because its boxes take no typing. In the other two the changes
    // are still unsaved when the window goes, and it must close without asking about them.
    if (window != QLatin1String("EXCLUIR")) {
        type(*w, "Text1", "9");
        type(*w, "Text3", "9");
        type(*w, "Text6", "9");
        type(*w, "Text5", "Vale");
    }

    if (cancelButton)
        QTest::mouseClick(control<QPushButton>(*w, "Command2"), Qt::LeftButton);
    else
        QVERIFY(w->close());
    QVERIFY(!w->isVisible());
    QCOMPARE(w->result(), int(QDialog::Rejected));
    // A close request reaching a window already closing is no fault.
    QVERIFY(w->close());

    QCOMPARE(bench.messages.count(), 0);
    QCOMPARE(bench.file.rows(), before);
    // The data control outlives the window. An add or edit left pending would stay behind in it
    // for its next user, even though the file itself is unchanged.
    QCOMPARE(bench.data1->editMode(), ledger::DataControl::EditMode::None);
}

// The edit and delete windows opened on a statement without a current
// entry: the command is refused plainly, nothing is written and the window
// stays, with what was typed.
void TestEntryWindows::noCurrentEntry_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("rowsInFile");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QStringList>("shownFirst");
    QTest::addColumn<QString>("typed");   // into Text6 before the command
    QTest::addColumn<QString>("refusal");

    // The text the type box shows while no type has been taken from an entry.
    const QString design = QStringLiteral("Selecione ...");
    const QStringList alterarEmpty{"", ledger::MaskedDateBox::blankMask(), "", "", design, ""};
    const QStringList excluirEmpty{"", "", "", "", "", "", "", ""};
    // The one entry stored for these rows has a null payment date, so this filter matches nothing
    // although the file is not empty. The window must go by the current entry and not by whether
    // the table has rows.
    const QString paid = QStringLiteral("SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL");
    const QString toEdit = QStringLiteral("Não há lançamento selecionado para alterar.");
    const QString toDelete = QStringLiteral("Não há lançamento selecionado para excluir.");

    // The text typed is given for the edit window alone; an empty string makes the test skip both
    // the typing and the check that it was kept.
    QTest::newRow("ALTERAR, empty table") << "ALTERAR" << false << "a_pagar" << alterarEmpty << "nova" << toEdit;
    QTest::newRow("ALTERAR, filter that matched nothing") << "ALTERAR" << true << paid << alterarEmpty << "nova" << toEdit;
    QTest::newRow("EXCLUIR, empty table") << "EXCLUIR" << false << "a_pagar" << excluirEmpty << "" << toDelete;
    QTest::newRow("EXCLUIR, filter that matched nothing") << "EXCLUIR" << true << paid << excluirEmpty << "" << toDelete;
}

void TestEntryWindows::noCurrentEntry()
{
    QFETCH(QString, window);
    QFETCH(bool, rowsInFile);
    QFETCH(QString, statement);
    QFETCH(QStringList, shownFirst);
    QFETCH(QString, typed);
    QFETCH(QString, refusal);

    EntryBench bench;
    if (rowsInFile)
        bench.file.insert({"1", "15/03/2026", "10", "F", "Vale", "Luz", "01/03/2026", QVariant()});
    QVERIFY(bench.open(statement));
    const auto before = bench.file.rows();

    auto w = make(window, bench);
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QCOMPARE(boxTexts(*w), shownFirst);
    // Opening without an entry is silent; the refusal is due when the command is clicked, and then
    // exactly once.
    QCOMPARE(bench.messages.count(), 0);

    if (!typed.isEmpty())
        type(*w, "Text6", typed);
    QTest::mouseClick(control<QPushButton>(*w, "Command1"), Qt::LeftButton);
    QCOMPARE(bench.messages.count(), 1);
    QCOMPARE(bench.messages.last().text, refusal);
    QCOMPARE(bench.messages.last().icon, ledger::Icon::Critical);
    // With the filter in force this also shows that the entry hidden by it was not touched.
    QCOMPARE(bench.file.rows(), before);
    QVERIFY(w->isVisible());
    if (!typed.isEmpty())
        QCOMPARE(box(*w, "Text6")->text(), typed);
}

// The edit and delete windows copy the current entry into their boxes as
// stored, and the focus starts where the user works.
void TestEntryWindows::load_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("focus");
    // Eight values in the column order of the file. The edit window shows the first six, so its
    // expected lists are shorter than what is stored; the delete window shows all eight.
    QTest::addColumn<QVariantList>("stored");
    QTest::addColumn<QStringList>("boxes");

    using ledger::MaskedDateBox;
    const QVariant Null;
    const QString Design = QStringLiteral("Selecione ...");
    const QVariantList Full{"NF 12345", "15/03/2026", "1.250,00", "F-42", QStringLiteral("Promissória"),
                            QStringLiteral("Aluguel"), "01/03/2026", "10/03/2026"};
    // What the edit window's boxes hold when nothing has been copied into them: the date box shows
    // its blank mask and the type box its prompt, not an empty text.
    const QStringList DesignState{"", MaskedDateBox::blankMask(), "", "", Design, ""};
    const QStringList Empty{"", "", "", "", "", "", "", ""};

    QTest::newRow("ALTERAR: every column") << "ALTERAR" << "Text6"
        << Full << QStringList{"NF 12345", "15/03/2026", "1.250,00", "F-42", QStringLiteral("Promissória"),
                               "Aluguel"};
    // A null in the first column must not end the copying: the later boxes are still filled.
    QTest::newRow("ALTERAR: no document number: the rest still copied") << "ALTERAR" << "Text6"
        << QVariantList{Null, "15/03/2026", "10", "F", "Vale", "Luz", Null, Null}
        << QStringList{"", "15/03/2026", "10", "F", "Vale", "Luz"};
    QTest::newRow("ALTERAR: no document type") << "ALTERAR" << "Text6"
        << QVariantList{"1", "15/03/2026", "10", "F", Null, "Luz", Null, Null}
        << QStringList{"1", "15/03/2026", "10", "F", Design, "Luz"};
    // The stored type is shown even when the list does not offer it, and is not replaced by the
    // prompt as a null type is.
    QTest::newRow("ALTERAR: document type not in the list") << "ALTERAR" << "Text6"
        << QVariantList{"1", "15/03/2026", "10", "F", QStringLiteral("Carnê"), "Luz", Null, Null}
        << QStringList{"1", "15/03/2026", "10", "F", QStringLiteral("Carnê"), "Luz"};
    // The month has one digit where the mask has two places, so the date box stays blank. No
    // message is shown, and the boxes after it are still filled.
    QTest::newRow("ALTERAR: due date the mask does not take: the rest still copied") << "ALTERAR" << "Text6"
        << QVariantList{"1", "15/3/2026", "10", "F", "Vale", "Luz", Null, Null}
        << QStringList{"1", MaskedDateBox::blankMask(), "10", "F", "Vale", "Luz"};
    // Underscores are the mask's own blanks, so this text fits it place for place and is kept,
    // unlike the shorter date above.
    QTest::newRow("ALTERAR: due date partly typed before") << "ALTERAR" << "Text6"
        << QVariantList{"1", "15/03/____", "10", "F", "Vale", "Luz", Null, Null}
        << QStringList{"1", "15/03/____", "10", "F", "Vale", "Luz"};
    QTest::newRow("ALTERAR: nothing stored") << "ALTERAR" << "Text6" << QVariantList{Null, Null, Null, Null, Null, Null, Null, Null}
                                    << DesignState;
    // Nothing is trimmed on the way into the boxes: spaces before and after a text belong to the
    // stored value.
    QTest::newRow("ALTERAR: blanks, apostrophes and accents kept") << "ALTERAR" << "Text6"
        << QVariantList{" 1 ", "15/03/2026", " 10", "F ", " Vale", QStringLiteral(" d'água  "), Null, Null}
        << QStringList{" 1 ", "15/03/2026", " 10", "F ", " Vale", QStringLiteral(" d'água  ")};
    QTest::newRow("EXCLUIR: paid entry") << "EXCLUIR" << "Text1"
        << QVariantList{"NF 1", "15/03/2026", "1.250,00", "F-42", QStringLiteral("Promissória"),
                        QStringLiteral(" d'água "), "01/03/2026", "10/03/2026"}
        << QStringList{"NF 1", "15/03/2026", "1.250,00", "F-42", QStringLiteral("Promissória"),
                       QStringLiteral(" d'água "), "01/03/2026", "10/03/2026"};
    QTest::newRow("EXCLUIR: unpaid entry") << "EXCLUIR" << "Text1"
        << QVariantList{"NF 1", "15/03/2026", "10", "F", "Vale", "Luz", "01/03/2026", Null}
        << QStringList{"NF 1", "15/03/2026", "10", "F", "Vale", "Luz", "01/03/2026", ""};
    QTest::newRow("EXCLUIR: no description: the rest still copied") << "EXCLUIR" << "Text1"
        << QVariantList{"NF 1", "15/03/2026", "10", "F", "Vale", Null, "01/03/2026", "10/03/2026"}
        << QStringList{"NF 1", "15/03/2026", "10", "F", "Vale", "", "01/03/2026", "10/03/2026"};
    // The delete window shows dates as plain text, so 15/3/2026, which leaves the edit window's
    // date box blank, appears here unchanged.
    QTest::newRow("EXCLUIR: dates as stored, in any shape") << "EXCLUIR" << "Text1"
        << QVariantList{"1", "15/3/2026", "10", "F", "Vale", "Luz", "__/__/____", "1/4/2026"}
        << QStringList{"1", "15/3/2026", "10", "F", "Vale", "Luz", "__/__/____", "1/4/2026"};
    QTest::newRow("EXCLUIR: nothing stored") << "EXCLUIR" << "Text1" << QVariantList{Null, Null, Null, Null, Null, Null, Null, Null} << Empty;
}

void TestEntryWindows::load()
{
    QFETCH(QString, window);
    QFETCH(QString, focus);
    QFETCH(QVariantList, stored);
    QFETCH(QStringList, boxes);

    EntryBench bench;
    // The row has to be there before the bench opens its statement, and the statement before the
    // window is built, since the window copies the current entry.
    bench.file.insert(stored);
    QVERIFY(bench.open());
    auto w = make(window, bench);
    w->show();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QCOMPARE(boxTexts(*w), boxes);
    QCOMPARE(bench.messages.count(), 0);
    QCOMPARE(focused(*w), focus);
}

// Widgets need the QApplication that this macro creates; the guiless variant would not do.
QTEST_MAIN(TestEntryWindows)
#include "tst_entry_windows.moc"
