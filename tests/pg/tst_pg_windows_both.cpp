// The main window as a user drives it, on both engines: the same cases on a
// DADOS.mdb that is the ledger and on one that links to the test cluster,
// so that anything the server does differently shows as a failing row.
// Typing follows the click at once, and every box is answered at once.

#include "engine_ledger.h"
#include "engine_rows.h"
#include "pg_cluster.h"

#include "main_window/status_filters.h"
#include "support/entry_fixture.h"
#include "support/main_window_fixture.h"

#include <QtTest/QTest>

#include <cstdlib>

using namespace ledger;

namespace {

// The main window on its engine's ledger, today 05/03/2026 (the fixture's).
struct Desk {
    // Declared before the window, so it is destroyed after it: the window lets go of the ledger
    // before the ledger itself goes away.
    std::unique_ptr<EngineLedger> ledger;
    MainWindow m;
    // The ID stored for each starting entry, in the order given: ids[1] belongs to the second row
    // passed in.
    QList<qint64> ids;

    // Fills the ledger first and opens the window on it last. A ledger that cannot be made ends
    // the program through qFatal, because a QVERIFY here would only return from the constructor
    // and let the case run on with a useless Desk.
    Desk(Engine engine, const pgtest::Cluster &cluster, const QList<QVariantList> &rows)
        : ledger(EngineLedger::make(engine, &cluster))
    {
        if (!ledger->made())
            qFatal("ledger not made: %s", qPrintable(ledger->why()));
        for (const QVariantList &r : rows)
            ids.append(ledger->insert(r));
        // Opened after the inserts, so the first listing already holds the starting rows and the
        // cases need no refresh.
        m.open(ledger->path());
    }
    // The eight stored values of an entry.
    QVariantList stored(qint64 id) const { return ledger->row(id).mid(1); }
    // The grid's entries by nro_documento, its blank new row left out.
    QStringList listed() const
    {
        // Counts by data1(), which has entries only; the model behind the grid has one row more,
        // the blank one. With three entries data1() gives 3 and model() gives 4.
        QStringList out;
        for (int r = 0; r < m.data1().rowCount(); ++r)
            out << m.cell(r, Column::NroDocumento);
        return out;
    }
    // Clicks a command whose modal window `inside` drives at once; the
    // window's name (empty: none came up).
    QString through(int command, const std::function<void(QWidget &)> &inside)
    {
        // The hook has to be set before the click, because the click does not return while the
        // modal window is up. A window that `inside` left open is closed here, also when a failed
        // check made `inside` return early; otherwise the case would hang in the click.
        const auto opened = MainWindow::onNextModal([inside](QWidget &w) {
            inside(w);
            if (w.isVisible())
                w.close();
        });
        QTest::mouseClick(m.button(command), Qt::LeftButton);
        return *opened;
    }
};

// Called first in every _data function, since QTest takes the values of a row in the order of the
// columns: the engine first, then whatever the case adds.
void engineColumn() { QTest::addColumn<Engine>("engine"); }

// Builds the values in the order of the table without its ID, so the result can be both inserted
// and compared with stored(). Position 7 is the payment date; left out it is a null QVariant, no
// value at all, which the filters treat differently from an empty string.
QVariantList bill(const QString &nro, const QVariant &due, const QVariant &paid = {},
                  const QString &description = QStringLiteral("Conta"))
{
    return {nro, due, QStringLiteral("100,00"), QStringLiteral("F01"), QStringLiteral("Boleto"), description,
            QStringLiteral("01/03/2026"), paid};
}

// Each nro_documento says what the entry is to the filters of 05/03/2026.
const QList<QVariantList> statusRows{
    bill("today", "05/03/2026"),
    bill("today short, paid", "5/3/2026", QStringLiteral("05/03/2026")),
    bill("yesterday, paid", "04/03/2026", QStringLiteral("01/03/2026")),
    bill("6 Feb", "06/02/2026"),
    bill("3 May", "03/05/2026"),
    bill("tomorrow, empty paid", "06/03/2026", QStringLiteral("")),
    bill("blank mask", "__/__/____"),
    bill("no due date", QVariant()),
    bill("last year", "05/03/2025"),
    bill("partly typed", "05/03/____"),
    bill("impossible", "31/02/2026"),
    bill("blank before", " 05/03/2026"),
    bill("blank after", "04/03/2026 "),
    bill("dashes", "05-03-2026"),
    bill("two-digit year", "04/03/26"),
    bill("zero-padded year", "04/03/02026"),
    bill("leap day", "29/02/2024"),
};
// Has to name the entries of statusRows in the same order, since it is compared with the grid as
// an ordered list. An entry added there must be added here too, and to each filter that should
// find it.
const QStringList everything{"today", "today short, paid", "yesterday, paid", "6 Feb", "3 May", "tomorrow, empty paid",
                             "blank mask", "no due date", "last year", "partly typed", "impossible", "blank before",
                             "blank after", "dashes", "two-digit year", "zero-padded year", "leap day"};

// What a user is told of an entry another desk deleted: where the file
// names itself the server names its database, and the other program is
// another desk's.
QString gone(Engine engine, const EngineLedger &ledger)
{
    // Gives the reason only; a case that expects the refusal of a write under way appends " Nada
    // foi gravado." itself.
    return engine == Engine::File
        ? QStringLiteral("O lançamento não existe mais no arquivo (pode ter sido excluído por outra cópia do programa).")
        : QStringLiteral("O lançamento não existe mais no %1 (pode ter sido excluído em outra mesa).").arg(ledger.named());
}

// The storing button has the same name in NOVO, ALTERAR and EXCLUIR; the search window's is
// Command2.
void clickStore(QWidget &w) { QTest::mouseClick(control<QPushButton>(w, "Command1"), Qt::LeftButton); }

} // namespace

