/*
 * Works the delete window with real key presses and clicks on a bench that holds a ledger file, a
 * data control and a record of the messages shown. Each test stores its entries, opens a statement
 * and then builds the window, which copies the current entry into its boxes. The file's rows and
 * the recorded messages are then compared with what the action should have left.
 */
#include "support/entry_fixture.h"
#include "entry_windows/excluir.h"

#include <QClipboard>
#include <QPushButton>

using ledger::Icon;

namespace {

const QVariant Null;

// QTest delivers the click before it returns, so callers can check messages and rows straight
// away.
void clickDelete(EXCLUIR &w) { QTest::mouseClick(control<QPushButton>(w, "Command1"), Qt::LeftButton); }

} // namespace

class TestExcluir : public QObject {
    Q_OBJECT
private slots:
    void boxesCanBeCopiedNotChanged();
    void deletesUnderAFilter();
    void refusedDeleteKeepsTheEntry();
};

void TestExcluir::boxesCanBeCopiedNotChanged()
{
    EntryBench bench;
    bench.file.insert({"NF 1", "15/03/2026", "10", "F", "Vale", QStringLiteral("Água"), "01/03/2026", Null});
    QVERIFY(bench.open());
    EXCLUIR w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));

    // The box must refuse changes yet still take the focus and a selection, which disabling it
    // would prevent. Typing, Backspace and Delete are tried separately, as each could alter the
    // text in its own way.
    QLineEdit *description = box(w, "Text6");
    ::type(w, "Text6", "x");
    QTest::keyClick(description, Qt::Key_Backspace);
    QTest::keyClick(description, Qt::Key_Delete);
    QCOMPARE(description->text(), QStringLiteral("Água"));

    QTest::keyClick(description, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(description->selectedText(), QStringLiteral("Água"));
    QTest::keyClick(description, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Água"));
}

void TestExcluir::deletesUnderAFilter()
{
    EntryBench bench;
    const qint64 paid = bench.file.insert({"A", "01/03/2026", "1", "F", "Vale", "pago", "01/03/2026", "02/03/2026"});
    const qint64 first = bench.file.insert({"B", "05/03/2026", "2", "F", "Vale", "primeiro", "01/03/2026", Null});
    bench.file.insert({"C", "06/03/2026", "3", "F", "Vale", "segundo", "01/03/2026", Null});
    const QString unpaid = QStringLiteral("SELECT * FROM a_pagar WHERE data_pagamento IS NULL");
    QVERIFY(bench.open(unpaid));
    // Rows count from 0 within the filter, which hides A: row 0 is B and row 1 is C. In the whole
    // table row 1 would be B, so a delete that ignored the filter would leave the wrong ids below.
    bench.data1->setCurrentRow(1);

    EXCLUIR w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(box(w, "Text1")->text(), QStringLiteral("C"));
    clickDelete(w);

    compareSuccessBox(bench.messages, w, QStringLiteral("O Registro foi excluido com sucesso !!"), QStringLiteral("Sucesso !!"));

    const auto rows = bench.file.rows();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0][0].toLongLong(), paid);
    QCOMPARE(rows[1][0].toLongLong(), first);
    // The filter stays in force.
    QCOMPARE(bench.data1->recordSource(), unpaid);
    // Of three entries C is deleted and A is paid, which leaves B.
    QCOMPARE(bench.data1->rowCount(), 1);
}

void TestExcluir::refusedDeleteKeepsTheEntry()
{
    EntryBench bench;
    bench.file.insert({"1", "15/03/2026", "10", "F", "Vale", "Luz", "01/03/2026", Null});
    QVERIFY(bench.open());
    const auto before = bench.file.rows();

    EXCLUIR w(*bench.data1, bench.services, nullptr);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Set once the window has loaded its entry, so that the delete itself is what fails.
    bench.setReadOnly(true);
    clickDelete(w);

    QCOMPARE(bench.messages.count(), 1);
    QCOMPARE(bench.messages.last().icon, Icon::Critical);
    QVERIFY(!bench.messages.last().text.isEmpty());
    QCOMPARE(bench.file.rows(), before);
    QCOMPARE(bench.data1->rowCount(), 1);
    QVERIFY(w.isVisible());
    QCOMPARE(box(w, "Text1")->text(), QStringLiteral("1"));

    // The same window is used again: a refusal must leave it and the current entry fit for a
    // second try.
    bench.setReadOnly(false);
    clickDelete(w);
    QCOMPARE(bench.messages.last().title, QStringLiteral("Sucesso !!"));
    QCOMPARE(bench.file.count(), 0);
}

QTEST_MAIN(TestExcluir)
#include "tst_excluir.moc"
