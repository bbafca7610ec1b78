// A ledger larger than what Data1 reads at a Refresh: the rest of the rows
// must still all be there, in order, for every caller; date comparisons must
// find their rows through the store's day-key indexes; a large file's pages
// are checked before its first write.

#include "app/startup.h"
#include "main_window/recovery.h"
#include "ledger/sqlite/connection.h"
#include "ledger/record_source.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/statement.h"
#include "ledger/store.h"
#include "support/main_window_fixture.h"
#include "support/dates.h"
#include "support/bad_files.h"
#include "support/desk_process.h"
#include "support/hot_journal.h"
#include "support/scripted_messages.h"
#include "support/temp_ledger.h"

#include <QProcess>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <sqlite3.h>

#include <csignal>
#include <limits>
#include <optional>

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
    void textSearchesUseTheirIndex_data();
    void textSearchesUseTheirIndex();
    void openWithTheIndexesWritesNothing();
    void largeDamagedFileIsRefusedAtFirstWrite_data();
    void largeDamagedFileIsRefusedAtFirstWrite();
    void largeDamagedFileWithoutIndexesIsRefusedAtOpen();
    void firstWriteShowsItWaitsForThePageCheck();
    void gridReachesTheLastRow();
    void keptNewRowWhileRowsArrive_data();
    void keptNewRowWhileRowsArrive();
    void unreadPlacesTakeNoTyping_data();
    void unreadPlacesTakeNoTyping();
    void firstRowsBeforeTheRest_data();
    void firstRowsBeforeTheRest();
    void everyRowOnceInOrder_data();
    void everyRowOnceInOrder();
    void changesWhilePagesArrive_data();
    void changesWhilePagesArrive();
    void twoCopiesWhileOnePages_data();
    void twoCopiesWhileOnePages();
    void refusedRefreshKeepsTheRows_data();
    void refusedRefreshKeepsTheRows();
    void startUpWorkKilled_data();
    void startUpWorkKilled();
    void startUpWorkShowsAWindow_data();
    void startUpWorkShowsAWindow();
    void sessionEndsDuringStartUpWork_data();
    void sessionEndsDuringStartUpWork();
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

    // dateExtra: declared after TEXT on the date columns, as another tool
    // may have made the file.
    explicit Fixture(int rows = Rows, const QString &dateExtra = {})
    {
        if (!dateExtra.isEmpty())
            ledger.redeclare({}, dateExtra);
        ledger.fill(rows);   // nro_documento "1".."rows", IDs 1..rows
        if (const Status s = store.open(ledger.path()); !s)
            qFatal("%s", qPrintable(s.reason()));
        data = std::make_unique<DataControl>(store, brazilianDates());
        if (!data->Refresh())
            qFatal("refresh failed");
    }
    QString nro(int row) const { return data->value(row, Column::NroDocumento).toString(); }
};

sqlite3 *handleOf(const Store &store) { return dynamic_cast<ledger::sqlite::Connection &>(store.connection()).handle(); }

// The statements Data1 runs, as SQLite sees them.
int traced(unsigned, void *context, void *statement, void *)
{
    static_cast<QStringList *>(context)->append(
        QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt *>(statement))));
    return 0;
}

// Refreshes data on statement, and gives SQLite's plan of the statement
// Data1 ran for its condition, with the values it bound.
QString planOfTheRefresh(DataControl &data, const Store &store, const QString &statement, const QVariantList &params)
{
    QStringList run;
    sqlite3_trace_v2(handleOf(store), SQLITE_TRACE_STMT, traced, &run);
    data.setRecordSource(statement, params);
    const bool refreshed = data.Refresh().ok();
    sqlite3_trace_v2(handleOf(store), 0, nullptr, nullptr);
    Translation t;
    if (!refreshed || !Statement::translate(statement, params, brazilianDates(), sqlite::dialect(), t))
        return QStringLiteral("(refused)");
    const auto ran = std::find_if(run.begin(), run.end(), [&](const QString &sql) { return sql.contains(t.condition); });
    if (ran == run.end())
        return QStringLiteral("(not run) ") + run.join(u'\n');
    const std::unique_ptr<db::Query> q = store.connection().prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + *ran);
    q->bindAll(t.binds);
    for (qsizetype i = t.binds.size(); i < ran->count(u'?'); ++i)   // the bounds on ID
        q->bind(int(i) + 1, std::numeric_limits<qint64>::max());
    QStringList plan;
    if (const Status s = q->each([&](const db::Query &row) { plan.append(row.text(3).toString()); }); !s)
        return s.reason();
    return plan.join(u'\n');
}