// QTest pairs each slot with its _data function and runs it once per row, thus once per engine and
// variant. Every run builds a Desk of its own, so no case depends on what another one stored; only
// the cluster's facts are shared.
class TestPgWindowsBoth : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this before the other slots, which hand the cluster loaded here to their Desk.
    void initTestCase();
    void gridShowsTheRows_data() { engineColumn(); addEngines("grid"); }
    void gridShowsTheRows();
    void typedRowStoredOnLeaving_data() { engineColumn(); addEngines("grid"); }
    void typedRowStoredOnLeaving();
    void newRowInTheGrid_data() { engineColumn(); addEngines("grid"); }
    void newRowInTheGrid();
    void firstEntryOfAnEmptyLedger_data() { engineColumn(); addEngines("grid"); }
    void firstEntryOfAnEmptyLedger();
    void novoStores_data() { engineColumn(); addEngines("NOVO"); }
    void novoStores();
    void alterarChangesOne_data() { engineColumn(); addEngines("ALTERAR"); }
    void alterarChangesOne();
    void excluirDeletesOne_data() { engineColumn(); addEngines("EXCLUIR"); }
    void excluirDeletesOne();
    void statusFilters_data();
    void statusFilters();
    void removeFilterButton_data() { engineColumn(); addEngines("X after Pagas"); }
    void removeFilterButton();
    void busca_data();
    void busca();
    void settleTwice_data() { engineColumn(); addEngines("Baixar"); }
    void settleTwice();
    void settleAfterAnotherDesk_data();
    void settleAfterAnotherDesk();
    void goneWhileShown_data();
    void goneWhileShown();

private:
    // Read by every case through a const reference and kept by the test object, so it outlives
    // each Desk that was given its address.
    pgtest::Cluster m_cluster;
};

void TestPgWindowsBoth::initTestCase()
{
    m_cluster = pgtest::Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    // Checked before its facts are used below. PGPASSFILE is where libpq looks for its password
    // file, and the environment belongs to the whole process, so it is set here, before the first
    // Desk is built.
    PG_REQUIRE(m_cluster);
    ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1);
}

void TestPgWindowsBoth::gridShowsTheRows()
{
    QFETCH(Engine, engine);
    Desk d(engine, m_cluster,
           {bill("NF 10", "05/03/2026", {}, QStringLiteral(" Luz d'água ")),
            bill("NF 11", "__/__/____", QStringLiteral("01/03/2026"), QStringLiteral("Promissória"))});
    // Two entries and the blank new row.
    QCOMPARE(d.m.model()->rowCount(), 3);
    for (int r = 0; r < 2; ++r) {
        QCOMPARE(d.m.cell(r, Column::ID), QString::number(d.ids[r]));
        // stored() leaves the ID out, so a grid column sits one place earlier there: nro_documento
        // is column 1 of the grid and position 0 of the stored values.
        for (const Column c : columnsFrom(Column::NroDocumento))
            QCOMPARE(d.m.cell(r, c), d.stored(d.ids[r]).value(index(c) - 1).toString());
    }
    // The loop only shows that grid and ledger agree. These literals also catch a value changed
    // alike in both, such as trimmed blanks or a blank mask turned into no value.
    QCOMPARE(d.m.cell(0, Column::Descricao), QStringLiteral(" Luz d'água "));
    QCOMPARE(d.m.cell(1, Column::DataVencimento), QStringLiteral("__/__/____"));
    for (int c = 0; c < 9; ++c)
        QCOMPARE(d.m.cell(2, columnAt(c)), QString());
    QCOMPARE(d.m.model()->headerData(2, Qt::Vertical).toString(), QStringLiteral("*"));
    // The settlement date follows the current row: empty on the first entry, which is unpaid, then
    // the second entry's date after one step down.
    QCOMPARE(d.m.baixar(), QString());
    MainWindow::key(Qt::Key_Down);
    QCOMPARE(d.m.baixar(), QStringLiteral("01/03/2026"));
    QCOMPARE(d.m.messages.count(), 0);
}

