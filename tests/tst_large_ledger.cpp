// A ledger larger than what Data1 reads at a Refresh: the rest of the rows
// must still all be there, in order, for every caller; date comparisons must
// find their rows through the store's day-key indexes; a large file's pages
// are checked before its first write.

#include "ledger/record_source.h"
#include "ledger/statement.h"
#include "ledger/store.h"
#include "main_window_fixture.h"
#include "support/dates.h"
#include "support/bad_files.h"
#include "support/temp_ledger.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QtTest/QTest>

#include <sqlite3.h>

#include <limits>

using namespace ledger;

class TestLargeLedger : public QObject {
    Q_OBJECT
private slots:
    void everyRowIsThereInOrder();
    void rowsOfOtherCopiesWaitForRefresh();
    void newRowGoesAfterTheLastRow();
    void deletingTheLastRowReadMakesTheNextCurrent();
    void dateComparisonsUseTheDayIndex_data();
    void dateComparisonsUseTheDayIndex();
    void openWithTheIndexesWritesNothing();
    void largeDamagedFileIsRefusedAtFirstWrite();
    void largeDamagedFileWithoutIndexesIsRefusedAtOpen();
    void gridReachesTheLastRow();
};

namespace {

constexpr int Rows = 10000;   // well past the rows a Refresh reads

// Pages read here as they are needed, none in the background.
struct PagesHere {
    DataControl::Paging saved = DataControl::paging();
    PagesHere() { DataControl::paging().inBackground = false; }
    ~PagesHere() { DataControl::paging() = saved; }
};

struct Fixture {
    TempLedger ledger;
    Store store;
    std::unique_ptr<DataControl> data;

    explicit Fixture(int rows = Rows)
    {
        ledger.fill(rows);   // nro_documento "1".."rows", IDs 1..rows
        if (const Status s = store.open(ledger.path()); !s)
            qFatal("%s", qPrintable(s.reason()));
        data = std::make_unique<DataControl>(store, brazilianDates());
        if (!data->Refresh())
            qFatal("refresh failed");
    }
    QString nro(int row) const { return data->value(row, Column::NroDocumento).toString(); }
};

sqlite3 *handleOf(const Store &store)
{
    const QVariant v = store.database().driver()->handle();
    return *static_cast<sqlite3 *const *>(v.constData());
}

// The statements Data1 runs, as SQLite sees them.
int traced(unsigned, void *context, void *statement, void *)
{
    static_cast<QStringList *>(context)->append(
        QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement))));
    return 0;
}

// A ledger of more than the few megabytes a file may have to be checked
// page by page at open.
void fillLarge(const TempLedger &ledger)
{
    ledger.exec(QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 40000) "
                               "INSERT INTO a_pagar (nro_documento, data_vencimento, \"Descrição\") "
                               "SELECT CAST(i AS TEXT), '05/03/2026', printf('%.*c', 250, 'x') FROM k"));
}

// Garbage over a page in the middle of the file, away from its first and
// last rows.
QByteArray damagedInTheMiddle(const QByteArray &bytes)
{
    QByteArray out = bytes;
    const qsizetype page = 4096;
    const qsizetype at = (out.size() / page / 2) * page;
    for (qsizetype i = 0; i < page; ++i)
        out[at + i] = char((i * 37 + 11) & 0xff);
    return out;
}

} // namespace

void TestLargeLedger::everyRowIsThereInOrder()
{
    Fixture f;
    QVERIFY(!f.data->recordset().Eof());
    QCOMPARE(f.data->currentRow(), 0);
    QCOMPARE(f.nro(0), QStringLiteral("1"));

    QSignalSpy fetched(f.data.get(), &DataControl::fetched);
    QCOMPARE(f.data->rowCount(), Rows);
    QCOMPARE(fetched.count(), 1);
    QVERIFY(!f.data->hasMoreRows());
    for (int row = 0; row < Rows; row += 37)
        QCOMPARE(f.nro(row), QString::number(row + 1));
    QCOMPARE(f.nro(Rows - 1), QString::number(Rows));
    QCOMPARE(f.data->idAt(Rows - 1), qint64(Rows));

    // Asked for directly, a row past the first ones is there too.
    QVERIFY(f.data->Refresh().ok());
    QCOMPARE(f.data->idAt(Rows - 1), qint64(Rows));
    QVERIFY(f.data->Refresh().ok());
    f.data->setCurrentRow(Rows - 1);
    QCOMPARE(f.data->recordset().Fields(QStringLiteral("nro_documento")).Value(), QVariant(QString::number(Rows)));
}

