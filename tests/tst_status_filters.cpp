/*
 * Checks the status box of the main window: the SQL that each item stands for, and what the grid,
 * the box and the message list hold after an item is picked, typed or refused. The statements test
 * calls statementFor directly with a fixed date; the others open a MainWindow on the ledger from
 * fill and compare the entry names that listed reads back. Each of those fills the ledger before
 * open, since rows added later show only after a refresh. pickWithKeys counts from the start-up
 * state, so a test calls it at most once.
 */
#include "main_window/status_filters.h"
#include "support/main_window_fixture.h"

#include <QAbstractItemView>
#include <QtTest/QtTest>

using ledger::Column;

namespace {

// One ledger for every filter; today is 05/03/2026. Each entry's
// nro_documento says what it is.
void fill(TempLedger &file)
{
    // Insertion order counts: the unfiltered list is compared with the constant everything, which
    // names the same entries in the same order. A new entry goes in both places.
    file.insert(entry("today", "05/03/2026"));
    file.insert(entry("today short, paid", "5/3/2026", QStringLiteral("05/03/2026")));
    file.insert(entry("yesterday, paid", "04/03/2026", QStringLiteral("01/03/2026")));
    file.insert(entry("6 Feb", "06/02/2026"));                  // June 2nd if misread
    file.insert(entry("3 May", "03/05/2026"));                  // today if misread
    file.insert(entry("last year", "05/03/2025"));
    // An empty string is not NULL, so this entry counts as paid: Pagas lists it and Não Pagas
    // leaves it out.
    file.insert(entry("tomorrow, empty paid", "06/03/2026", QStringLiteral("")));
    // This text and the next two are no dates (February has no day 31), so neither date filter
    // lists them. Não Pagas still does, because it tests only data_pagamento.
    file.insert(entry("blank mask", "__/__/____"));
    file.insert(entry("partly typed", "05/03/____"));
    file.insert(entry("impossible", "31/02/2026"));
    file.insert(entry("no due date", QVariant()));
}

// Takes the row count from data1 and the text from the window's cells, so a comparison covers the
// rows and their order as the window gives them.
QStringList listed(const MainWindow &m)
{
    QStringList out;
    for (int r = 0; r < m.data1().rowCount(); ++r)
        out << m.cell(r, Column::NroDocumento);
    return out;
}

const QStringList everything{"today", "today short, paid", "yesterday, paid", "6 Feb", "3 May", "last year",
                             "tomorrow, empty paid", "blank mask", "partly typed", "impossible", "no due date"};

// Picks list item i as a user does with the arrow keys: from the design
// state each Down moves one item on, and each one runs its filter.
void pickWithKeys(MainWindow &m, int i)
{
    // Item i takes i + 1 presses: for item 2, k runs 0, 1, 2, and the filters of items 0 and 1 run
    // on the way.
    m.combo()->setFocus();
    for (int k = 0; k <= i; ++k)
        QTest::keyClick(m.combo(), Qt::Key_Down);
}

} // namespace

class TestStatusFilters : public QObject {
    Q_OBJECT

private slots:
    void statements_data();
    void statements();
    void filters_data();
    void filters();
    void pickWithMouse();
    void removeFilter_data();
    void removeFilter();
    void typingRunsNothing_data();
    void typingRunsNothing();
    void refusedRefreshReported();
    void refusedRowKeepsTheBoxAsItWas_data();
    void refusedRowKeepsTheBoxAsItWas();
};

void TestStatusFilters::statements_data()
{
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("statement");   // empty: none

    // The date literal is written day first: QDate(2026, 3, 5) becomes #05/03/2026#.
    QTest::newRow("Vencendo Hoje") << "Vencendo Hoje"
                                   << "SELECT * FROM a_pagar WHERE data_vencimento = #05/03/2026#";
    QTest::newRow("Vencidas") << "Vencidas" << "SELECT * FROM a_pagar WHERE data_vencimento < #05/03/2026#";
    QTest::newRow("Pagas") << "Pagas" << "SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL";
    QTest::newRow("Não Pagas") << "Não Pagas" << "SELECT * FROM a_pagar WHERE data_pagamento IS NULL";
    QTest::newRow("remove") << ": REMOVER FILTRO :" << "SELECT * FROM a_pagar";
    // From here on the text is not exactly an item, be it by case, accent or blanks, and must give
    // no statement at all.
    QTest::newRow("design text") << "Selecione..." << "";
    QTest::newRow("other case") << "pagas" << "";
    QTest::newRow("no accent") << "Nao Pagas" << "";
    QTest::newRow("trailing blank") << "Vencidas " << "";
    QTest::newRow("leading blank") << " Pagas" << "";
    QTest::newRow("remove, no blanks") << ":REMOVER FILTRO:" << "";
    QTest::newRow("empty") << "" << "";
}