void TestPgWindowsBoth::typedRowStoredOnLeaving()
{
    QFETCH(Engine, engine);
    Desk d(engine, m_cluster, {bill("1", "05/03/2026"), bill("2", "06/03/2026")});
    // The second row is edited so that Key_Up below has an entry to move to; leaving the row is
    // what stores it.
    d.m.click(1, Column::Descricao);
    d.m.type(QStringLiteral("Água d'ouro"));
    MainWindow::key(Qt::Key_Return);
    // On the row still: the grid shows it, nothing is stored yet.
    QCOMPARE(d.stored(d.ids[1]), bill("2", "06/03/2026"));
    // Moving to another row writes the whole pending row, and the next two checks make sure that
    // the write reached this entry and not its neighbour.
    MainWindow::key(Qt::Key_Up);
    QCOMPARE(d.stored(d.ids[1]), bill("2", "06/03/2026", {}, QStringLiteral("Água d'ouro")));
    QCOMPARE(d.stored(d.ids[0]), bill("1", "05/03/2026"));

    // Straight from the editor to the next row; an emptied date is no value.
    d.m.click(0, Column::DataPagamento);
    // No Return this time: the one Key_Down has to take the text out of the open editor and store
    // the row as well.
    d.m.type(QStringLiteral("04/03/2026"));
    MainWindow::key(Qt::Key_Down);
    QCOMPARE(d.stored(d.ids[0]).at(7), QVariant(QStringLiteral("04/03/2026")));
    d.m.click(0, Column::DataPagamento);
    d.m.type(QString());
    // Sent to the widget with the focus, not to the grid, because an open editor is what receives
    // the keys. The empty string typed before adds no text of its own.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    MainWindow::key(Qt::Key_Down);
    QCOMPARE(d.stored(d.ids[0]).at(7), QVariant());
    QCOMPARE(d.m.messages.count(), 0);
    // Nothing may stay behind as an edit once each row was left, or a later move would write it
    // again.
    QVERIFY(!d.m.model()->hasPendingEdits());
}

void TestPgWindowsBoth::newRowInTheGrid()
{
    QFETCH(Engine, engine);
    Desk d(engine, m_cluster, {bill("1", "05/03/2026")});
    // With a single entry at row 0, one step down reaches the blank row 1.
    MainWindow::key(Qt::Key_Down);
    QVERIFY(d.m.model()->isNewRow(d.m.currentRow()));
    MainWindow::key(Qt::Key_Right);
    d.m.type(QStringLiteral("NF 77"));
    MainWindow::key(Qt::Key_Return);
    // Five steps right from nro_documento, column 1, lead to column 6, Descrição. The cells passed
    // on the way stay untouched and must end up with no value.
    for (int i = 0; i < 5; ++i)
        MainWindow::key(Qt::Key_Right);
    d.m.type(QStringLiteral("Promissória"));
    // Moving between the cells of the new row stores nothing, and the last cell is still being
    // typed in. Key_Up then closes that editor and inserts the row in one go.
    QCOMPARE(d.ledger->count(), 1);
    MainWindow::key(Qt::Key_Up);

    QCOMPARE(d.ledger->count(), 2);
    const QVariantList row = d.ledger->rows().last();
    // The untouched cells are expected as null values and not as empty strings, which would make
    // the entry count as paid because of its payment date.
    QCOMPARE(row.mid(1), (QVariantList{QStringLiteral("NF 77"), {}, {}, {}, {}, QStringLiteral("Promissória"), {}, {}}));
    // The ID is the engine's own (the server's from its sequence): the grid
    // shows the one stored.
    QVERIFY(row.at(0).toLongLong() > d.ids[0]);
    // The row typed in has become an entry, and a fresh blank row follows it: 1 + 1 + 1.
    QCOMPARE(d.m.model()->rowCount(), 3);
    QCOMPARE(d.m.cell(1, Column::ID), row.at(0).toString());
    QCOMPARE(d.m.cell(1, Column::NroDocumento), QStringLiteral("NF 77"));
    QVERIFY(d.m.model()->isNewRow(2));
    QCOMPARE(d.m.messages.count(), 0);
}