void TestLargeLedger::rowsOfOtherCopiesWaitForRefresh()
{
    const PagesHere here;
    Fixture f;
    // Another copy adds one row and deletes another before the rest of the
    // rows is read: the rows are those of the Refresh, less the one gone.
    f.ledger.insert({"de outra cópia", QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()});
    f.ledger.exec(QStringLiteral("DELETE FROM a_pagar WHERE ID = 9000"));
    QCOMPARE(f.data->rowCount(), Rows - 1);
    QCOMPARE(f.nro(8998), QStringLiteral("8999"));
    QCOMPARE(f.nro(8999), QStringLiteral("9001"));
    QCOMPARE(f.nro(Rows - 2), QString::number(Rows));

    QVERIFY(f.data->Refresh().ok());
    QCOMPARE(f.data->rowCount(), Rows);
    QCOMPARE(f.nro(Rows - 1), QStringLiteral("de outra cópia"));
}

void TestLargeLedger::newRowGoesAfterTheLastRow()
{
    Fixture f;
    Recordset &rs = f.data->recordset();
    QSignalSpy appended(f.data.get(), &DataControl::appended);
    QVERIFY(rs.AddNew().ok());
    QVERIFY(rs.Fields(QStringLiteral("nro_documento")).setValue(QStringLiteral("novo")).ok());
    QVERIFY(rs.Update().ok());
    QCOMPARE(appended.count(), 1);
    QCOMPARE(appended.first().first().toInt(), Rows);
    QCOMPARE(f.data->rowCount(), Rows + 1);
    QCOMPARE(f.nro(Rows), QStringLiteral("novo"));
    QCOMPARE(f.nro(Rows - 1), QString::number(Rows));
    QCOMPARE(f.data->currentRow(), 0);
}

void TestLargeLedger::deletingTheLastRowReadMakesTheNextCurrent()
{
    Fixture f;
    const int last = f.data->knownRows() - 1;
    QVERIFY(f.data->hasMoreRows());
    f.data->setCurrentRow(last);
    QVERIFY(f.data->recordset().Delete().ok());
    QCOMPARE(f.data->currentRow(), last);
    QCOMPARE(f.data->recordset().Fields(QStringLiteral("nro_documento")).Value(), QVariant(QString::number(last + 2)));
    QCOMPARE(f.data->rowCount(), Rows - 1);
    QVERIFY(f.ledger.row(last + 1).isEmpty());
}

void TestLargeLedger::dateComparisonsUseTheDayIndex_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QString>("index");
    QTest::addColumn<int>("rows");

    QTest::newRow("due today") << "SELECT * FROM a_pagar WHERE data_vencimento = #05/03/2026#" << QVariantList()
                               << "vencimento" << 2;
    QTest::newRow("overdue") << "SELECT * FROM a_pagar WHERE data_vencimento < #05/03/2026#" << QVariantList()
                             << "vencimento" << 2;
    QTest::newRow("search launch date") << QString::fromUtf8("SELECT * FROM a_pagar WHERE [data_lançamento] = ?")
                                        << QVariantList{QDate(2026, 3, 1)} << "lancamento" << 1;
    QTest::newRow("search payment date") << "SELECT * FROM a_pagar WHERE [data_pagamento] = ?"
                                         << QVariantList{QDate(2026, 3, 2)} << "pagamento" << 1;
}

void TestLargeLedger::dateComparisonsUseTheDayIndex()
{
    QFETCH(QString, statement);
    QFETCH(QVariantList, params);
    QFETCH(QString, index);
    QFETCH(int, rows);

    // The store keeps the indexes of the system's date rule; Data1 here has
    // pt_BR's, which is the same key unless the system writes dates with
    // another separator.
    if (Store::dayIndexName(DateRule(QLocale::system()), 2) != Store::dayIndexName(brazilianDates(), 2))
        QSKIP("the system's date form has another separator than pt_BR's");

    Fixture f(0);
    f.ledger.fill(300);
    auto put = [&](const char *due, const char *launched, const char *paid) {
        f.ledger.insert({"x", due, "", "", "", "", launched, paid ? QVariant(paid) : QVariant()});
    };
    put("05/03/2026", "28/02/2026", "02/03/2026");
    put("5/3/2026", "01/03/2026", nullptr);
    put("04/03/2026", "", nullptr);
    put("1/1/2025", "__/__/____", "__/__/____");
    put("31/02/2026", "", nullptr);
    put("__/__/____", "", nullptr);
    put("06/03/2026", "", nullptr);

    QStringList run;
    sqlite3_trace_v2(handleOf(f.store), SQLITE_TRACE_STMT, traced, &run);
    f.data->setRecordSource(statement, params);
    QVERIFY(f.data->Refresh().ok());
    sqlite3_trace_v2(handleOf(f.store), 0, nullptr, nullptr);
    QCOMPARE(f.data->rowCount(), rows);

    // The plan of the statement Data1 ran, with the values it bound.
    Translation t;
    QVERIFY(Statement::translate(statement, params, brazilianDates(), t).ok());
    const auto ran = std::find_if(run.begin(), run.end(), [&](const QString &sql) { return sql.contains(t.condition); });
    QVERIFY2(ran != run.end(), qPrintable(run.join(u'\n')));
    QSqlQuery q(f.store.database());
    QVERIFY(q.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + *ran));
    for (const QVariant &b : t.binds)
        q.addBindValue(b);
    for (qsizetype i = t.binds.size(); i < ran->count(u'?'); ++i)   // the bounds on ID
        q.addBindValue(std::numeric_limits<qint64>::max());
    QVERIFY(q.exec());
    QStringList plan;
    while (q.next())
        plan.append(q.value(3).toString());
    QVERIFY2(plan.join(u' ').contains(QStringLiteral("USING INDEX a_pagar_dia_%1_").arg(index))
                 || plan.join(u' ').contains(QStringLiteral("USING COVERING INDEX a_pagar_dia_%1_").arg(index)),
             qPrintable(plan.join(u'\n')));
}

