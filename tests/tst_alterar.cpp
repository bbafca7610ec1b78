/*
 * Opens the ALTERAR window on an entry of a scratch ledger, edits its boxes with key and mouse
 * events, presses Command1 or Command2, then reads the file back. Each test builds its own
 * EntryBench and inserts entries before opening it; Data1's current row decides which entry the
 * window loads. The data rows of store carry the stored entry, the edits and the entry expected
 * afterwards. The other tests cover a store that the file refuses and a window left through
 * Command2.
 */
#include "support/entry_fixture.h"
#include "entry_windows/alterar.h"
#include "window_services/masked_date_box.h"

#include <QPushButton>

using ledger::Icon;
using ledger::MaskedDateBox;

namespace {

const QString Design = QStringLiteral("Selecione ...");
const QVariant Null;

// The six boxes as they would be written, Text1 to Text6.
QStringList shown(ALTERAR &w)
{
    return {box(w, "Text1")->text(),
            control<MaskedDateBox>(w, "Text2")->Text(),
            box(w, "Text3")->text(),
            box(w, "Text4")->text(),
            control<QComboBox>(w, "Text5")->currentText(),
            box(w, "Text6")->text()};
}

// Columns in file order without the ID: the six boxes, then launch date and payment date. The
// description is index 5 here but index 6 in a row read from the file, where the ID comes first.
const QVariantList Full{"NF 12345", "15/03/2026", "1.250,00", "F-42", QStringLiteral("Promissória"),
                        QStringLiteral("Aluguel"), "01/03/2026", "10/03/2026"};

// Another entry in the file, before the one the window works on.
const QVariantList Neighbour{"N", "01/01/2026", "1", "N", "Vale", "vizinho", "01/01/2026", Null};

void clickStore(ALTERAR &w) { QTest::mouseClick(control<QPushButton>(w, "Command1"), Qt::LeftButton); }

} // namespace

class TestAlterar : public QObject {
    Q_OBJECT
private slots:
    void store_data();
    void store();
    void refusedStoreKeepsWhatWasTyped();
    void reopensWithTheStoredValues();
};

void TestAlterar::store_data()
{
    QTest::addColumn<QVariantList>("stored");
    QTest::addColumn<QStringList>("edits");   // "Box=keys": the box emptied, then the keys typed
    QTest::addColumn<QVariantList>("after");

    QTest::newRow("untouched: the same six texts") << Full << QStringList{} << Full;

    QVariantList described = Full;
    described[5] = QStringLiteral("Aluguel de março");
    QTest::newRow("only the description changed")
        << Full << QStringList{QStringLiteral("Text6=Aluguel de março")} << described;

    // Storing writes what the boxes show: a null number comes back as empty text and a null type
    // as the design text, while the null payment date stays null.
    QTest::newRow("no number and no type, untouched")
        << QVariantList{Null, "15/03/2026", "10", "F", Null, "Luz", "01/03/2026", Null} << QStringList{}
        << QVariantList{"", "15/03/2026", "10", "F", Design, "Luz", "01/03/2026", Null};

    // The mask wants two digits for the month, so it does not take 15/3/2026. The stored text must
    // survive while the date box is left alone, even though another box was edited.
    QTest::newRow("due date the mask did not take, untouched: kept")
        << QVariantList{"1", "15/3/2026", "10", "F", "Vale", "Luz", "01/03/2026", Null}
        << QStringList{"Text6=Gás"}
        << QVariantList{"1", "15/3/2026", "10", "F", "Vale", QStringLiteral("Gás"), "01/03/2026", Null};
    // Eight digits are typed; the mask supplies the slashes.
    QTest::newRow("due date the mask did not take, retyped")
        << QVariantList{"1", "15/3/2026", "10", "F", "Vale", "Luz", "01/03/2026", Null}
        << QStringList{"Text2=20032026"}
        << QVariantList{"1", "20/03/2026", "10", "F", "Vale", "Luz", "01/03/2026", Null};
    QTest::newRow("no due date, untouched: the blank mask")
        << QVariantList{"1", Null, "10", "F", "Vale", "Luz", "01/03/2026", Null} << QStringList{}
        << QVariantList{"1", MaskedDateBox::blankMask(), "10", "F", "Vale", "Luz", "01/03/2026", Null};
    // One digit in the emptied box leaves 2_/__/____, and that text is stored as it stands.
    QTest::newRow("due date partly retyped")
        << Full << QStringList{"Text2=2"}
        << QVariantList{"NF 12345", "2_/__/____", "1.250,00", "F-42", QStringLiteral("Promissória"),
                        "Aluguel", "01/03/2026", "10/03/2026"};
    QVariantList longText = Full;
    // 40,003 characters, beyond the 32,767 a QLineEdit takes by default, with accents at the end
    // so that a cut would show.
    longText[5] = QString(40000, u'x') + QStringLiteral("ção");
    QTest::newRow("long description, untouched: written whole") << longText << QStringList{} << longText;
    QTest::newRow("boxes emptied, type typed")
        << Full << QStringList{"Text1=", "Text3=", "Text4=", QStringLiteral("Text5=Carnê d'água "), "Text6= "}
        << QVariantList{"", "15/03/2026", "", "", QStringLiteral("Carnê d'água "), " ", "01/03/2026",
                        "10/03/2026"};
}