// Searched through the index, not a scan of all of it.
bool usesIndex(const QString &plan, const QString &name)
{
    return plan.contains(QStringLiteral("SEARCH a_pagar USING INDEX ") + name)
           || plan.contains(QStringLiteral("SEARCH a_pagar USING COVERING INDEX ") + name);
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

// Small pages, so that a ledger of a few hundred rows has many of them.
struct SmallPages {
    DataControl::Paging saved = DataControl::paging();
    explicit SmallPages(bool inBackground)
    {
        DataControl::paging() = {8, 4, 16, 32, inBackground};
    }
    ~SmallPages() { DataControl::paging() = saved; }
};

// 200 rows, ID = nro_documento = i: due before 05/03/2026 every third row,
// paid every fourth, "alvo" every fiftieth, launched on 10/10/2025 only the
// 150th.
constexpr int Small = 200;
bool overdue(int i) { return i % 3 == 0; }
bool paid(int i) { return i % 4 == 0; }
bool target(int i) { return i % 50 == 0; }

void fillSmall(const TempLedger &ledger)
{
    ledger.exec(QStringLiteral(
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %1) "
        "INSERT INTO a_pagar (nro_documento, data_vencimento, valor_documento, cod_fornecedor, tipo_documento, "
        "\"Descrição\", \"data_lançamento\", data_pagamento) "
        "SELECT CAST(i AS TEXT), CASE WHEN i % 3 = 0 THEN '01/01/2025' ELSE '01/01/2027' END, '1,00', 'F', "
        "'Boleto', CASE WHEN i % 50 = 0 THEN 'alvo' ELSE 'outra' END, "
        "CASE WHEN i = 150 THEN '10/10/2025' ELSE '01/01/2020' END, "
        "CASE WHEN i % 4 = 0 THEN '02/01/2025' END FROM k").arg(Small));
}

struct Kind {
    const char *name;
    const char *statement;
    QVariantList params;
    bool (*keeps)(int);
    bool indexed = false;   // answered through an index of the store
};

const Kind kinds[] = {
    {"table name", "a_pagar", {}, [](int) { return true; }},
    {"every entry", "SELECT * FROM a_pagar", {}, [](int) { return true; }},
    {"overdue (day key, many)", "SELECT * FROM a_pagar WHERE data_vencimento < #05/03/2026#", {}, overdue, true},
    {"launched on a day (day key, few)", "SELECT * FROM a_pagar WHERE [data_lançamento] = ?",
     {QStringLiteral("10/10/2025")}, [](int i) { return i == 150; }, true},
    {"paid", "SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL", {}, paid},
    {"unpaid", "SELECT * FROM a_pagar WHERE data_pagamento IS NULL", {}, [](int i) { return !paid(i); }},
    {"text search (text index, few)", "SELECT * FROM a_pagar WHERE [Descrição] = ?", {QStringLiteral("alvo")}, target,
     true},
    {"text search (text index, many)", "SELECT * FROM a_pagar WHERE [Descrição] = ?", {QStringLiteral("outra")},
     [](int i) { return !target(i); }, true},
};

std::vector<qint64> expectedIds(const Kind &k)
{
    std::vector<qint64> out;
    for (int i = 1; i <= Small; ++i)
        if (k.keeps(i))
            out.push_back(i);
    return out;
}

// The IDs of every place, forcing each to be read.
std::vector<qint64> allIds(const DataControl &d)
{
    std::vector<qint64> out;
    for (int row = 0; row < d.rowCount(); ++row)
        out.push_back(d.idAt(row));
    return out;
}

void addKinds()
{
    QTest::addColumn<int>("kind");
    for (int i = 0; i < int(std::size(kinds)); ++i)
        QTest::newRow(kinds[i].name) << i;
}

struct SmallFixture {
    TempLedger ledger;
    Store store;
    std::unique_ptr<DataControl> data;
    SmallFixture()
    {
        fillSmall(ledger);
        if (const Status s = store.open(ledger.path()); !s)
            qFatal("%s", qPrintable(s.reason()));
        data = std::make_unique<DataControl>(store, brazilianDates());
    }
    void show(const Kind &k)
    {
        data->setRecordSource(QString::fromUtf8(k.statement), k.params);
        if (!data->Refresh())
            qFatal("refresh failed");
    }
};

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
    QTest::addColumn<QString>("dateExtra");

    for (const QString &extra : {QString(), QStringLiteral("COLLATE NOCASE"), QStringLiteral("COLLATE RTRIM")}) {
        const QByteArray file = extra.isEmpty() ? QByteArray() : ", dates " + extra.toLatin1();
        QTest::addRow("due today%s", file.constData())
            << "SELECT * FROM a_pagar WHERE data_vencimento = #05/03/2026#" << QVariantList() << "vencimento" << 2
            << extra;
        QTest::addRow("overdue%s", file.constData())
            << "SELECT * FROM a_pagar WHERE data_vencimento < #05/03/2026#" << QVariantList() << "vencimento" << 2
            << extra;
        QTest::addRow("search launch date%s", file.constData())
            << QString::fromUtf8("SELECT * FROM a_pagar WHERE [data_lançamento] = ?")
            << QVariantList{QDate(2026, 3, 1)} << "lancamento" << 1 << extra;
        QTest::addRow("search payment date%s", file.constData())
            << "SELECT * FROM a_pagar WHERE [data_pagamento] = ?" << QVariantList{QDate(2026, 3, 2)} << "pagamento"
            << 1 << extra;
    }
}