void TestLargeLedger::openWithTheIndexesWritesNothing()
{
    TempLedger ledger;
    ledger.fill(10);
    {
        Store first;
        QVERIFY(first.open(ledger.path()).ok());
    }
    const QByteArray before = ledger.bytes();
    {
        Store again;
        QVERIFY(again.open(ledger.path()).ok());
    }
    QCOMPARE(ledger.bytes(), before);
}

void TestLargeLedger::largeDamagedFileIsRefusedAtFirstWrite()
{
    TempLedger ledger;
    fillLarge(ledger);
    {
        Store first;   // makes the indexes
        QVERIFY(first.open(ledger.path()).ok());
    }
    const QByteArray damaged = damagedInTheMiddle(ledger.bytes());
    QVERIFY(writeFile(ledger.path(), damaged));

    // Opened without reading every page; the first write checks them and
    // refuses, with nothing written.
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl data(store, brazilianDates());
    QVERIFY(data.Refresh().ok());
    const Status s = data.updateRow(0, {{Column::Descricao, QStringLiteral("não pode")}});
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("danificado")), qPrintable(s.reason()));
    QVERIFY(!data.appendRow({{Column::NroDocumento, QStringLiteral("nem este")}}).ok());
    store.close();
    QCOMPARE(ledger.bytes(), damaged);
}

void TestLargeLedger::largeDamagedFileWithoutIndexesIsRefusedAtOpen()
{
    // Making the indexes is a write: the pages are checked first.
    TempLedger ledger;
    fillLarge(ledger);
    const QByteArray damaged = damagedInTheMiddle(ledger.bytes());
    QVERIFY(writeFile(ledger.path(), damaged));
    Store store;
    const Status s = store.open(ledger.path());
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("danificado")), qPrintable(s.reason()));
    QCOMPARE(ledger.bytes(), damaged);
}

void TestLargeLedger::gridReachesTheLastRow()
{
    const PagesHere here;
    MainWindow m;
    m.file.fill(Rows);
    m.open();
    QTableView *grid = m.grid();
    QVERIFY(m.model()->canFetchMore({}));

    // Ctrl+End: the true last row, then the blank new row after it.
    grid->setFocus();
    MainWindow::key(Qt::Key_End, Qt::ControlModifier);
    QVERIFY(!m.model()->canFetchMore({}));
    QCOMPARE(m.model()->rowCount(), Rows + 1);
    QCOMPARE(m.currentRow(), Rows);
    QVERIFY(m.model()->isNewRow(Rows));
    QCOMPARE(m.cell(Rows - 1, Column::NroDocumento), QString::number(Rows));
    QVERIFY(grid->visualRect(m.at(Rows, Column::ID)).intersects(grid->viewport()->rect()));

    // The scroll bar dragged to its end reads the next page each time, to
    // the last row.
    m.button(6)->click();
    QVERIFY(m.model()->canFetchMore({}));
    int drags = 0;
    while (m.model()->canFetchMore({}) && drags <= Rows / DataControl::paging().pageRows + 1) {
        QCoreApplication::processEvents();   // the grid lays the new rows out
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        ++drags;
    }
    QVERIFY(!m.model()->canFetchMore({}));
    QCOMPARE(m.model()->rowCount(), Rows + 1);
    for (int row = 0; row < Rows; row += 997)
        QCOMPARE(m.cell(row, Column::NroDocumento), QString::number(row + 1));
}

QTEST_MAIN(TestLargeLedger)
#include "tst_large_ledger.moc"