void TestAlterar::store()
{
    QFETCH(QVariantList, stored);
    QFETCH(QStringList, edits);
    QFETCH(QVariantList, after);

    EntryBench bench;
    const qint64 neighbour = bench.file.insert(Neighbour);
    const qint64 id = bench.file.insert(stored);
    QVERIFY(bench.open());
    // Rows count from 0, so this is the second entry; a store that hit the first one would show in
    // the neighbour comparison below.
    bench.data1->setCurrentRow(1);

    ALTERAR w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The text before the first = names the box and all that follows is typed, so "Text1=" just
    // empties a box and "Text6= " leaves a single blank.
    for (const QString &edit : edits) {
        const QByteArray name = edit.section(u'=', 0, 0).toLatin1();
        erase(w, name.constData());
        ::type(w, name.constData(), edit.section(u'=', 1));
    }
    clickStore(w);

    compareSuccessBox(bench.messages, w, QStringLiteral("Lançamento alterado com sucesso !!"), QStringLiteral("Sucesso !!"));

    // ID, launch date and payment date are part of `after` as they were.
    const auto rows = bench.file.rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0], QVariantList{QVariant(neighbour)} + Neighbour);
    QCOMPARE(rows[1][0].toLongLong(), id);
    const QVariantList got = eight(rows[1]);
    compareEight(got, after);
    QCOMPARE(bench.data1->currentRow(), 1);
}

// Makes the file read-only after the window has loaded, so that the store itself fails, then lifts
// this and stores again from the same window without retyping.
void TestAlterar::refusedStoreKeepsWhatWasTyped()
{
    EntryBench bench;
    bench.file.insert(Full);
    QVERIFY(bench.open());
    const auto before = bench.file.rows();

    ALTERAR w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    erase(w, "Text6");
    ::type(w, "Text6", QStringLiteral("Condomínio"));
    bench.setReadOnly(true);
    clickStore(w);

    QCOMPARE(bench.messages.count(), 1);
    QCOMPARE(bench.messages.last().icon, Icon::Critical);
    QVERIFY(!bench.messages.last().text.isEmpty());
    QCOMPARE(bench.file.rows(), before);
    // The failed store must not leave Data1 in the middle of an edit.
    QCOMPARE(bench.data1->editMode(), ledger::DataControl::EditMode::None);
    QVERIFY(w.isVisible());
    QCOMPARE(box(w, "Text6")->text(), QStringLiteral("Condomínio"));

    bench.setReadOnly(false);
    clickStore(w);
    QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !!"));
    QCOMPARE(bench.file.rows().first()[6], QVariant(QStringLiteral("Condomínio")));
}

// Changes two boxes and leaves through Command2: the next window must load the entry's values, not
// what the first one held.
void TestAlterar::reopensWithTheStoredValues()
{
    EntryBench bench;
    bench.file.insert(Full);
    QVERIFY(bench.open());
    {
        ALTERAR w(*bench.data1, bench.services, nullptr);
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        erase(w, "Text6");
        ::type(w, "Text6", "digitado");
        erase(w, "Text2");
        QTest::mouseClick(control<QPushButton>(w, "Command2"), Qt::LeftButton);
        QVERIFY(!w.isVisible());
    }
    ALTERAR again(*bench.data1, bench.services, nullptr);
    QCOMPARE(shown(again), (QStringList{"NF 12345", "15/03/2026", "1.250,00", "F-42",
                                        QStringLiteral("Promissória"), "Aluguel"}));
    QCOMPARE(eight(bench.file.rows().first()), Full);
}

QTEST_MAIN(TestAlterar)
#include "tst_alterar.moc"
