/*
 * Drives the NOVO window with simulated keys and clicks, then checks what it wrote to the file,
 * which messages it gave and what it still shows. Each test has its own EntryBench, which must be
 * opened before a window is built on its data control and services. Typing starts only once the
 * window is active, since the keys depend on focus. The bench's clock is moved by hand, so the
 * launch date, taken on opening, and the payment date, taken on storing, can be told apart.
 */
#include "support/entry_fixture.h"
#include "entry_windows/novo.h"
#include "window_services/masked_date_box.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

using ledger::Icon;
using ledger::MaskedDateBox;

namespace {

// Shown in the type box until a type is given. It is not one of the list's items, and the window
// treats exactly this text as no choice made.
const QString Design = QStringLiteral("Selecione ...");

// Shared by the first opening and the one after a cancel. A failing QCOMPARE leaves only this
// helper, so the caller runs on, but the test is still marked as failed.
void checkDesignState(NOVO &w, const QString &launchDate)
{
    for (const char *name : {"Text1", "Text3", "Text4", "Text6"})
        QCOMPARE(box(w, name)->text(), QString());
    // An untouched date box holds its mask, not an empty string.
    QCOMPARE(control<MaskedDateBox>(w, "Text2")->Text(), MaskedDateBox::blankMask());
    QCOMPARE(control<MaskedDateBox>(w, "Text7")->Text(), launchDate);

    auto *type = control<QComboBox>(w, "Text5");
    QVERIFY(type->isEditable());
    QCOMPARE(type->currentText(), Design);
    // The design text matches no item, hence -1. The arrow key test relies on this: one step down
    // from there lands on the first item.
    QCOMPARE(type->currentIndex(), -1);
    QStringList items;
    for (int i = 0; i < type->count(); ++i)
        items.append(type->itemText(i));
    // The order counts as well as the names, since "Boleto" must come first for the "<down>" case.
    QCOMPARE(items, (QStringList{"Boleto", "Nota Fiscal", "Cheque", QStringLiteral("Promissória"), "Vale"}));

    QVERIFY(control<QRadioButton>(w, "Option2")->isChecked());
    QVERIFY(!control<QRadioButton>(w, "Option1")->isChecked());
}

// The document type as the user leaves it: "<down>" picks with the arrow
// key, "<erase>" empties the text, anything else replaces it by typing.
void setType(NOVO &w, const QString &how)
{
    if (how == QLatin1String("<down>")) {
        control<QComboBox>(w, "Text5")->setFocus();
        // Sent to whichever widget took the focus, as a user's key would be.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        return;
    }
    // Typing adds to what is there, so the old text goes first; otherwise "Vale" would be joined
    // to the design text.
    erase(w, "Text5");
    if (how != QLatin1String("<erase>"))
        type(w, "Text5", how);
}

void clickStore(NOVO &w) { QTest::mouseClick(control<QPushButton>(w, "Command1"), Qt::LeftButton); }

} // namespace

class TestNovo : public QObject {
    Q_OBJECT
private slots:
    void opensWithTodaysLaunchDate();
    void missingInput_data();
    void missingInput();
    void stores_data();
    void stores();
    void refusedStoreKeepsWhatWasTyped();
    void opensAfreshAfterCancel();
    void storesFromTheModalLoop();
};

void TestNovo::opensWithTodaysLaunchDate()
{
    EntryBench bench;
    QVERIFY(bench.open());
    // Set before the window is built, because the launch date is taken on opening. 5 January shows
    // both the leading zeros and that the day comes before the month.
    bench.clock.set(QDate(2026, 1, 5));
    NOVO w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    checkDesignState(w, QStringLiteral("05/01/2026"));
    QCOMPARE(focused(w), QStringLiteral("Text1"));
    QCOMPARE(bench.messages.count(), 0);
}