void TestLargeLedger::dateComparisonsUseTheDayIndex()
{
    QFETCH(QString, statement);
    QFETCH(QVariantList, params);
    QFETCH(QString, index);
    QFETCH(int, rows);
    QFETCH(QString, dateExtra);

    // The store keeps the indexes of the system's date rule; Data1 here has
    // pt_BR's, which is the same key unless the system writes dates with
    // another separator.
    if (sqlite::dialect().dayIndexName(DateRule(QLocale::system()), Column::DataVencimento)
        != sqlite::dialect().dayIndexName(brazilianDates(), Column::DataVencimento))
        QSKIP("the system's date form has another separator than pt_BR's");

    Fixture f(0, dateExtra);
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

    const QString plan = planOfTheRefresh(*f.data, f.store, statement, params);
    QCOMPARE(f.data->rowCount(), rows);
    QVERIFY2(usesIndex(plan, QStringLiteral("a_pagar_dia_%1_").arg(index)), qPrintable(plan));
}

void TestLargeLedger::textSearchesUseTheirIndex_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("nocase");   // the file declares its text columns COLLATE NOCASE
    QTest::addColumn<QString>("index");
    QTest::addColumn<int>("rows");

    QTest::newRow("document number") << "nro_documento" << "NF-7" << false << "documento" << 2;
    QTest::newRow("amount") << "valor_documento" << "1.234,56" << false << "valor" << 1;
    QTest::newRow("supplier") << "cod_fornecedor" << "F1001" << false << "fornecedor" << 1;
    QTest::newRow("document type") << "tipo_documento" << "Boleto" << false << "tipo" << 1;
    QTest::newRow("description") << QString::fromUtf8("Descrição") << "aluguel" << false << "descricao" << 2;
    QTest::newRow("description, declared NOCASE") << QString::fromUtf8("Descrição") << "aluguel" << true
                                                  << "descricao" << 2;
    QTest::newRow("document number, declared NOCASE") << "nro_documento" << "NF-7" << true << "documento" << 2;
}

// Each text criterion of the search goes by the plain index of its column,
// also in a file whose column compares without case: the index and the
// comparison are both byte for byte, and only the exact text is found.
void TestLargeLedger::textSearchesUseTheirIndex()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(bool, nocase);
    QFETCH(QString, index);
    QFETCH(int, rows);

    TempLedger ledger;
    if (nocase) {
        ledger.exec(QStringLiteral("DROP TABLE a_pagar"));
        ledger.exec(QString::fromUtf8(
            "CREATE TABLE a_pagar (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, nro_documento TEXT COLLATE NOCASE, "
            "data_vencimento TEXT, valor_documento TEXT COLLATE NOCASE, cod_fornecedor TEXT COLLATE NOCASE, "
            "tipo_documento TEXT COLLATE NOCASE, \"Descrição\" TEXT COLLATE NOCASE, \"data_lançamento\" TEXT, "
            "data_pagamento TEXT)"));
    }
    ledger.fill(300);
    for (const char *nro : {"NF-7", "nf-7", "NF-7", "NF-7 "})
        ledger.insert({nro, {}, {}, {}, {}, {}, {}, {}});
    ledger.insert({"a", {}, "1.234,56", "F1001", "Boleto", "aluguel", {}, {}});
    ledger.insert({"b", {}, "1.234,5", "f1001", "boleto", "ALUGUEL", {}, {}});
    ledger.insert({"c", {}, {}, {}, "Boleto ", "aluguel", {}, {}});
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl data(store, brazilianDates());

    const QString plan =
        planOfTheRefresh(data, store, QStringLiteral("SELECT * FROM a_pagar WHERE [%1] = ?").arg(column), {value});
    QCOMPARE(data.rowCount(), rows);
    for (int row = 0; row < rows; ++row)
        QCOMPARE(data.value(row, *columnByName(column)).toString(), value);
    QVERIFY2(usesIndex(plan, QStringLiteral("a_pagar_texto_%1").arg(index)), qPrintable(plan));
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

void TestLargeLedger::largeDamagedFileIsRefusedAtFirstWrite_data()
{
    QTest::addColumn<bool>("inBackground");
    QTest::newRow("pages checked by the write") << false;
    QTest::newRow("pages checked in the background, the write waits") << true;
}

