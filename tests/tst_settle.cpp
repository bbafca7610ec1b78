/*
 * Clicks the settle button, button(4), and checks the outcome in three places: the messages shown,
 * the rows stored in the file, and what the window and its data control display. Tests insert
 * their rows before open(), then queue an answer before each click, because the question is raised
 * while the click is being handled. The expected payment date is 05/03/2026 although no test sets
 * it, so the tests depend on the fixture's clock standing at that day until secondClickRefused()
 * moves it.
 */
#include "support/main_window_fixture.h"

#include <QtTest/QtTest>

using ledger::Answer;
using ledger::Buttons;
using ledger::Column;
using ledger::Icon;

namespace {

// Compared as a whole, so any change of wording fails the tests. anotherCopyFirst() also uses this
// text to recognise the moment the question is up.
const QString question = QStringLiteral("Tem certeza que deseja dar baixa nesse lançamento ?");
const QString success = QStringLiteral("Seu lançamento foi dado baixa com sucesso !!");
// Shared title of the refusals: already paid, no current entry, failed write, and entry changed or
// deleted by another copy.
const QString refusalTitle = QStringLiteral("Erro ao tentar dar baixa");

} // namespace

// Qt Test runs the private slots as tests and feeds each from the slot of the same name ending in
// _data, where there is one. Each test builds its own MainWindow, so none relies on what another
// left behind.
class TestSettle : public QObject {
    Q_OBJECT

private slots:
    void settle_data();
    void settle();
    void secondClickRefused();
    void noCurrentEntry_data();
    void noCurrentEntry();
    void refusedWrite();
    void staysListedUnderFilter();
    void anotherCopyFirst_data();
    void anotherCopyFirst();
};

// The rows probe the border between paid and unpaid. NULL and empty text both count as unpaid, any
// other text as paid, and a write is expected only for an unpaid entry answered with Yes.
void TestSettle::settle_data()
{
    QTest::addColumn<QVariant>("paid");   // data_pagamento as stored
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("writes");

    QTest::newRow("already paid") << QVariant(QStringLiteral("01/03/2026")) << Answer::Yes << false;
    // Blanks are not trimmed: two blanks are a non-empty text, so the refusal is expected and
    // quotes them as they are stored.
    QTest::newRow("blanks count as paid") << QVariant(QStringLiteral("  ")) << Answer::Yes << false;
    QTest::newRow("unpaid, No") << QVariant() << Answer::No << false;
    QTest::newRow("unpaid, Yes") << QVariant() << Answer::Yes << true;
    QTest::newRow("empty text, Yes") << QVariant(QStringLiteral("")) << Answer::Yes << true;
}

void TestSettle::settle()
{
    QFETCH(QVariant, paid);
    QFETCH(Answer, answer);
    QFETCH(bool, writes);

    MainWindow m;
    // A neighbour paid on another date. If settling touched the wrong row, the comparison with
    // before.at(0) would show it.
    const qint64 first = m.file.insert(entry("1", "01/03/2026", QStringLiteral("02/03/2026")));
    const qint64 id = m.file.insert(entry("2", "05/03/2026", paid));
    m.open();
    // Rows count from 0, so this makes the second entry the current one.
    m.click(1, Column::Descricao);
    // A NULL converts to an empty string, so from here on NULL and empty text follow the same
    // path.
    const QString shown = paid.toString();
    QCOMPARE(m.baixar(), shown);
    // Taken before the click, as the reference for both outcomes: all rows unchanged, or one cell
    // changed.
    const QList<QVariantList> before = m.file.rows();
    const QString statement = m.data1().recordSource();

    m.messages.answer(answer);
    m.button(4)->click();

    // Branches on the stored text and not on writes, because "unpaid, No" writes nothing and yet
    // must see the question.
    if (!shown.isEmpty()) {
        QCOMPARE(m.messages.count(), 1);
        QCOMPARE(m.messages.last().text,
                 QStringLiteral("Esse lançamento já foi dado baixa em: ") + shown + QStringLiteral(" !!"));
        QCOMPARE(m.messages.last().icon, Icon::Critical);
        QCOMPARE(m.messages.last().buttons, Buttons::Ok);
        QCOMPARE(m.messages.last().title, refusalTitle);
    } else {
        // Looks at the first message, since after a Yes the last one is the success notice.
        QCOMPARE(m.messages.shown().first().text, question);
        QCOMPARE(m.messages.shown().first().icon, Icon::Question);
        QCOMPARE(m.messages.shown().first().buttons, Buttons::YesNo);
        QCOMPARE(m.messages.shown().first().title, QStringLiteral("Confirmação"));
    }
    if (!writes) {
        // One message in either case: the refusal alone, or the question answered with No.
        QCOMPARE(m.messages.count(), 1);
        QCOMPARE(m.file.rows(), before);
        QCOMPARE(m.baixar(), shown);
    } else {
        QCOMPARE(m.messages.count(), 2);
        QCOMPARE(m.messages.last().text, success);
        QCOMPARE(m.messages.last().icon, Icon::Information);
        QCOMPARE(m.messages.last().buttons, Buttons::Ok);
        QCOMPARE(m.messages.last().title, QStringLiteral("Sucesso !"));
        // Today's date as text, and nothing else changed.
        QVariantList expected = before.at(1);
        // Index 8 is the payment date. The other cells keep their values from the snapshot, so a
        // change to any of them fails the comparison.
        expected[8] = QStringLiteral("05/03/2026");
        QCOMPARE(m.file.row(id), expected);
        QCOMPARE(m.file.row(first), before.at(0));
        // Shown at once, with no refresh and no move.
        QCOMPARE(m.baixar(), QStringLiteral("05/03/2026"));
        QCOMPARE(m.cell(1, Column::DataPagamento), QStringLiteral("05/03/2026"));
    }
    // Holds for all outcomes: the selection, the record source and the edit mode are the same
    // after the click as before it.
    QCOMPARE(m.currentRow(), 1);
    QCOMPARE(m.data1().currentRow(), 1);
    QCOMPARE(m.data1().recordSource(), statement);
    QCOMPARE(m.data1().editMode(), ledger::DataControl::EditMode::None);
}