// The rows pin the order of the tests, which is number, amount, description, type, and that only
// the first one missing is reported.
void TestNovo::missingInput_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("type");   // empty: left as designed
    QTest::addColumn<QString>("message");
    QTest::addColumn<Icon>("icon");
    QTest::addColumn<QString>("title");

    const QString app = ledger::applicationTitle();
    const QString number = QStringLiteral("Informe o número do documento.");
    const QString amount = QStringLiteral("Informe o valor.");
    const QString description = QStringLiteral("Informe a descrição.");
    const QString type = QStringLiteral("Selecione o tipo de documento");
    const QString typeTitle = QStringLiteral("Tipo do documento ?");

    QTest::newRow("everything empty: the number only") << "" << "" << "" << "" << number << Icon::None << app;
    QTest::newRow("number given") << "7" << "" << "" << "" << amount << Icon::None << app;
    QTest::newRow("number and amount given") << "7" << "10" << "" << "" << description << Icon::None << app;
    // A valid type does not bring its test forward: the description is still the one asked for.
    QTest::newRow("description before type") << "7" << "10" << "" << "Vale" << description << Icon::None << app;
    // Only the type's message has an icon and a title of its own; the others use the application's
    // title.
    QTest::newRow("type left as designed") << "7" << "10" << "x" << "" << type << Icon::Exclamation << typeTitle;
    QTest::newRow("type typed back to the design text")
        << "7" << "10" << "x" << Design << type << Icon::Exclamation << typeTitle;
    QTest::newRow("only the amount missing") << "7" << "" << "x" << "Vale" << amount << Icon::None << app;
}

void TestNovo::missingInput()
{
    QFETCH(QString, number);
    QFETCH(QString, amount);
    QFETCH(QString, description);
    // This local hides the typing helper of the same name, which is why the helper is called with
    // a leading :: here.
    QFETCH(QString, type);
    QFETCH(QString, message);
    QFETCH(Icon, icon);
    QFETCH(QString, title);

    EntryBench bench;
    QVERIFY(bench.open());
    NOVO w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    ::type(w, "Text1", number);
    ::type(w, "Text3", amount);
    ::type(w, "Text6", description);
    // An empty column leaves the box alone. Passing it to setType() would erase the design text,
    // and an erased type is accepted.
    if (!type.isEmpty())
        setType(w, type);

    // Pressed from the keyboard, so any move of the focus would show.
    auto *store = control<QPushButton>(w, "Command1");
    store->setFocus();
    QTest::keyClick(store, Qt::Key_Space);

    QCOMPARE(bench.messages.count(), 1);
    QCOMPARE(bench.messages.last().text, message);
    QCOMPARE(bench.messages.last().icon, icon);
    QCOMPARE(bench.messages.last().buttons, ledger::Buttons::Ok);
    QCOMPARE(bench.messages.last().title, title);

    // A refused entry must leave no row behind and no edit pending in the data control.
    QCOMPARE(bench.file.count(), 0);
    QCOMPARE(bench.data1->editMode(), ledger::DataControl::EditMode::None);
    QVERIFY(w.isVisible());
    // The message does not send the focus to the box it complains about.
    QCOMPARE(focused(w), QStringLiteral("Command1"));
    QCOMPARE(box(w, "Text1")->text(), number);
    QCOMPARE(box(w, "Text3")->text(), amount);
    QCOMPARE(box(w, "Text6")->text(), description);
}

