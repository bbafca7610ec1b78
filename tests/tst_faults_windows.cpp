// The file changes under an open window: every command reports the refusal
// in Portuguese, the window keeps what the user typed, the program goes on,
// and nothing already stored is touched.

#include "support/entry_fixture.h"
#include "entry_windows/alterar.h"
#include "entry_windows/excluir.h"
#include "entry_windows/novo.h"
#include "support/file_faults.h"
#include "window_services/masked_date_box.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

using file_faults::Kind;
using ledger::Icon;
using ledger::MaskedDateBox;

// Drives the three entry windows with real key presses and clicks while the ledger file fails
// under them. Each test opens a bench, fills or opens a window, applies a fault and presses
// Command1. It then checks the message, the boxes and the loaded rows, and after lifting the fault
// presses the same button again where the fault allows it. The last test turns the order round:
// the file is busy before the window is created and free before it is used.
Q_DECLARE_METATYPE(file_faults::Kind)

namespace {

// Values stand in the order compareEight expects; alterar relies on it when it changes index 2,
// the amount, and index 5, the description. The closing QVariant() is a null, not an empty text.
const QVariantList entry1{"NF 1", "05/03/2026", "10,00", "F1", "Boleto", QStringLiteral("Água"), "01/03/2026", QVariant()};
const QVariantList entry2{"NF 2", "06/03/2026", "20,00", "F2", "Vale", "Luz", "01/03/2026", "06/03/2026"};

// Large enough to need new pages, so a full disk shows.
QString bigText() { return QStringLiteral("Descrição longa do lançamento ").repeated(1500); }

// Goes through the clipboard because bigText is 45,000 characters, 30 repeated 1500 times, which
// would be slow key by key. Selecting all first makes the paste replace what the box held.
void paste(QWidget &window, const char *name, const QString &text)
{
    QLineEdit *target = box(window, name);
    target->setFocus();
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
}

void click(QWidget &w, const char *button) { QTest::mouseClick(control<QPushButton>(w, button), Qt::LeftButton); }

// Shared by the three _data slots, so each window's test runs once for every fault.
void faultRows()
{
    QTest::addColumn<Kind>("fault");
    for (const Kind k : file_faults::all)
        QTest::newRow(file_faults::name(k)) << k;
}

// One critical box naming the fault.
void checkRefusal(const ScriptedMessages &messages, Kind fault)
{
    // Exactly one message is allowed, so this only fits a bench that has shown nothing before the
    // refusal.
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.last().icon, Icon::Critical);
    QCOMPARE(messages.last().buttons, ledger::Buttons::Ok);
    QVERIFY2(messages.last().text.contains(file_faults::reasonWord(fault)), qPrintable(messages.last().text));
}

} // namespace

class TestFaultsWindows : public QObject {
    Q_OBJECT
private slots:
    void novo_data() { faultRows(); }
    void novo();
    void alterar_data() { faultRows(); }
    void alterar();
    void excluir_data() { faultRows(); }
    void excluir();
    void alterarOpenedWhileBusy();
};

void TestFaultsWindows::novo()
{
    QFETCH(Kind, fault);
    EntryBench bench;
    bench.file.insert(entry1);
    QVERIFY(bench.open());
    NOVO w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    type(w, "Text1", "NF 9");
    // Only digits are typed; the masked box supplies the slashes, so the text reads 31/03/2026
    // further down.
    type(w, "Text2", "31032026");
    type(w, "Text3", "99,90");
    erase(w, "Text5");
    type(w, "Text5", "Cheque");
    const QString description = bigText();
    paste(w, "Text6", description);

    // Applied after the window is filled, so that storing is the first step to meet the fault.
    file_faults::Fault applied(fault, bench.file, bench.store);
    QVERIFY(applied.applied());
    click(w, "Command1");

    checkRefusal(bench.messages, fault);
    QVERIFY(w.isVisible());
    QCOMPARE(box(w, "Text1")->text(), QStringLiteral("NF 9"));
    QCOMPARE(control<MaskedDateBox>(w, "Text2")->Text(), QStringLiteral("31/03/2026"));
    QCOMPARE(box(w, "Text3")->text(), QStringLiteral("99,90"));
    QCOMPARE(control<QComboBox>(w, "Text5")->currentText(), QStringLiteral("Cheque"));
    QCOMPARE(box(w, "Text6")->text(), description);
    QCOMPARE(bench.data1->editMode(), ledger::DataControl::EditMode::None);
    // The refused entry must not stay behind as an extra row in the control.
    QCOMPARE(bench.data1->rowCount(), 1);

    applied.lift();
    QCOMPARE(applied.openedBytes(), applied.bytesBefore());
    if (!applied.liftable())
        return;
    // Nothing is typed again: the second click stores exactly what the window kept through the
    // refusal.
    click(w, "Command1");
    QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !"));
    QVERIFY(!w.isVisible());
    const auto rows = bench.file.rows();
    QCOMPARE(rows.size(), 2);
    compareEight(eight(rows[0]), entry1);
    // The fourth value was never typed and is stored as an empty text. The seventh, a date, was
    // not typed either, and the eighth stays null.
    compareEight(eight(rows[1]), QVariantList{"NF 9", "31/03/2026", "99,90", "", "Cheque", description,
                                               "12/03/2026", QVariant()});
}