void TestStatusFilters::statements()
{
    QFETCH(QString, shown);
    QFETCH(QString, statement);
    const ledger::DateRule dates(QLocale(QLocale::Portuguese, QLocale::Brazil));
    const auto got = status_filters::statementFor(shown, QDate(2026, 3, 5), dates);
    // Whether there is a statement is compared first, so that an empty expected text means "no
    // value" and not "a value that is empty".
    QCOMPARE(got.has_value(), !statement.isEmpty());
    if (got)
        QCOMPARE(*got, statement);
    QCOMPARE(status_filters::removeFilterStatement(), QStringLiteral("SELECT * FROM a_pagar"));
}

void TestStatusFilters::filters_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QStringList>("expected");

    // "5/3/2026" is found as well, so the due date is compared as a date and not as text.
    QTest::newRow("Vencendo Hoje") << 0 << QStringList{"today", "today short, paid"};
    // Only the due date decides, so the paid entry of yesterday is listed too. 06/02/2026 is 6
    // February and thus overdue; read month first it would be 2 June and drop out.
    QTest::newRow("Vencidas") << 1 << QStringList{"yesterday, paid", "6 Feb", "last year"};
    QTest::newRow("Pagas") << 2 << QStringList{"today short, paid", "yesterday, paid", "tomorrow, empty paid"};
    QTest::newRow("Não Pagas") << 3
                               << QStringList{"today", "6 Feb", "3 May", "last year", "blank mask",
                                              "partly typed", "impossible", "no due date"};
    QTest::newRow(": REMOVER FILTRO :") << 4 << everything;
}

void TestStatusFilters::filters()
{
    QFETCH(int, item);
    QFETCH(QStringList, expected);

    MainWindow m;
    fill(m.file);
    m.open();
    pickWithKeys(m, item);
    QCOMPARE(m.combo()->currentText(), status_filters::items().at(item));
    QCOMPARE(listed(m), expected);
    // The model has one row more than the records listed; for Vencendo Hoje that is 2 + 1 = 3.
    QCOMPARE(m.model()->rowCount(), expected.size() + 1);
    // The first row is current, in the grid and for the settle command.
    QCOMPARE(m.currentRow(), 0);
    QCOMPARE(m.data1().currentRow(), 0);
    QCOMPARE(m.messages.count(), 0);
    // The list still shows the item picked.
    QCOMPARE(m.combo()->currentText(), status_filters::items().at(item));
}

void TestStatusFilters::pickWithMouse()
{
    MainWindow m;
    fill(m.file);
    m.open();
    QComboBox *combo = m.combo();
    combo->showPopup();
    QAbstractItemView *list = combo->view();
    // The popup may take a few turns of the event loop to show, and the item's rectangle is wanted
    // from a list already on screen.
    QTRY_VERIFY(list->isVisible());
    const QModelIndex paid = list->model()->index(2, 0);
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(paid).center());
    QTRY_COMPARE(combo->currentText(), QStringLiteral("Pagas"));
    QCOMPARE(m.data1().recordSource(), QStringLiteral("SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL"));
    QCOMPARE(listed(m).size(), 3);
}

void TestStatusFilters::removeFilter_data()
{
    QTest::addColumn<int>("item");   // -1: none since start-up
    QTest::newRow("after start-up") << -1;
    QTest::newRow("after Vencidas") << 1;
    QTest::newRow("after Pagas") << 2;
}

void TestStatusFilters::removeFilter()
{
    QFETCH(int, item);
    MainWindow m;
    fill(m.file);
    m.open();
    if (item >= 0)
        pickWithKeys(m, item);
    const QString shown = m.combo()->currentText();
    // An entry added behind the program's back shows only after a refresh.
    m.file.insert(entry("added", "05/03/2026"));
    m.button(6)->click();
    // Straight after start-up the source is the bare table name a_pagar, so even the row without
    // an earlier pick shows that the button ran its own statement.
    QCOMPARE(m.data1().recordSource(), QStringLiteral("SELECT * FROM a_pagar"));
    QCOMPARE(listed(m), everything + QStringList{"added"});
    QCOMPARE(m.currentRow(), 0);
    // The button removes the filter but leaves the box alone: after Vencidas it still reads
    // Vencidas.
    QCOMPARE(m.combo()->currentText(), shown);
    QCOMPARE(m.messages.count(), 0);
}

void TestStatusFilters::typingRunsNothing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::newRow("an item") << "Pagas";
    QTest::newRow("other case") << "pagas";
    QTest::newRow("design text") << "Selecione...";
    QTest::newRow("anything") << "Vencidas ontem";
}