void TestLargeLedger::largeDamagedFileIsRefusedAtFirstWrite()
{
    QFETCH(bool, inBackground);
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
    if (inBackground)
        store.startPageCheck();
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

// The first write of a session waits for the pages of a large file to be
// checked: the windows are told before that wait, as for a busy file, and
// the write goes on with that check's verdict rather than checking again.
void TestLargeLedger::firstWriteShowsItWaitsForThePageCheck()
{
    TempLedger ledger;
    fillLarge(ledger);
    {
        Store first;   // makes the indexes
        QVERIFY(first.open(ledger.path()).ok());
    }
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl data(store, brazilianDates());
    QVERIFY(data.Refresh().ok());
    // Another copy's commit holds the check back until the wait is shown.
    auto other = std::make_unique<FileLock>(ledger.path());
    store.startPageCheck();
    int told = 0;
    store.setWaitHook([&] {
        ++told;
        other.reset();
    });
    QStringList run;
    sqlite3_trace_v2(handleOf(store), SQLITE_TRACE_STMT, traced, &run);
    const Status s = data.updateRow(0, {{Column::Descricao, QStringLiteral("gravado")}});
    sqlite3_trace_v2(handleOf(store), 0, nullptr, nullptr);
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    QCOMPARE(told, 1);
    QVERIFY2(!run.join(u'\n').contains(QStringLiteral("quick_check")), qPrintable(run.join(u'\n')));
    QCOMPARE(ledger.row(1).at(6), QVariant(QStringLiteral("gravado")));
}

void TestLargeLedger::gridReachesTheLastRow()
{
    const PagesHere here;
    MainWindow m;
    m.file.fill(Rows);
    m.open();
    QTableView *grid = m.grid();
    QVERIFY(m.model()->canFetchMore({}));

    // Ctrl+End: the true last row, then the blank new row after it. IDs
    // with no hole are all known by their count, none left to read.
    grid->setFocus();
    MainWindow::key(Qt::Key_End, Qt::ControlModifier);
    QVERIFY(!m.model()->canFetchMore({}));
    QVERIFY(m.data1().isRead(Rows / 2));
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

void TestLargeLedger::keptNewRowWhileRowsArrive_data()
{
    QTest::addColumn<bool>("inBackground");
    QTest::newRow("the rest read in the background, Yes before it arrives") << true;
    QTest::newRow("no reader of the rest, as when it is refused for good") << false;
}

// A new row kept when the last session ended and put back at once, before
// the rest of a large ledger is read: it is in the grid, typed, current and
// pending after the rows, stays the last as the rest arrives, and is stored
// after the true last row when the user leaves it.
void TestLargeLedger::keptNewRowWhileRowsArrive()
{
    QFETCH(bool, inBackground);
    std::optional<PagesHere> here;
    if (!inBackground)
        here.emplace();
    MainWindow m;
    m.file.fill(Rows);
    recovery::Row kept;
    kept.values = {{Column::NroDocumento, QStringLiteral("NF guardada")},
                   {Column::Descricao, QStringLiteral("Conta guardada")}};
    QVERIFY(recovery::save(m.file.path(), kept).ok());
    // As the program starts: the window shown and the question asked, and
    // answered, before any event is handled.
    QVERIFY(m.store.open(m.file.path()).ok());
    m.window = std::make_unique<INDEX>(m.store, m.services);
    m.window->show();
    QVERIFY(m.model()->canFetchMore({}));
    m.messages.answer(ledger::Answer::Yes);
    m.window->offerRecovery();

    QVERIFY(m.model()->hasPendingEdits());
    QVERIFY(m.model()->isNewRow(m.model()->pendingRow()));
    QCOMPARE(m.currentRow(), m.model()->pendingRow());
    QCOMPARE(m.cell(m.currentRow(), Column::NroDocumento), QStringLiteral("NF guardada"));
    m.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m.window.get()));
    if (inBackground)
        QTRY_VERIFY(!m.model()->canFetchMore({}));
    QCOMPARE(m.model()->pendingRow(), m.model()->newRow());
    QCOMPARE(m.currentRow(), m.model()->pendingRow());
    QCOMPARE(m.cell(m.currentRow(), Column::Descricao), QStringLiteral("Conta guardada"));

    m.grid()->setFocus();
    MainWindow::key(Qt::Key_Up);
    QCOMPARE(m.messages.count(), 1);   // the question alone
    QVERIFY(!m.model()->hasPendingEdits());
    QCOMPARE(m.file.count(), Rows + 1);
    const QVariantList stored = m.file.rows().last();
    QCOMPARE(stored.at(ledger::index(Column::NroDocumento)), QVariant(QStringLiteral("NF guardada")));
    QCOMPARE(stored.at(ledger::index(Column::Descricao)), QVariant(QStringLiteral("Conta guardada")));
    QCOMPARE(m.cell(m.model()->newRow() - 1, Column::NroDocumento), QStringLiteral("NF guardada"));
    QCOMPARE(m.cell(m.model()->newRow() - 2, Column::NroDocumento), QString::number(Rows));
}

void TestLargeLedger::unreadPlacesTakeNoTyping_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("the place read by the click") << false;
    QTest::newRow("the file busy at the click: the place stays unread") << true;
}