// Clicks twice without reloading. The first click gives a question and a success notice, 2
// messages; the second adds one refusal and no question, 3 in all.
void TestSettle::secondClickRefused()
{
    MainWindow m;
    const qint64 id = m.file.insert(entry("1", "05/03/2026"));
    m.open();
    m.messages.answer(Answer::Yes);
    m.button(4)->click();
    QCOMPARE(m.messages.count(), 2);
    // Another day, the same entry: refused with the date stored first.
    m.clock.set(QDate(2026, 3, 9));
    // Queued although no question is expected: if one were asked, this Yes would let 09/03/2026
    // replace the stored date and the last check would fail.
    m.messages.answer(Answer::Yes);
    m.button(4)->click();
    QCOMPARE(m.messages.count(), 3);
    QCOMPARE(m.messages.last().text, QStringLiteral("Esse lançamento já foi dado baixa em: 05/03/2026 !!"));
    QCOMPARE(m.messages.last().icon, Icon::Critical);
    QCOMPARE(m.file.row(id).at(8), QVariant(QStringLiteral("05/03/2026")));
}

void TestSettle::noCurrentEntry_data()
{
    QTest::addColumn<bool>("emptyTable");
    QTest::newRow("empty table") << true;
    QTest::newRow("filter matched nothing") << false;
}

void TestSettle::noCurrentEntry()
{
    QFETCH(bool, emptyTable);
    MainWindow m;
    // Due on 04/03/2026, the day before the fixture's today, so the "due today" filter has nothing
    // to list.
    if (!emptyTable)
        m.file.insert(entry("1", "04/03/2026"));
    m.open();
    if (!emptyTable) {
        m.combo()->setFocus();
        QTest::keyClick(m.combo(), Qt::Key_Down);   // "Vencendo Hoje": none
        QCOMPARE(m.data1().rowCount(), 0);
    }
    const QList<QVariantList> before = m.file.rows();
    m.messages.answer(Answer::Yes);
    m.button(4)->click();
    QCOMPARE(m.messages.count(), 1);
    QCOMPARE(m.messages.last().text, QStringLiteral("Não há lançamento selecionado para dar baixa."));
    QCOMPARE(m.messages.last().icon, Icon::Critical);
    QCOMPARE(m.messages.last().buttons, Buttons::Ok);
    QCOMPARE(m.messages.last().title, refusalTitle);
    QCOMPARE(m.file.rows(), before);
    // The grid model still reports one row when the data control has no records.
    QCOMPARE(m.model()->rowCount(), 1);
}

// The file turns read-only after it was opened, so the question is still asked and the failure
// comes with the write: 2 messages. The wording of the reason is left open; it only has to be
// there.
void TestSettle::refusedWrite()
{
    MainWindow m;
    const qint64 id = m.file.insert(entry("1", "05/03/2026"));
    m.open();
    m.setReadOnly(true);
    m.messages.answer(Answer::Yes);
    m.button(4)->click();
    QCOMPARE(m.messages.count(), 2);
    QCOMPARE(m.messages.last().icon, Icon::Critical);
    QCOMPARE(m.messages.last().title, refusalTitle);
    QVERIFY(!m.messages.last().text.isEmpty());
    QCOMPARE(m.file.row(id).at(8), QVariant());
    QCOMPARE(m.baixar(), QString());
    // An edit left pending by the failed write would show here.
    QCOMPARE(m.data1().editMode(), ledger::DataControl::EditMode::None);

    // Nothing was left half-done: once writable, settling works.
    m.setReadOnly(false);
    m.messages.answer(Answer::Yes);
    m.button(4)->click();
    QCOMPARE(m.messages.last().text, success);
    QCOMPARE(m.file.row(id).at(8), QVariant(QStringLiteral("05/03/2026")));
}