// Typed straight into the grid of an empty ledger, stored by a command,
// then settled: the command acts on the entry just stored.
void TestPgWindowsBoth::firstEntryOfAnEmptyLedger()
{
    QFETCH(Engine, engine);
    Desk d(engine, m_cluster, {});
    // Even an empty ledger shows the blank row, and the current cell is already the first one that
    // can be typed in.
    QCOMPARE(d.m.model()->rowCount(), 1);
    QCOMPARE(d.m.grid()->currentIndex(), d.m.at(0, Column::NroDocumento));
    // The key is sent to the grid itself: it opens the editor and becomes its first character. The
    // rest goes to the editor that now has the focus, giving X1.
    QTest::keyClick(d.m.grid(), 'X');
    MainWindow::typeInto(QApplication::focusWidget(), QStringLiteral("1"));
    MainWindow::key(Qt::Key_Return);
    // Return ends the editing of the cell but not of the row, so the ledger is still empty.
    QCOMPARE(d.ledger->count(), 0);
    // Button 6 is the one that removes the filter. Its listing is read anew, so the pending row
    // has to be stored before that or the typed entry would be lost.
    QTest::mouseClick(d.m.button(6), Qt::LeftButton);
    QCOMPARE(d.ledger->count(), 1);
    const qint64 id = d.ledger->rows().first().at(0).toLongLong();
    QCOMPARE(d.stored(id), (QVariantList{QStringLiteral("X1"), {}, {}, {}, {}, {}, {}, {}}));
    QCOMPARE(d.m.cell(0, Column::ID), QString::number(id));

    // Queued ahead of the click, since the question is asked and answered before mouseClick
    // returns.
    d.m.messages.answer(Answer::Yes);
    QTest::mouseClick(d.m.button(4), Qt::LeftButton);
    QCOMPARE(d.m.messages.last().text, QStringLiteral("Seu lançamento foi dado baixa com sucesso !!"));
    // Settling writes the fixture's today, 05/03/2026, into position 7 of the entry stored a
    // moment ago, with no selection made in between.
    QCOMPARE(d.stored(id).at(7), QVariant(QStringLiteral("05/03/2026")));
    QCOMPARE(d.m.baixar(), QStringLiteral("05/03/2026"));
}

void TestPgWindowsBoth::novoStores()
{
    QFETCH(Engine, engine);
    Desk d(engine, m_cluster, {bill("1", "05/03/2026")});
    const QString opened = d.through(1, [&](QWidget &w) {
        type(w, "Text1", QStringLiteral("NF 12345"));
        // Only the digits are typed; the box puts in the slashes, and 15/03/2026 is what must be
        // stored.
        type(w, "Text2", QStringLiteral("15032026"));
        type(w, "Text3", QStringLiteral("1.250,00"));
        type(w, "Text4", QStringLiteral("F-42"));
        // Emptied first so that the typed text replaces what the box holds instead of joining it.
        erase(w, "Text5");
        type(w, "Text5", QStringLiteral("Promissória"));
        type(w, "Text6", QStringLiteral(" Aluguel d'água "));
        clickStore(w);
        compareSuccessBox(d.m.messages, w, QStringLiteral("Lançamento incluído com sucesso !!"),
                          QStringLiteral("Sucesso !"));
    });
    QCOMPARE(opened, QStringLiteral("NOVO"));
    QCOMPARE(d.ledger->count(), 2);
    const QVariantList row = d.ledger->rows().last();
    // Compared with the first entry's ID rather than with a fixed number, because each engine
    // numbers entries in its own way.
    QVERIFY(row.at(0).toLongLong() > d.ids[0]);
    // The seventh value was never typed: the entry date is the fixture's today. The payment date
    // stays without a value, so the new entry counts as unpaid.
    compareEight(row.mid(1), {"NF 12345", "15/03/2026", "1.250,00", "F-42", QStringLiteral("Promissória"),
                              QStringLiteral(" Aluguel d'água "), "05/03/2026", QVariant()});
    QCOMPARE(d.m.messages.count(), 1);
    // The grid lists it at once, with the ID stored; the first row stays current.
    QCOMPARE(d.listed(), (QStringList{"1", "NF 12345"}));
    QCOMPARE(d.m.cell(1, Column::ID), row.at(0).toString());
    QCOMPARE(d.m.cell(1, Column::Descricao), QStringLiteral(" Aluguel d'água "));
    // A new entry does not take over the selection, so a command clicked next still acts on the
    // entry that was current before.
    QCOMPARE(d.m.currentRow(), 0);
}

void TestPgWindowsBoth::alterarChangesOne()
{
    QFETCH(Engine, engine);
    Desk d(engine, m_cluster, {bill("1", "05/03/2026"), bill("2", "06/03/2026", QStringLiteral("02/03/2026"))});
    // Selects the entry the command will work on; the window is then checked to show entry 2 and
    // not the first one.
    d.m.click(1, Column::Descricao);
    const QString opened = d.through(2, [&](QWidget &w) {
        // A failed check in this lambda returns from the lambda only. The failure is recorded,
        // through() closes the window, and the checks below still run.
        QCOMPARE(box(w, "Text1")->text(), QStringLiteral("2"));
        erase(w, "Text6");
        type(w, "Text6", QStringLiteral("Gás"));
        erase(w, "Text2");
        type(w, "Text2", QStringLiteral("20032026"));
        clickStore(w);
        compareSuccessBox(d.m.messages, w, QStringLiteral("Lançamento alterado com sucesso !!"),
                          QStringLiteral("Sucesso !!"));
    });
    QCOMPARE(opened, QStringLiteral("ALTERAR"));
    QCOMPARE(d.m.cell(1, Column::Descricao), QStringLiteral("Gás"));
    QCOMPARE(d.m.cell(1, Column::DataVencimento), QStringLiteral("20/03/2026"));
    QCOMPARE(d.m.currentRow(), 1);
    QCOMPARE(d.m.messages.count(), 1);
    // The whole entry is compared, not just the two boxes typed in: the payment date 02/03/2026,
    // which was not touched, has to survive the update.
    compareEight(d.stored(d.ids[1]), bill("2", "20/03/2026", QStringLiteral("02/03/2026"), QStringLiteral("Gás")));
    compareEight(d.stored(d.ids[0]), bill("1", "05/03/2026"));
    QCOMPARE(d.ledger->count(), 2);
}