void TestFaultsWindows::alterar()
{
    QFETCH(Kind, fault);
    EntryBench bench;
    bench.file.insert(entry1);
    bench.file.insert(entry2);
    QVERIFY(bench.open());
    // The second entry is made current before the window is created, so a change written to the
    // wrong row would show up in entry1.
    bench.data1->setCurrentRow(1);
    ALTERAR w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const QString description = bigText();
    paste(w, "Text6", description);
    paste(w, "Text3", QStringLiteral("25,00"));

    file_faults::Fault applied(fault, bench.file, bench.store);
    QVERIFY(applied.applied());
    click(w, "Command1");

    checkRefusal(bench.messages, fault);
    QVERIFY(w.isVisible());
    QCOMPARE(box(w, "Text6")->text(), description);
    QCOMPARE(box(w, "Text3")->text(), QStringLiteral("25,00"));
    QCOMPARE(box(w, "Text1")->text(), QStringLiteral("NF 2"));
    QCOMPARE(bench.data1->editMode(), ledger::DataControl::EditMode::None);

    applied.lift();
    // Looks at the row loaded in the control, not at the file: the refused text must not show
    // there either.
    QCOMPARE(bench.data1->value(1, ledger::Column::Descricao).toString(), QStringLiteral("Luz"));
    QCOMPARE(applied.openedBytes(), applied.bytesBefore());
    if (!applied.liftable())
        return;
    click(w, "Command1");
    QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !!"));
    const auto rows = bench.file.rows();
    compareEight(eight(rows[0]), entry1);
    // Starts from the stored entry and replaces just the two edited values, so the other six must
    // come back unchanged.
    QVariantList changed = entry2;
    changed[2] = QStringLiteral("25,00");
    changed[5] = description;
    compareEight(eight(rows[1]), changed);
}

void TestFaultsWindows::excluir()
{
    QFETCH(Kind, fault);
    EntryBench bench;
    bench.file.insert(entry1);
    bench.file.insert(entry2);
    QVERIFY(bench.open());
    bench.data1->setCurrentRow(1);
    EXCLUIR w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    file_faults::Fault applied(fault, bench.file, bench.store);
    QVERIFY(applied.applied());
    click(w, "Command1");

    // The one fault under which deleting is expected to work, so the checks for a refusal and the
    // retry do not apply.
    if (fault == Kind::Full) {
        // Removing a row needs no room.
        QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !!"));
        applied.lift();
        QCOMPARE(bench.file.count(), 1);
        return;
    }
    checkRefusal(bench.messages, fault);
    QVERIFY(w.isVisible());
    QCOMPARE(box(w, "Text1")->text(), QStringLiteral("NF 2"));
    QCOMPARE(bench.data1->rowCount(), 2);
    // The current row must not move on a refusal, as the retry has to remove the same entry.
    QCOMPARE(bench.data1->currentRow(), 1);

    applied.lift();
    QCOMPARE(applied.openedBytes(), applied.bytesBefore());
    if (!applied.liftable())
        return;
    click(w, "Command1");
    QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !!"));
    const auto rows = bench.file.rows();
    QCOMPARE(rows.size(), 1);
    compareEight(eight(rows[0]), entry1);
}

// The entry could not be read when the window opened; once the file is free
// again, its empty boxes must not be stored over the entry.
void TestFaultsWindows::alterarOpenedWhileBusy()
{
    EntryBench bench;
    bench.file.insert(entry1);
    QVERIFY(bench.open());
    // Held by pointer so that the fault can be ended while the window created under it is still
    // open.
    auto applied = std::make_unique<file_faults::Fault>(Kind::Busy, bench.file, bench.store);
    QVERIFY(applied->applied());
    {
        // The entry is read in the constructor: the refusal is already there to check before
        // show() is called.
        ALTERAR w(*bench.data1, bench.services, nullptr);
        applied.reset();
        checkRefusal(bench.messages, Kind::Busy);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(box(w, "Text1")->text(), QString());
        type(w, "Text3", "5,00");
        click(w, "Command1");
        // The file is free by now, yet storing is still refused with a second message, because the
        // window never held the entry's real values.
        QCOMPARE(bench.messages.count(), 2);
        QCOMPARE(bench.messages.last().icon, Icon::Critical);
        QVERIFY(w.isVisible());
        QCOMPARE(box(w, "Text3")->text(), QStringLiteral("5,00"));
        compareEight(eight(bench.file.rows().first()), entry1);
    }
    // A window created after the fault reads the entry normally. Storing it untouched must succeed
    // and leave every value as it was.
    ALTERAR again(*bench.data1, bench.services, nullptr);
    again.show();
    QVERIFY(QTest::qWaitForWindowActive(&again));
    QCOMPARE(box(again, "Text1")->text(), QStringLiteral("NF 1"));
    click(again, "Command1");
    QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !!"));
    compareEight(eight(bench.file.rows().first()), entry1);
}

QTEST_MAIN(TestFaultsWindows)
#include "tst_faults_windows.moc"