// A settled entry no longer matches the unpaid filter, but it must stay listed and selected, since
// settling does not run the query again.
void TestSettle::staysListedUnderFilter()
{
    MainWindow m;
    m.file.insert(entry("1", "05/03/2026", QStringLiteral("01/03/2026")));
    const qint64 b = m.file.insert(entry("2", "05/03/2026"));
    const qint64 c = m.file.insert(entry("3", "06/03/2026"));
    m.open();
    m.combo()->setFocus();
    // Four steps down the list reach the unpaid filter; the check of currentText() catches a
    // change in the order of the choices.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(m.combo(), Qt::Key_Down);
    QCOMPARE(m.combo()->currentText(), QStringLiteral("Não Pagas"));
    QCOMPARE(m.data1().rowCount(), 2);
    // The filter hides the paid entry, so row 1 is c here, whereas in the whole table row 1 would
    // be b. Checking both b and c shows that the filtered position is the one used.
    m.click(1, Column::Descricao);
    m.messages.answer(Answer::Yes);
    m.button(4)->click();
    QCOMPARE(m.messages.last().text, success);
    QCOMPARE(m.file.row(c).at(8), QVariant(QStringLiteral("05/03/2026")));
    QCOMPARE(m.file.row(b).at(8), QVariant());
    QCOMPARE(m.data1().rowCount(), 2);
    QCOMPARE(m.cell(1, Column::ID), QString::number(c));
    QCOMPARE(m.currentRow(), 1);
}

// Another copy of the program on the same file settles or deletes the entry
// after this copy showed it: before the click, or while the question is up,
// that is when both copies have passed the check.
void TestSettle::anotherCopyFirst_data()
{
    QTest::addColumn<bool>("duringQuestion");
    QTest::addColumn<bool>("deletes");
    QTest::newRow("settled before the click") << false << false;
    QTest::newRow("both click at once: settled while the question is up") << true << false;
    QTest::newRow("deleted before the click") << false << true;
    QTest::newRow("deleted while the question is up") << true << true;
}

void TestSettle::anotherCopyFirst()
{
    QFETCH(bool, duringQuestion);
    QFETCH(bool, deletes);

    MainWindow m;
    m.file.insert(entry("1", "01/03/2026"));
    const qint64 id = m.file.insert(entry("2", "05/03/2026"));
    m.open();
    m.click(1, Column::Descricao);
    QCOMPARE(m.baixar(), QString());

    // A second Store and DataControl on the same path stand in for the other running copy, with a
    // view of their own.
    ledger::Store otherFile;
    QVERIFY(otherFile.open(m.file.path()));
    ledger::DataControl other(otherFile, m.dates);
    QVERIFY(other.Refresh());
    other.setCurrentRow(1);
    // A failing QVERIFY in here returns from the lambda only; the failure is recorded, but the
    // test function goes on.
    auto otherCopy = [&] {
        if (deletes) {
            QVERIFY(other.recordset().Delete());
            return;
        }
        QString paidOn;
        // 4 March differs from this copy's 5 March, so the stored date tells which copy wrote it.
        QVERIFY(other.settleCurrent(QDate(2026, 3, 4), paidOn));
    };
    if (duringQuestion)
        m.messages.onShow([&](const ScriptedMessages::Shown &shown) {
            // The refusal that follows is a message too; without this test the other copy would
            // act a second time.
            if (shown.text == question)
                otherCopy();
        });
    else
        otherCopy();

    m.messages.answer(Answer::Yes);
    m.button(4)->click();
    // Question and refusal when the change comes while the question is up, otherwise the refusal
    // alone.
    QCOMPARE(m.messages.count(), duringQuestion ? 2 : 1);
    QCOMPARE(m.messages.last().icon, Icon::Critical);
    QCOMPARE(m.messages.last().title, refusalTitle);
    if (deletes) {
        const QString said = m.messages.last().text;
        QVERIFY2(said.contains(QStringLiteral("não existe mais")), qPrintable(said));
        QCOMPARE(m.file.count(), 1);
        return;
    }
    // One write: the other copy's date stays, and is the one shown.
    QCOMPARE(m.messages.last().text, QStringLiteral("Esse lançamento já foi dado baixa em: 04/03/2026 !!"));
    QCOMPARE(m.file.row(id).at(8), QVariant(QStringLiteral("04/03/2026")));
    // The window displayed an empty date before, so it must have taken up the value the other copy
    // stored.
    QCOMPARE(m.baixar(), QStringLiteral("04/03/2026"));
    QCOMPARE(m.cell(1, Column::DataPagamento), QStringLiteral("04/03/2026"));
}

// Starts a full application object, which the window's widgets need.
QTEST_MAIN(TestSettle)
#include "tst_settle.moc"