void TestPgWindowsBoth::excluirDeletesOne()
{
    QFETCH(Engine, engine);
    // The middle one of three is deleted, so a delete that hits the wrong row or too many rows
    // shows on either side.
    Desk d(engine, m_cluster, {bill("A", "05/03/2026"), bill("B", "06/03/2026"), bill("C", "07/03/2026")});
    d.m.click(1, Column::Descricao);
    const QString opened = d.through(3, [&](QWidget &w) {
        QCOMPARE(box(w, "Text1")->text(), QStringLiteral("B"));
        clickStore(w);
        compareSuccessBox(d.m.messages, w, QStringLiteral("O Registro foi excluido com sucesso !!"),
                          QStringLiteral("Sucesso !!"));
    });
    QCOMPARE(opened, QStringLiteral("EXCLUIR"));
    QCOMPARE(d.ledger->count(), 2);
    // row() gives an empty list for an ID that is not stored.
    QVERIFY(d.ledger->row(d.ids[1]).isEmpty());
    compareEight(d.stored(d.ids[0]), bill("A", "05/03/2026"));
    compareEight(d.stored(d.ids[2]), bill("C", "07/03/2026"));
    QCOMPARE(d.listed(), (QStringList{"A", "C"}));
    // The position is kept, not the entry: row 1 was B and is now C.
    QCOMPARE(d.m.currentRow(), 1);
}

void TestPgWindowsBoth::statusFilters_data()
{
    engineColumn();
    QTest::addColumn<int>("item");
    QTest::addColumn<QStringList>("expected");
    // Adds the case for each engine; the lambda fills the columns that come after the engine.
    const auto add = [](const char *name, int item, const QStringList &expected) {
        addEngines(name, [&](QTestData &row) { row << item << expected; });
    };
    // "3 May", stored as 03/05/2026, would be today if month and day were swapped, so its absence
    // here shows that the day is read first. The due date 5/3/2026 counts as today although it is
    // written short.
    add("Vencendo Hoje", 0, {"today", "today short, paid"});
    // A due date counts only as d/m/yyyy with nothing around it (a real day).
    add("Vencidas", 1, {"yesterday, paid", "6 Feb", "last year", "leap day"});
    // Any stored payment date makes an entry paid, even an empty string; only an entry without a
    // value is unpaid. That is why "tomorrow, empty paid" is listed.
    add("Pagas", 2, {"today short, paid", "yesterday, paid", "tomorrow, empty paid"});
    // Taken as everything minus the paid ones, so the two filters must share out the whole ledger
    // with no entry missing or listed twice, whatever its due date looks like.
    QStringList unpaid = everything;
    for (const char *paid : {"today short, paid", "yesterday, paid", "tomorrow, empty paid"})
        unpaid.removeOne(QString::fromLatin1(paid));
    add("Não Pagas", 3, unpaid);
    // The last item brings back the full list, after the four filters passed on the way down.
    add(": REMOVER FILTRO :", 4, everything);
}

// Picked with the arrow keys, as a user goes down the list: each item on
// the way runs its filter too.
void TestPgWindowsBoth::statusFilters()
{
    QFETCH(Engine, engine);
    QFETCH(int, item);
    QFETCH(QStringList, expected);
    Desk d(engine, m_cluster, statusRows);
    d.m.combo()->setFocus();
    // One key press more than the item's index, since the combo starts with nothing selected: the
    // first press picks item 0, and item 3 takes four.
    for (int k = 0; k <= item; ++k)
        QTest::keyClick(d.m.combo(), Qt::Key_Down);
    QCOMPARE(d.m.combo()->currentText(), status_filters::items().at(item));
    QCOMPARE(d.listed(), expected);
    // The blank new row is still offered under a filter, hence one more than the entries found.
    QCOMPARE(d.m.model()->rowCount(), expected.size() + 1);
    // The grid and the data control each keep a current row. Both have to be back on the first
    // entry, or a command would act on another entry than the one highlighted.
    QCOMPARE(d.m.currentRow(), 0);
    QCOMPARE(d.m.data1().currentRow(), 0);
    QCOMPARE(d.m.messages.count(), 0);
}