void TestStatusFilters::typingRunsNothing()
{
    QFETCH(QString, typed);
    MainWindow m;
    fill(m.file);
    m.open();
    QComboBox *combo = m.combo();
    combo->setFocus();
    // With the old text selected, the typing replaces it instead of being added to it.
    combo->lineEdit()->selectAll();
    MainWindow::typeInto(combo, typed);
    // Return and Tab are the keys on which an editable QComboBox may by default add the text as a
    // new item or complete it, such as "pagas" to "Pagas".
    QTest::keyClick(combo, Qt::Key_Return);
    QTest::keyClick(combo, Qt::Key_Tab);
    // Typed text stays as typed, nothing completed, added or run.
    QCOMPARE(combo->currentText(), typed);
    QCOMPARE(combo->count(), 5);
    QCOMPARE(m.data1().recordSource(), QStringLiteral("a_pagar"));
    QCOMPARE(listed(m), everything);
}

void TestStatusFilters::refusedRefreshReported()
{
    MainWindow m;
    fill(m.file);
    m.open();
    // With the table renamed, the filter's SELECT names a table that does not exist and fails.
    m.file.exec(QStringLiteral("ALTER TABLE a_pagar RENAME TO velha"));
    // Item 0 takes a single press, so exactly one filter runs and one message is due.
    pickWithKeys(m, 0);
    QCOMPARE(m.messages.count(), 1);
    QCOMPARE(m.messages.last().icon, ledger::Icon::Critical);
    // The grid keeps what it showed.
    QCOMPARE(listed(m), everything);
    // And the program goes on.
    m.file.exec(QStringLiteral("ALTER TABLE velha RENAME TO a_pagar"));
    m.button(6)->click();
    QCOMPARE(listed(m), everything);
}

void TestStatusFilters::refusedRowKeepsTheBoxAsItWas_data()
{
    QTest::addColumn<int>("item");       // picked before; -1: none
    QTest::addColumn<QString>("typed");  // then typed into the box, if any
    // A null QString means that nothing is typed; the test asks isNull, so an empty but non-null
    // text would count as typing.
    QTest::newRow("design text") << -1 << QString();
    QTest::newRow("after Pagas") << 2 << QString();
    QTest::newRow("typed text") << -1 << QStringLiteral("Venc");
    QTest::newRow("typed over Vencidas") << 1 << QStringLiteral("Pagas");
}

// A filter picked while a typed row cannot be stored does not run: the box
// must not show it as if it did.
void TestStatusFilters::refusedRowKeepsTheBoxAsItWas()
{
    QFETCH(int, item);
    QFETCH(QString, typed);
    MainWindow m;
    fill(m.file);
    m.open();
    if (item >= 0)
        pickWithKeys(m, item);
    QComboBox *combo = m.combo();
    if (!typed.isNull()) {
        combo->setFocus();
        combo->lineEdit()->selectAll();
        MainWindow::typeInto(combo, typed);
    }
    // Text and index are kept apart because they can disagree: typed text need not be the item at
    // the current index.
    const QString shown = combo->currentText();
    const int at = combo->currentIndex();
    const QString statement = m.data1().recordSource();
    const QStringList rows = listed(m);

    m.click(0, Column::Descricao);
    m.type(QStringLiteral("Aluguel"));
    MainWindow::key(Qt::Key_Return);
    // The ledger turns read-only only after the cell was edited, so it is the storing of the row
    // that fails, not the typing.
    m.setReadOnly(true);
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(m.messages.count(), 1);
    QVERIFY(m.messages.last().text.contains(QStringLiteral("O comando não foi executado")));
    QCOMPARE(combo->currentText(), shown);
    QCOMPARE(combo->currentIndex(), at);
    QCOMPARE(m.data1().recordSource(), statement);
    // Row 0 holds the pending edit and is left out; the rows below it must not have changed.
    QCOMPARE(listed(m).mid(1), rows.mid(1));
    // The refused row keeps its edit, so that it can be stored on the next try.
    QVERIFY(m.model()->hasPendingEdits());

    // Once the row is stored, the same key picks the same item as it would
    // have, and it runs.
    m.setReadOnly(false);
    QTest::keyClick(combo, Qt::Key_Down);
    // Still the one message from before: the second try reports nothing.
    QCOMPARE(m.messages.count(), 1);
    QVERIFY(!m.model()->hasPendingEdits());
    // The refused press must not have used up a step: from -1 the box goes to 0, and after Pagas
    // from 2 to 3.
    QCOMPARE(combo->currentIndex(), at + 1);
    // Built from the window's own clock and date rule, so the expected date is the one the filter
    // used. The optional can be dereferenced because the box now shows a real item.
    QCOMPARE(m.data1().recordSource(),
             *status_filters::statementFor(combo->currentText(), m.clock.today(), m.dates));
}

QTEST_MAIN(TestStatusFilters)
#include "tst_status_filters.moc"