// After Ctrl+End the places between the first rows and the last page are
// not read yet: they say so, and what is typed at one, however fast after
// the click, reaches no entry; no command acts on an entry the grid does not
// show as current. Once the row has been shown as it is, it takes typing.
void TestLargeLedger::unreadPlacesTakeNoTyping()
{
    QFETCH(bool, busy);
    const PagesHere here;
    MainWindow m;
    m.file.fill(Rows + 1);
    // A hole in the IDs near the end: Ctrl+End counts the rows between.
    m.file.exec(QStringLiteral("DELETE FROM a_pagar WHERE ID = %1").arg(Rows - 10));
    m.open();
    const QList<QVariantList> before = m.file.rows();
    m.grid()->setFocus();
    MainWindow::key(Qt::Key_End, Qt::ControlModifier);
    // Far from the last page, which is read back a few pages as it shows.
    const int place = DataControl::paging().firstRows + 100;
    QVERIFY(!m.data1().isRead(place));
    m.grid()->scrollTo(m.at(place, Column::NroDocumento));
    m.grid()->viewport()->repaint();   // what the user looks at
    QCOMPARE(m.cell(place, Column::NroDocumento), QStringLiteral("carregando…"));
    QCOMPARE(m.cell(place, Column::ID), QString());

    // Key by key to whatever has the focus, the grid or the editor the first
    // key opened, with nothing handled in between.
    const auto typeAtOnce = [](const QString &text) {
        for (const QChar ch : text)
            MainWindow::typeInto(QApplication::focusWidget(), QString(ch));
    };
    std::optional<FileLock> other;
    if (busy) {
        // An entry current before: no command may act on it once the grid
        // has moved away from it.
        m.click(Rows - 1, Column::Descricao);
        QCOMPARE(m.data1().currentRow(), Rows - 1);
        m.store.setBusyWait(50);
        other.emplace(m.file.path(), "BEGIN EXCLUSIVE");
    }
    m.click(place, Column::Descricao);
    if (busy) {
        QVERIFY(!m.data1().isRead(place));
        QCOMPARE(m.data1().currentRow(), -1);
        m.messages.answer(ledger::Answer::Yes);
        m.button(4)->click();
        QVERIFY2(m.messages.last().text.contains(QStringLiteral("Não há lançamento selecionado")),
                 qPrintable(m.messages.last().text));
        other.reset();
        m.grid()->setFocus();
    }
    typeAtOnce(QStringLiteral("XYZ"));
    MainWindow::key(Qt::Key_Return);
    QVERIFY(!m.model()->hasPendingEdits());
    MainWindow::key(Qt::Key_Down);
    QVERIFY(!m.model()->hasPendingEdits());
    QCOMPARE(m.file.rows(), before);

    m.click(place, Column::Descricao);
    QCOMPARE(m.data1().currentRow(), place);
    m.grid()->viewport()->repaint();
    QCOMPARE(m.cell(place, Column::NroDocumento), QString::number(place + 1));
    typeAtOnce(QStringLiteral("XYZ"));
    MainWindow::key(Qt::Key_Return);
    MainWindow::key(Qt::Key_Down);
    QCOMPARE(m.file.row(place + 1).at(ledger::index(Column::Descricao)), QVariant(QStringLiteral("XYZ")));
    QCOMPARE(m.file.count(), Rows);
}

void TestLargeLedger::firstRowsBeforeTheRest_data() { addKinds(); }

// After a Refresh only the first rows are read, the right ones; the rest
// follows in order. A comparison few rows meet, of a day key or a text
// column, is read whole from its index.
void TestLargeLedger::firstRowsBeforeTheRest()
{
    QFETCH(int, kind);
    const Kind &k = kinds[kind];
    const SmallPages pages(false);
    SmallFixture f;
    f.show(k);
    const std::vector<qint64> expected = expectedIds(k);
    const bool whole = int(expected.size()) <= DataControl::paging().probeRows && k.indexed;
    const int first = QByteArray(k.statement).contains("WHERE") ? DataControl::paging().firstMatches
                                                                : DataControl::paging().firstRows;
    const int shown = whole ? int(expected.size()) : std::min(first, int(expected.size()));
    QCOMPARE(f.data->knownRows(), shown);
    // A full first page cannot tell whether more rows follow.
    QCOMPARE(f.data->hasMoreRows(), !whole && int(expected.size()) >= first);
    for (int row = 0; row < shown; ++row)
        QCOMPARE(f.data->idAt(row), expected[size_t(row)]);
    QCOMPARE(f.data->knownRows(), shown);   // reading those read nothing more
    QCOMPARE(f.data->recordset().Eof(), expected.empty());
    QCOMPARE(allIds(*f.data), expected);
}

void TestLargeLedger::everyRowOnceInOrder_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("way");
    for (const char *way : {"pages as the grid scrolls", "Ctrl+End, then back up", "in the background",
                            "Ctrl+End while the background reads"})
        for (const int i : {0, 2, 5, 7})
            QTest::addRow("%s, %s", way, kinds[i].name) << i << QString::fromLatin1(way);
}