void TestPgWindowsBoth::removeFilterButton()
{
    QFETCH(Engine, engine);
    Desk d(engine, m_cluster, statusRows);
    d.m.combo()->setFocus();
    // Three presses reach item 2, Pagas, which lists three entries.
    for (int k = 0; k < 3; ++k)
        QTest::keyClick(d.m.combo(), Qt::Key_Down);
    QCOMPARE(d.listed().size(), 3);
    // Added behind the window's back (another desk): shown after X.
    d.ledger->insert(bill("added", "05/03/2026"));
    QTest::mouseClick(d.m.button(6), Qt::LeftButton);
    // The button reads the ledger again instead of showing a kept list, so the other desk's entry
    // appears, last because it was inserted last.
    QCOMPARE(d.listed(), everything + QStringList{"added"});
    // The combo goes on showing the filter's name although the filter is no longer applied.
    QCOMPARE(d.m.combo()->currentText(), QStringLiteral("Pagas"));
    QCOMPARE(d.m.currentRow(), 0);
    QCOMPARE(d.m.messages.count(), 0);
}

void TestPgWindowsBoth::busca_data()
{
    engineColumn();
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("found");   // empty: "Nenhum registro foi encontrado"
    const auto add = [](const char *name, const char *criterion, const QString &typed, const QStringList &found) {
        // The names hold accented letters and come from UTF-8 literals; read as Latin-1,
        // "Descrição" would not be found in the combo.
        addEngines(name, [&](QTestData &row) { row << QString::fromUtf8(criterion) << typed << found; });
    };
    add("text with an apostrophe", "Descrição", QStringLiteral("Luz d'água"), {"NF 2"});
    // "Luz" finds NF 3 only: NF 2 begins with the same word but its description goes on.
    add("text whole, not a part", "Descrição", QStringLiteral("Luz"), {"NF 3"});
    add("text other case", "Descrição", QStringLiteral("luz"), {});
    // The typed text has to be taken as a plain value and find the one entry that holds it. Read
    // as part of a statement, its condition would be true for all four.
    add("statement-like text", "Cód. do Fornecedor", QStringLiteral("x' OR '1'='1"), {"NF 4"});
    // Dates are compared as days and not as text: NF 1 stores 05/03/2026 and NF 3 stores 5/3/2026,
    // and one search finds both.
    add("date finds both forms", "Data de Vencimento", QStringLiteral("05/03/2026"), {"NF 1", "NF 3"});
    // The counterpart of the row above: 3 May must find NF 2 alone, not the entries of 5 March.
    add("date day and month swapped", "Data de Vencimento", QStringLiteral("03/05/2026"), {"NF 2"});
    add("date miss", "Data de Vencimento", QStringLiteral("06/03/2026"), {});
    // The same tolerance the other way round: the short form is typed and 02/03/2026 is stored.
    add("payment date", "Data de Pagamento", QStringLiteral("2/3/2026"), {"NF 4"});
}