void TestNovo::stores_data()
{
    QTest::addColumn<bool>("paid");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("due");        // keys typed into the due date box
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("supplier");
    QTest::addColumn<QString>("type");       // see setType()
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("eraseLaunch");
    QTest::addColumn<bool>("nextDay");       // the click comes on the day after the opening
    QTest::addColumn<QVariantList>("stored");

    const QString blank = MaskedDateBox::blankMask();
    // The bench's starting day, which the window shows as the launch date unless a test moves the
    // clock first.
    const QString opened = QStringLiteral("12/03/2026");
    const QVariant unpaid;   // "" in a date column is no value

    // The eight values are number, due date, amount, supplier, type, description, launch date and
    // payment date. The amount stays text with its separators, and the blanks around the
    // description and its apostrophe must survive.
    QTest::newRow("a pagar, every box typed")
        << false << "NF 12345" << "15032026" << "1.250,00" << "F-42" << QStringLiteral("Promissória")
        << QStringLiteral(" Aluguel d'água ") << false << false
        << QVariantList{"NF 12345", "15/03/2026", "1.250,00", "F-42", QStringLiteral("Promissória"),
                        QStringLiteral(" Aluguel d'água "), opened, unpaid};
    QTest::newRow("pago: today as text, supplier empty")
        << true << "7" << "01042026" << "10" << "" << "Boleto" << "Luz" << false << false
        << QVariantList{"7", "01/04/2026", "10", "", "Boleto", "Luz", opened, opened};
    // Opened on the 12th and stored on the 13th: the launch date keeps the first day, the payment
    // date takes the second.
    QTest::newRow("pago on a later day: launch date as opened")
        << true << "7" << "01042026" << "10" << "" << "Boleto" << "Luz" << false << true
        << QVariantList{"7", "01/04/2026", "10", "", "Boleto", "Luz", opened, "13/03/2026"};
    // An erased launch date is stored as the blank mask, unlike the payment date of an unpaid
    // entry, which has no value at all.
    QTest::newRow("due date blank, launch date erased")
        << false << "7" << "" << "10" << "F" << "Vale" << "Luz" << true << false
        << QVariantList{"7", blank, "10", "F", "Vale", "Luz", blank, unpaid};
    // Four digits fill day and month and leave the year as underscores. The window stores this as
    // it stands and does not refuse it.
    QTest::newRow("due date partly typed")
        << false << "7" << "1503" << "10" << "F" << "Vale" << "Luz" << false << false
        << QVariantList{"7", "15/03/____", "10", "F", "Vale", "Luz", opened, unpaid};
    // The tests for missing input look for empty text without trimming, so a single blank counts
    // as given.
    QTest::newRow("blanks pass the tests as typed")
        << false << " " << "" << "  " << " " << "Vale" << "   " << false << false
        << QVariantList{" ", blank, "  ", " ", "Vale", "   ", opened, unpaid};
    // One step down from no selection gives "Boleto".
    QTest::newRow("type picked with the arrow key")
        << false << "7" << "" << "10" << "" << "<down>" << "Luz" << false << false
        << QVariantList{"7", blank, "10", "", "Boleto", "Luz", opened, unpaid};
    // The list only suggests: other text is accepted, and its trailing blanks are kept.
    QTest::newRow("type not in the list")
        << false << "7" << "" << "10" << "" << QStringLiteral("Carnê  ") << "Luz" << false << false
        << QVariantList{"7", blank, "10", "", QStringLiteral("Carnê  "), "Luz", opened, unpaid};
    // The comparison with the design text minds case, so this counts as a type.
    QTest::newRow("design text in another case")
        << false << "7" << "" << "10" << "" << "selecione ..." << "Luz" << false << false
        << QVariantList{"7", blank, "10", "", "selecione ...", "Luz", opened, unpaid};
    // "bol" must not be completed to "Boleto", which a case-insensitive completer in the combo box
    // would do.
    QTest::newRow("type as prefix of an item, another case")
        << false << "7" << "" << "10" << "" << "bol" << "Luz" << false << false
        << QVariantList{"7", blank, "10", "", "bol", "Luz", opened, unpaid};
    // Only the design text is refused, so an emptied type passes and is stored as an empty string.
    QTest::newRow("type erased")
        << false << "7" << "" << "10" << "" << "<erase>" << "Luz" << false << false
        << QVariantList{"7", blank, "10", "", "", "Luz", opened, unpaid};
}

void TestNovo::stores()
{
    QFETCH(bool, paid);
    QFETCH(QString, number);
    QFETCH(QString, due);
    QFETCH(QString, amount);
    QFETCH(QString, supplier);
    QFETCH(QString, type);
    QFETCH(QString, description);
    QFETCH(bool, eraseLaunch);
    QFETCH(bool, nextDay);
    QFETCH(QVariantList, stored);

    EntryBench bench;
    QVERIFY(bench.open());
    NOVO w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    ::type(w, "Text1", number);
    ::type(w, "Text2", due);
    ::type(w, "Text3", amount);
    ::type(w, "Text4", supplier);
    setType(w, type);
    ::type(w, "Text6", description);
    if (eraseLaunch)
        erase(w, "Text7");
    if (paid)
        QTest::mouseClick(control<QRadioButton>(w, "Option1"), Qt::LeftButton);
    // Moved after the window has opened and before the click, so that only dates taken while
    // storing can see the new day.
    if (nextDay)
        bench.clock.set(bench.clock.today().addDays(1));
    clickStore(w);

    compareSuccessBox(bench.messages, w, QStringLiteral("Lançamento incluído com sucesso !!"), QStringLiteral("Sucesso !"));

    const auto rows = bench.file.rows();
    // A single row shows that one click stores the entry once.
    QCOMPARE(rows.size(), 1);
    const QVariantList got = eight(rows.first());
    compareEight(got, stored);
    // Data1 was neither refreshed nor moved.
    QCOMPARE(bench.data1->recordSource(), QStringLiteral("a_pagar"));
}