void TestLargeLedger::everyRowOnceInOrder()
{
    QFETCH(int, kind);
    QFETCH(QString, way);
    const Kind &k = kinds[kind];
    const SmallPages pages(way.contains(QLatin1String("background")));
    SmallFixture f;
    f.show(k);
    const std::vector<qint64> expected = expectedIds(k);
    const auto placed = [&] {
        std::vector<qint64> ids;
        for (int row = 0; row < f.data->knownRows(); ++row)
            ids.push_back(f.data->isRead(row) ? f.data->idAt(row) : -1);
        return ids;
    };

    if (way.startsWith(QLatin1String("pages"))) {
        int pagesRead = 0;
        while (f.data->hasMoreRows() && pagesRead++ < Small) {
            const int before = f.data->knownRows();
            QVERIFY(f.data->fetchMore().ok());
            QVERIFY(f.data->knownRows() <= before + DataControl::paging().pageRows);
        }
    } else if (way.startsWith(QLatin1String("Ctrl+End"))) {
        QVERIFY(f.data->reachEnd().ok());
        QVERIFY(!f.data->hasMoreRows());
        QCOMPARE(f.data->knownRows(), int(expected.size()));
        const int last = f.data->knownRows() - 1;
        QVERIFY(f.data->isRead(last));
        QCOMPARE(f.data->value(last, Column::NroDocumento).toString(), QString::number(expected.back()));
        if (!way.contains(QLatin1String("background"))) {
            // Painted from the end back up: read from there, page by page.
            const int near = std::min(last, 3 * DataControl::paging().pageRows);
            for (int row = last; row > last - near; --row)
                QCOMPARE(f.data->value(row, Column::ID).toString(), QString::number(expected[size_t(row)]));
        }
    }
    if (way.contains(QLatin1String("background")))
        QTRY_VERIFY(!f.data->hasMoreRows() && placed() == expected);
    QCOMPARE(allIds(*f.data), expected);
    QCOMPARE(f.data->knownRows(), int(expected.size()));
}

void TestLargeLedger::changesWhilePagesArrive_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("inBackground");
    for (const char *change : {"new entry", "edit", "delete", "refused write", "Refresh"})
        for (const bool background : {false, true})
            QTest::addRow("%s, %s", change, background ? "in the background" : "pages") << QString::fromLatin1(change)
                                                                                       << background;
}

// A change made before the rest of the rows has been read: the rest comes
// in around it, every row once, in order.
void TestLargeLedger::changesWhilePagesArrive()
{
    QFETCH(QString, change);
    QFETCH(bool, inBackground);
    const SmallPages pages(inBackground);
    SmallFixture f;
    f.show(kinds[0]);
    QVERIFY(f.data->hasMoreRows());
    std::vector<qint64> expected = expectedIds(kinds[0]);
    const auto nro = [&](int row) { return f.data->value(row, Column::NroDocumento).toString(); };

    if (change == QLatin1String("new entry")) {
        QVERIFY(f.data->appendRow({{Column::NroDocumento, QStringLiteral("novo")}}).ok());
        expected.push_back(Small + 1);
        QCOMPARE(f.data->knownRows(), Small + 1);   // after the true last row
    } else if (change == QLatin1String("edit")) {
        QVERIFY(f.data->updateRow(2, {{Column::NroDocumento, QStringLiteral("mudou")}}).ok());
    } else if (change == QLatin1String("delete")) {
        f.data->setCurrentRow(3);
        QVERIFY(f.data->recordset().Delete().ok());
        expected.erase(expected.begin() + 3);
        QCOMPARE(f.data->currentRow(), 3);
    } else if (change == QLatin1String("refused write")) {
        (void)f.store.connection().exec(QStringLiteral("PRAGMA busy_timeout = 50"));
        FileLock other(f.ledger.path(), "BEGIN IMMEDIATE");
        QVERIFY(!f.data->updateRow(2, {{Column::NroDocumento, QStringLiteral("mudou")}}).ok());
    } else {
        f.data->setRecordSource(QString::fromUtf8(kinds[2].statement));
        QVERIFY(f.data->Refresh().ok());
        expected = expectedIds(kinds[2]);
    }
    if (inBackground)
        QTRY_VERIFY(!f.data->hasMoreRows());
    QCOMPARE(allIds(*f.data), expected);
    if (change == QLatin1String("edit"))
        QCOMPARE(nro(2), QStringLiteral("mudou"));
    if (change == QLatin1String("new entry"))
        QCOMPARE(nro(Small), QStringLiteral("novo"));
    if (change == QLatin1String("refused write"))
        QCOMPARE(nro(2), QStringLiteral("3"));
}

void TestLargeLedger::twoCopiesWhileOnePages_data()
{
    QTest::addColumn<bool>("atEnd");
    QTest::newRow("pages from the start") << false;
    QTest::newRow("after Ctrl+End, rows between not read yet") << true;
}

// Another copy adds a row and deletes two not read yet: the rows are those
// of the Refresh, less those gone; the new one waits for the next Refresh.
void TestLargeLedger::twoCopiesWhileOnePages()
{
    QFETCH(bool, atEnd);
    const SmallPages pages(false);
    SmallFixture f;
    std::vector<qint64> expected = expectedIds(kinds[0]);
    if (atEnd) {
        // A hole in the IDs, so that Ctrl+End counts the rows between
        // rather than knowing them all at once.
        f.ledger.exec(QStringLiteral("DELETE FROM a_pagar WHERE ID = 150"));
        expected.erase(std::find(expected.begin(), expected.end(), 150));
    }
    f.show(kinds[0]);
    if (atEnd)
        QVERIFY(f.data->reachEnd().ok());

    Store otherStore;
    QVERIFY(otherStore.open(f.ledger.path()).ok());
    DataControl other(otherStore, brazilianDates());
    QVERIFY(other.Refresh().ok());
    QVERIFY(other.appendRow({{Column::NroDocumento, QStringLiteral("da outra")}}).ok());
    for (int gone = 0; gone < 2; ++gone) {   // IDs 100 and 101
        other.setCurrentRow(99);
        QVERIFY(other.recordset().Delete().ok());
    }

    expected.erase(expected.begin() + 99, expected.begin() + 101);
    QCOMPARE(allIds(*f.data), expected);
    const int last = int(expected.size()) - 1;
    QCOMPARE(f.data->value(last, Column::NroDocumento).toString(), QString::number(Small));
    QVERIFY(f.data->Refresh().ok());
    QCOMPARE(f.data->rowCount(), last + 2);
    QCOMPARE(f.data->value(last + 1, Column::NroDocumento).toString(), QStringLiteral("da outra"));
}