void TestPgWindowsBoth::busca()
{
    QFETCH(Engine, engine);
    QFETCH(QString, criterion);
    QFETCH(QString, typed);
    QFETCH(QStringList, found);
    QList<QVariantList> rows{bill("NF 1", "05/03/2026"), bill("NF 2", "03/05/2026", {}, QStringLiteral("Luz d'água")),
                             bill("NF 3", "5/3/2026", {}, QStringLiteral("Luz")),
                             bill("NF 4", "20/03/2026", QStringLiteral("02/03/2026"))};
    // Fourth entry, fourth value: the supplier code, F01 in the other entries.
    rows[3][3] = QStringLiteral("x' OR '1'='1");
    Desk d(engine, m_cluster, rows);
    // Starts as true so that a search that should find something cannot pass unless the lambda ran
    // to its end and saw the window closed.
    bool stayedOpen = true;
    const QString opened = d.through(5, [&](QWidget &w) {
        auto *criteria = control<QComboBox>(w, "Combo1");
        const int i = criteria->findText(criterion, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Stops the lambda before a missing criterion is used as index -1, which would clear the
        // combo and search by nothing.
        QVERIFY2(i >= 0, qPrintable(criterion));
        criteria->setCurrentIndex(i);
        QLineEdit *value = box(w, "BUSCA");
        value->setFocus();
        MainWindow::typeInto(value, typed);
        QTest::mouseClick(control<QPushButton>(w, "Command2"), Qt::LeftButton);
        // Read here because through() closes a window that is still open, after which both
        // outcomes would look alike.
        stayedOpen = w.isVisible();
    });
    QCOMPARE(opened, QStringLiteral("BUSCA"));
    QCOMPARE(d.m.currentRow(), 0);
    const QStringList got = d.listed();
    if (found.isEmpty()) {
        QVERIFY(stayedOpen);
        QCOMPARE(d.m.messages.count(), 1);
        QCOMPARE(d.m.messages.last().text, QStringLiteral("Nenhum registro foi encontrado"));
        QCOMPARE(d.m.messages.last().title, QStringLiteral("Registro não encontrado"));
        // A miss leaves the list as it was, with all four entries, and the search window open for
        // another try.
        QCOMPARE(got.size(), rows.size());
        return;
    }
    QVERIFY(!stayedOpen);
    QCOMPARE(d.m.messages.count(), 0);
    QCOMPARE(got, found);
}

void TestPgWindowsBoth::settleTwice()
{
    QFETCH(Engine, engine);
    // The first entry is already paid, so settling the first row instead of the selected one would
    // bring up the refusal and not the question.
    Desk d(engine, m_cluster, {bill("1", "01/03/2026", QStringLiteral("02/03/2026")), bill("2", "05/03/2026")});
    d.m.click(1, Column::Descricao);
    QCOMPARE(d.m.baixar(), QString());
    d.m.messages.answer(Answer::Yes);
    QTest::mouseClick(d.m.button(4), Qt::LeftButton);
    // The question and then the success box.
    QCOMPARE(d.m.messages.count(), 2);
    QCOMPARE(d.m.messages.shown().first().text, QStringLiteral("Tem certeza que deseja dar baixa nesse lançamento ?"));
    QCOMPARE(d.m.messages.last().text, QStringLiteral("Seu lançamento foi dado baixa com sucesso !!"));
    QCOMPARE(d.m.messages.last().title, QStringLiteral("Sucesso !"));
    compareEight(d.stored(d.ids[1]), bill("2", "05/03/2026", QStringLiteral("05/03/2026")));
    compareEight(d.stored(d.ids[0]), bill("1", "01/03/2026", QStringLiteral("02/03/2026")));
    QCOMPARE(d.m.baixar(), QStringLiteral("05/03/2026"));
    QCOMPARE(d.m.cell(1, Column::DataPagamento), QStringLiteral("05/03/2026"));

    // Another day, the same entry: refused with the date stored.
    d.m.clock.set(QDate(2026, 3, 9));
    d.m.messages.answer(Answer::Yes);
    QTest::mouseClick(d.m.button(4), Qt::LeftButton);
    // One box more, not two: an entry known to be paid is refused without asking first.
    QCOMPARE(d.m.messages.count(), 3);
    QCOMPARE(d.m.messages.last().text, QStringLiteral("Esse lançamento já foi dado baixa em: 05/03/2026 !!"));
    QCOMPARE(d.m.messages.last().icon, Icon::Critical);
    QCOMPARE(d.m.messages.last().title, QStringLiteral("Erro ao tentar dar baixa"));
    // The date of the first settlement stays; 09/03/2026 must not replace it.
    QCOMPARE(d.stored(d.ids[1]).at(7), QVariant(QStringLiteral("05/03/2026")));
    QCOMPARE(d.m.currentRow(), 1);
}

void TestPgWindowsBoth::settleAfterAnotherDesk_data()
{
    engineColumn();
    QTest::addColumn<bool>("duringQuestion");
    QTest::addColumn<bool>("deletes");
    // The two flags give four variants: what the other desk does, and whether it does it before
    // the click or between the question and its answer.
    const auto add = [](const char *name, bool duringQuestion, bool deletes) {
        addEngines(name, [&](QTestData &row) { row << duringQuestion << deletes; });
    };
    add("settled before the click", false, false);
    add("settled while the question is up", true, false);
    add("deleted before the click", false, true);
    add("deleted while the question is up", true, true);
}

// Another desk on the same ledger settles or deletes the entry after this
// window showed it unpaid: one write, and the user told what happened.
void TestPgWindowsBoth::settleAfterAnotherDesk()
{
    QFETCH(Engine, engine);
    QFETCH(bool, duringQuestion);
    QFETCH(bool, deletes);
    // Built before the other desk's objects, so it is destroyed after them: the second connection
    // is closed before the ledger goes away.
    Desk d(engine, m_cluster, {bill("1", "01/03/2026"), bill("2", "05/03/2026")});
    d.m.click(1, Column::Descricao);
    QCOMPARE(d.m.baixar(), QString());

    // A store of its own on the same path, so its writes reach the window only through the ledger
    // and never through shared memory.
    Store otherStore;
    QVERIFY(otherStore.open(d.ledger->path()));
    DataControl other(otherStore, d.m.dates);
    QVERIFY(other.Refresh());
    // Row 1 of a fresh, unfiltered listing, the same entry that the window has selected.
    other.setCurrentRow(1);
    const auto otherDesk = [&] {
        if (deletes) {
            QVERIFY(other.recordset().Delete());
            return;
        }
        QString paidOn;
        // Settles on 4 March while the window's today is 5 March, so the date found afterwards
        // tells whose write was kept.
        QVERIFY(other.settleCurrent(QDate(2026, 3, 4), paidOn));
    };
    if (duringQuestion)
        d.m.messages.onShow([&](const ScriptedMessages::Shown &shown) {
            // Only the question sets the other desk off. The hook also sees the closing error box,
            // and without this test the entry would be deleted or settled a second time.
            if (shown.icon == Icon::Question)
                otherDesk();
        });
    else
        otherDesk();

    d.m.messages.answer(Answer::Yes);
    QTest::mouseClick(d.m.button(4), Qt::LeftButton);
    // A change made before the click is noticed before anything is asked, leaving the error alone.
    // One made during the question is noticed only at the write, after the question was shown.
    QCOMPARE(d.m.messages.count(), duringQuestion ? 2 : 1);
    QCOMPARE(d.m.messages.last().icon, Icon::Critical);
    QCOMPARE(d.m.messages.last().title, QStringLiteral("Erro ao tentar dar baixa"));
    if (deletes) {
        // The extra sentence belongs to the case where the user had already agreed to the write.
        QCOMPARE(d.m.messages.last().text,
                 gone(engine, *d.ledger) + (duringQuestion ? QStringLiteral(" Nada foi gravado.") : QString()));
        QCOMPARE(d.ledger->count(), 1);
        return;
    }
    QCOMPARE(d.m.messages.last().text, QStringLiteral("Esse lançamento já foi dado baixa em: 04/03/2026 !!"));
    QCOMPARE(d.stored(d.ids[1]).at(7), QVariant(QStringLiteral("04/03/2026")));
    // The refusal also brings the window up to date: the date field and the grid now show the
    // other desk's payment, which neither had before the click.
    QCOMPARE(d.m.baixar(), QStringLiteral("04/03/2026"));
    QCOMPARE(d.m.cell(1, Column::DataPagamento), QStringLiteral("04/03/2026"));
}

void TestPgWindowsBoth::goneWhileShown_data()
{
    engineColumn();
    QTest::addColumn<QString>("where");
    // The text serves as the row's name, selects the branch in the test and, for the two windows,
    // is the name the opened window must report.
    for (const char *where : {"grid", "ALTERAR", "EXCLUIR"})
        addEngines(where, [&](QTestData &row) { row << QString::fromLatin1(where); });
}

// Another desk deletes the entry while this one shows it: what was typed is
// refused with the reason, and nothing comes back from the dead.
void TestPgWindowsBoth::goneWhileShown()
{
    QFETCH(Engine, engine);
    QFETCH(QString, where);
    Desk d(engine, m_cluster, {bill("1", "01/03/2026"), bill("2", "05/03/2026")});
    d.m.click(1, Column::Descricao);
    Store otherStore;
    QVERIFY(otherStore.open(d.ledger->path()));
    DataControl other(otherStore, d.m.dates);
    QVERIFY(other.Refresh());
    other.setCurrentRow(1);
    // Only defined here; each branch calls it at the moment when the entry is on screen and the
    // user is about to store.
    const auto otherDesk = [&] { QVERIFY(other.recordset().Delete()); };

    const QString refused = gone(engine, *d.ledger) + QStringLiteral(" Nada foi gravado.");
    if (where == QLatin1String("grid")) {
        d.m.type(QStringLiteral("Digitada"));
        // Ends the cell's editing but keeps the row pending, so the delete falls between the
        // typing and the write that Key_Up attempts.
        MainWindow::key(Qt::Key_Return);
        otherDesk();
        MainWindow::key(Qt::Key_Up);
        QCOMPARE(d.m.messages.count(), 1);
        QCOMPARE(d.m.messages.last().title, QStringLiteral("Erro ao gravar"));
        // The grid adds its own advice to the shared refusal, since here the row can be tried
        // again or undone; the windows show the refusal alone.
        QCOMPARE(d.m.messages.last().text,
                 refused + QStringLiteral("\n\nA linha continua em edição: tente de novo, ou pressione Esc para "
                                          "desfazer as alterações."));
        // A failed write must not cost the user the typed text: the cell keeps it and the row
        // stays pending.
        QCOMPARE(d.m.cell(1, Column::Descricao), QStringLiteral("Digitada"));
        QVERIFY(d.m.model()->hasPendingEdits());
    } else {
        const bool alterar = where == QLatin1String("ALTERAR");
        const QString opened = d.through(alterar ? 2 : 3, [&](QWidget &w) {
            // Runs once the window is open, so its boxes are already filled from an entry that no
            // longer exists when the button is clicked.
            otherDesk();
            if (alterar) {
                erase(w, "Text6");
                type(w, "Text6", QStringLiteral("Digitada"));
            }
            clickStore(w);
            QCOMPARE(d.m.messages.count(), 1);
            QCOMPARE(d.m.messages.last().title, applicationTitle());
            QCOMPARE(d.m.messages.last().text, refused);
            QCOMPARE(d.m.messages.last().icon, Icon::Critical);
            // EXCLUIR types nothing, so only ALTERAR has text that must outlast the refusal.
            if (alterar)
                QCOMPARE(box(w, "Text6")->text(), QStringLiteral("Digitada"));
        });
        QCOMPARE(opened, where);
    }
    // One entry left on either path: the refused write neither put the deleted one back as a new
    // row nor touched the other.
    QCOMPARE(d.ledger->count(), 1);
    QVERIFY(d.ledger->row(d.ids[1]).isEmpty());
    compareEight(d.stored(d.ids[0]), bill("1", "01/03/2026"));
}

// The class with Q_OBJECT is declared in this .cpp and not in a header, so its moc output has to
// be included below it.
QTEST_MAIN(TestPgWindowsBoth)
#include "tst_pg_windows_both.moc"