void TestNovo::refusedStoreKeepsWhatWasTyped()
{
    EntryBench bench;
    QVERIFY(bench.open());
    NOVO w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    ::type(w, "Text1", "NF 9");
    ::type(w, "Text2", "3103");
    ::type(w, "Text3", "99,90");
    setType(w, "Cheque");
    ::type(w, "Text6", QStringLiteral("Água"));
    QTest::mouseClick(control<QRadioButton>(w, "Option1"), Qt::LeftButton);

    // Switched only now, so that opening and typing went normally and the store alone is refused.
    bench.setReadOnly(true);
    clickStore(w);

    QCOMPARE(bench.messages.count(), 1);
    QCOMPARE(bench.messages.last().icon, Icon::Critical);
    // The wording is left open; it only has to say something.
    QVERIFY(!bench.messages.last().text.isEmpty());
    QCOMPARE(bench.file.count(), 0);
    // The failed addition has to be given up, or the second click below would start with an edit
    // still pending.
    QCOMPARE(bench.data1->editMode(), ledger::DataControl::EditMode::None);
    QVERIFY(w.isVisible());
    QCOMPARE(box(w, "Text1")->text(), QStringLiteral("NF 9"));
    QCOMPARE(control<MaskedDateBox>(w, "Text2")->Text(), QStringLiteral("31/03/____"));
    QCOMPARE(control<QComboBox>(w, "Text5")->currentText(), QStringLiteral("Cheque"));
    QCOMPARE(box(w, "Text6")->text(), QStringLiteral("Água"));
    QVERIFY(control<QRadioButton>(w, "Option1")->isChecked());

    // Once the file takes writes again, the same click stores one row.
    bench.setReadOnly(false);
    clickStore(w);
    QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !"));
    QCOMPARE(bench.file.count(), 1);
    // The supplier was never typed and is stored as an empty string. Both dates are the 12th
    // because the clock did not move.
    QCOMPARE(eight(bench.file.rows().first()),
             (QVariantList{"NF 9", "31/03/____", "99,90", "", "Cheque", QStringLiteral("Água"), "12/03/2026",
                           "12/03/2026"}));
}

void TestNovo::opensAfreshAfterCancel()
{
    EntryBench bench;
    QVERIFY(bench.open());
    {
        // Lives in a block of its own, so this window is destroyed before the next is built and
        // nothing can pass between them except through the bench.
        NOVO w(*bench.data1, bench.services, nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        ::type(w, "Text1", "1");
        ::type(w, "Text2", "01");
        ::type(w, "Text5", "Vale");
        QTest::mouseClick(control<QRadioButton>(w, "Option1"), Qt::LeftButton);
        QTest::mouseClick(control<QPushButton>(w, "Command2"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
    }
    // A new day shows that the second window reads the clock again and does not reuse the first
    // one's date.
    bench.clock.set(QDate(2026, 3, 13));
    NOVO again(*bench.data1, bench.services, nullptr);
    again.show();
    QVERIFY(QTest::qWaitForWindowActive(&again));
    checkDesignState(again, QStringLiteral("13/03/2026"));
    // Cancelling writes nothing and asks nothing.
    QCOMPARE(bench.file.count(), 0);
    QCOMPARE(bench.messages.count(), 0);
}

// As the main window opens it: modal, with the store closing the window
// from inside its own click.
void TestNovo::storesFromTheModalLoop()
{
    EntryBench bench;
    QVERIFY(bench.open());
    bool driven = false;
    // Queued before openModal(), which does not return until the window closes, so this runs
    // inside the modal loop.
    QTimer::singleShot(0, [&] {
        auto *w = qobject_cast<NOVO *>(QApplication::activeModalWidget());
        // A failure here leaves only the lambda. The flag then stays false, and the check after
        // the loop catches it.
        QVERIFY(w);
        ::type(*w, "Text1", "1");
        ::type(*w, "Text3", "2");
        setType(*w, "Vale");
        ::type(*w, "Text6", "3");
        // Set before the click, because that click is expected to close the window and end the
        // loop.
        driven = true;
        clickStore(*w);
    });
    // Should the window stay open, this ends the loop and the test fails.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QWidget *w = QApplication::activeModalWidget())
            w->close();
    });
    guard.start(5000);

    ledger::openModal<NOVO>(nullptr, *bench.data1, bench.services);
    // The guard still running means the window closed by itself within the 5 seconds and was not
    // closed by the timer.
    QVERIFY(guard.isActive());
    QVERIFY(driven);
    QCOMPARE(bench.file.count(), 1);
    QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !"));
}

QTEST_MAIN(TestNovo)
#include "tst_novo.moc"