void TestLargeLedger::refusedRefreshKeepsTheRows_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"filter", "X", "search", "X while pages arrive"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// Another program holds the file past the wait: the refusal is told, the
// grid keeps the rows it showed, and the next Refresh replaces them.
void TestLargeLedger::refusedRefreshKeepsTheRows()
{
    QFETCH(QString, kind);
    const SmallPages pages(false);
    MainWindow m;
    if (kind.contains(QLatin1String("pages")))
        fillSmall(m.file);
    else
        for (int i = 1; i <= 3; ++i)
            m.file.insert(entry(QString::number(i), QStringLiteral("05/03/2026")));
    m.open();
    (void)m.store.connection().exec(QStringLiteral("PRAGMA busy_timeout = 50"));
    m.grid()->setCurrentIndex(m.at(1, Column::NroDocumento));
    const int rows = m.model()->rowCount();
    QStringList shown;
    for (int row = 0; row < rows; ++row)
        shown.append(m.cell(row, Column::NroDocumento));

    {
        FileLock other(m.file.path(), "BEGIN EXCLUSIVE");
        if (kind == QLatin1String("filter")) {
            m.combo()->setFocus();
            QTest::keyClick(m.combo(), Qt::Key_Down);
        } else if (kind == QLatin1String("search")) {
            m.data1().setRecordSource(QStringLiteral("SELECT * FROM a_pagar WHERE [Descrição] = ?"), {QStringLiteral("Conta")});
            const Status s = m.data1().Refresh();
            QVERIFY(!s.ok());
            m.messages.ask(nullptr, s.reason(), ledger::Icon::Critical, ledger::Buttons::Ok);
        } else {
            m.button(6)->click();
        }
        QCoreApplication::processEvents();
    }
    QCOMPARE(m.messages.count(), 1);
    QVERIFY2(m.messages.last().text.contains(QStringLiteral("em uso")), qPrintable(m.messages.last().text));
    QCOMPARE(m.model()->rowCount(), rows);
    for (int row = 0; row < rows; ++row)
        QCOMPARE(m.cell(row, Column::NroDocumento), shown[row]);
    QCOMPARE(m.currentRow(), 1);
    QCOMPARE(m.data1().currentRow(), 1);

    m.file.exec(QStringLiteral("DELETE FROM a_pagar WHERE ID = 1"));
    m.button(6)->click();
    QCOMPARE(m.messages.count(), 1);
    QCOMPARE(m.cell(0, Column::NroDocumento), QStringLiteral("2"));
}

void TestLargeLedger::startUpWorkKilled_data()
{
    QTest::addColumn<QString>("stop");
    QTest::newRow("early in the indexes") << QStringLiteral("100");
    QTest::newRow("half-way") << QStringLiteral("500");
    QTest::newRow("in the last index") << QStringLiteral("750");
    QTest::newRow("after the work") << QStringLiteral("done");
}

// The program killed while it makes a large file's day indexes: the file
// is as it was, or has them all, never damaged; the next start goes on.
void TestLargeLedger::startUpWorkKilled()
{
    QFETCH(QString, stop);
    TempLedger ledger;
    fillLarge(ledger);
    ledger.exec(QStringLiteral("UPDATE a_pagar SET \"data_lançamento\" = '01/03/2026', data_pagamento = '02/03/2026'"));
    const QList<QVariantList> before = ledger.rows();

    QProcess child;
    child.start(QStringLiteral(QUITAREL_HELPERS_DIR "/slow_open"), {ledger.path(), stop});
    QVERIFY(child.waitForStarted());
    QByteArray said;
    while (!said.contains('\n') && child.waitForReadyRead(60000))
        said += child.readAllStandardOutput();
    QCOMPARE(said.trimmed(), stop == QLatin1String("done") ? QByteArray("opened") : QByteArray("stopped"));
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished());

    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(ledger.path().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto one = [db](const char *sql) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        const QString v = sqlite3_step(st) == SQLITE_ROW ? QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) : QString();
        sqlite3_finalize(st);
        return v;
    };
    QCOMPARE(one("PRAGMA integrity_check"), QStringLiteral("ok"));
    const QString indexes = one("SELECT count(*) FROM sqlite_master WHERE name LIKE 'a_pagar_dia_%'");
    sqlite3_close(db);
    QCOMPARE(indexes, stop == QLatin1String("done") ? QStringLiteral("3") : QStringLiteral("0"));
    QCOMPARE(ledger.rows(), before);

    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    store.close();
    QCOMPARE(ledger.rows(), before);
}

void TestLargeLedger::startUpWorkShowsAWindow_data()
{
    QTest::addColumn<bool>("large");
    QTest::addColumn<bool>("journal");   // an interrupted change left beside it
    QTest::newRow("small ledger: no window, the work is short") << false << false;
    QTest::newRow("large ledger: a progress window at once") << true << false;
    QTest::newRow("large ledger with a journal: its recovery in the window at once") << true << true;
}

// The day indexes of a large file, made at its first open, and the undoing
// of a change that was interrupted, show a window with a bar from the start
// of the work to its end.
void TestLargeLedger::startUpWorkShowsAWindow()
{
    QFETCH(bool, large);
    QFETCH(bool, journal);
    TempLedger ledger;
    if (large)
        fillLarge(ledger);
    else
        ledger.fill(1000);
    if (journal) {
        const QByteArray before = ledger.bytes();
        ledger.exec(QStringLiteral("UPDATE a_pagar SET data_vencimento = '06/03/2026' WHERE \"ID\" % 100 = 0"));
        QVERIFY(writeFile(ledger.path() + QStringLiteral("-journal"), hotJournal(before, ledger.bytes())));
    }
    QStringList seen;
    int reports = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        ++reports;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *p = qobject_cast<QProgressDialog *>(w); p && p->isVisible())
                seen.append(p->objectName() + u':' + p->labelText());
    });
    look.start(0);
    ScriptedMessages messages;
    Store store;
    QVERIFY(app::openLedger(store, messages, ledger.folder()));
    look.stop();
    QCOMPARE(messages.count(), journal ? 1 : 0);
    if (!large) {
        QVERIFY(seen.isEmpty());
        return;
    }
    QVERIFY(!seen.isEmpty());
    if (journal) {
        QVERIFY2(messages.last().text.contains(QStringLiteral("foi desfeita")), qPrintable(messages.last().text));
        QVERIFY2(seen.first().startsWith(QStringLiteral("indexProgress:Uma alteração no arquivo DADOS.mdb foi interrompida")),
                 qPrintable(seen.first()));
        QVERIFY2(seen.filter(QStringLiteral("Conferindo o arquivo DADOS.mdb")).size() > 0, qPrintable(seen.join(u'\n')));
    } else {
        QVERIFY2(seen.first().startsWith(QStringLiteral("indexProgress:Preparando o arquivo DADOS.mdb")), qPrintable(seen.first()));
    }
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<QProgressDialog *>(w) || !w->isVisible());
    const std::unique_ptr<db::Query> q =
        store.connection().prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name LIKE 'a_pagar_dia_%'"));
    QVERIFY(q->next());
    QCOMPARE(q->integer(0), 3);
}

void TestLargeLedger::sessionEndsDuringStartUpWork_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// The session ends while the progress window of a large file's first open
// is up: the program stops the work, undoes it itself and ends; the next
// start finds nothing to recover, says nothing of it, copies nothing aside,
// and does the work.
void TestLargeLedger::sessionEndsDuringStartUpWork()
{
    QFETCH(int, signal);
    TempLedger ledger;
    fillLarge(ledger);
    const QList<QVariantList> before = ledger.rows();
    {
        DeskProcess desk(ledger.path(), {});
        QCOMPARE(desk.waitFor(QStringLiteral("progress"), 60000), QStringLiteral("progress"));
        desk.signal(signal);
        QVERIFY(desk.finish(60000));
        QVERIFY(desk.endedNormally());
        QCOMPARE(desk.exitCode(), 0);
        QVERIFY(desk.boxes().isEmpty());
    }
    QCOMPARE(folderEntries(ledger.folder()), QStringList{QStringLiteral("DADOS.mdb")});
    QCOMPARE(integrityOf(ledger.path()), QStringLiteral("ok"));
    QCOMPARE(ledger.rows(), before);
    const auto dayIndexes = [](db::Connection &c) {
        const std::unique_ptr<db::Query> q =
            c.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name LIKE 'a_pagar_dia_%'"));
        return q->next() ? int(q->integer(0)) : -1;
    };
    {
        // Stopped before its end: none of the work is in the file.
        Status opened = Status::success();
        const auto look = sqlite::Connection::open(QFile::encodeName(ledger.path()), sqlite::Connection::Access::ReadOnly,
                                                   ledger.path(), opened);
        QVERIFY2(look, qPrintable(opened.reason()));
        QCOMPARE(dayIndexes(*look), 0);
    }

    ScriptedMessages messages;
    Store store;
    QVERIFY(app::openLedger(store, messages, ledger.folder()));
    QCOMPARE(messages.count(), 0);
    QVERIFY(store.openNotice().isEmpty());
    QCOMPARE(dayIndexes(store.connection()), 3);
    store.close();
    QCOMPARE(folderEntries(ledger.folder()), QStringList{QStringLiteral("DADOS.mdb")});
}

QTEST_MAIN(TestLargeLedger)
#include "tst_large_ledger.moc"
