// What a user sees of the ledger, on both engines: the same cases on a
// DADOS.mdb that is the ledger (SQLite) and on one that links to a server
// (the test cluster), so that a difference shows as a failing row.

#include "engine_ledger.h"
#include "engine_rows.h"
#include "pg_cluster.h"

#include "ledger/pg/link.h"
#include "ledger/db/transaction.h"
#include "ledger/record_source.h"
#include "ledger/store.h"
#include "support/dates.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdlib>
#include <thread>

using namespace ledger;

// Runs writes, searches, settling and start-up faults through Store and DataControl, mostly once
// per engine, so that both must give the same rows and the same kinds of refusal. A _data slot
// fills a table; the slot of the same name takes one row of it, makes a fresh ledger and compares
// the status, what the control shows and what EngineLedger reads back. initTestCase has to load
// the cluster first, since the ledgers are made from it. The cases share the process's PGPASSFILE,
// so one that points it elsewhere has to set it back before the next one connects.
class TestPgEngines : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void textRoundTrip_data();
    void textRoundTrip();
    void addEditDelete_data();
    void addEditDelete();
    void ledgerReplacedInTheFolder_data();
    void ledgerReplacedInTheFolder();
    void statements_data();
    void statements();
    void settleTwiceFromTwoDesks_data();
    void settleTwiceFromTwoDesks();
    void busyRowIsRefusedAfterTheWait_data();
    void busyRowIsRefusedAfterTheWait();
    void startupFaults_data();
    void startupFaults();
    void passwordAskedOnce();
    void longStatementStops_data();
    void longStatementStops();
    void serverTableChecked_data();
    void serverTableChecked();
    void lostConnectionIsRefusedThenRemade();
    void cleanupTestCase();

private:
    // Shared by the cases, which make their ledgers on it; it is never restarted or stopped here,
    // because that would cut off the others.
    pgtest::Cluster m_cluster;
    // One of this test's own, to restart and stop.
    pgtest::Cluster m_own;
};

namespace {

// The ledger, the store on it and Data1 refreshed on the whole table.
struct Fixture {
    // The order of these three matters: members are destroyed in reverse, so the control goes
    // before the store it was built on, and the store before the ledger it has open.
    std::unique_ptr<EngineLedger> ledger;
    Store store;
    std::unique_ptr<DataControl> data;

    // Faults end the program with qFatal instead of QVERIFY, which only returns from the function
    // it stands in: a constructor left that way would hand the test a half-built fixture.
    Fixture(Engine engine, const pgtest::Cluster &cluster, const QList<QVariantList> &rows = {})
        : ledger(EngineLedger::make(engine, &cluster))
    {
        if (!ledger->made())
            qFatal("ledger not made: %s", qPrintable(ledger->why()));
        // Rows go in before the store opens, in list order, and the cases count on the IDs that
        // follow from it: the first row is 1, the second 2.
        for (const QVariantList &r : rows)
            ledger->insert(r);
        const Status s = store.open(ledger->path());
        if (!s)
            qFatal("%s", qPrintable(s.reason()));
        // Built only once the store is open, and refreshed at once, so a case starts with its rows
        // already shown.
        data = std::make_unique<DataControl>(store, brazilianDates());
        if (!data->Refresh())
            qFatal("refresh failed");
    }
    Recordset &rs() { return data->recordset(); }
    // Asks the ledger and not the control, so a change that reached only the shown rows is caught.
    // A row that is gone gives an empty list and so a null value, the same as a column without
    // one; use row(id).isEmpty() to tell them apart.
    QVariant stored(qint64 id, Column c) const { return ledger->row(id).value(index(c)); }
};

// The values go by position: document first, due date second, description sixth, payment date
// last. Left out, the payment date is a null value and the bill is unpaid.
QVariantList entry(const QString &doc, const QString &due, const QString &description, const QVariant &paid = {})
{
    return {doc, due, QStringLiteral("10,00"), QStringLiteral("F"), QStringLiteral("Boleto"), description,
            QStringLiteral("01/03/2026"), paid};
}

// The IDs are sorted, so a comparison does not depend on the order an engine returns rows in. A
// failed fetch gives -1, which no case expects; an empty list would pass for a search that rightly
// finds nothing.
QList<qint64> idsOf(DataControl &data)
{
    QList<qint64> out;
    if (!data.fetchAll())
        return {-1};
    for (int r = 0; r < data.rowCount(); ++r)
        out.append(data.idAt(r));
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

void TestPgEngines::initTestCase()
{
    // Loaded before the password file is set, because that file's path is one of the cluster's
    // facts.
    m_cluster = pgtest::Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
    // libpq's own place for the desks' passwords, as a user would have it.
    ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1);
}

// Each row gives a column, the value written and the value expected back. The two differ in only
// two cases: an empty payment date becomes no value, and a QDate becomes its text. The row
// functions fill the columns after "engine", which is left to addEngines.
void TestPgEngines::textRoundTrip_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored");   // null: no value
    // For texts that must come back unchanged: the same text is both the value written and the one
    // expected.
    const auto same = [](const char *name, const char *column, const QString &text) {
        addEngines(name, [&](QTestData &row) { row << QString::fromUtf8(column) << QVariant(text) << QVariant(text); });
    };
    same("accents", "Descrição", QString::fromUtf8("Promissória de João, ÁÉÍÓÚ ãõ ç"));
    same("blanks around", "nro_documento", QStringLiteral("  12 34  "));
    same("apostrophes and quotes", "Descrição", QString::fromUtf8("Conta d'água \"luz\" '' ?"));
    // Pasted into a statement, this text would close the quotes and drop the table; passed as a
    // value it is only text.
    same("statement-like text", "cod_fornecedor", QStringLiteral("'); DROP TABLE a_pagar; --"));
    same("line breaks and tabs", "Descrição", QStringLiteral("linha 1\nlinha 2\t\r\n"));
    // The emoji takes two UTF-16 units in a QString and four bytes in UTF-8, so a conversion that
    // goes unit by unit would break it.
    same("beyond the basic plane", "tipo_documento", QString::fromUtf8("💰 pago"));
    // Four characters times 25,000 make the 100,000; in UTF-8 the ç and the ã take two bytes each,
    // so it is 150,000 bytes.
    same("100,000 characters", "Descrição", QString::fromUtf8("ção ").repeated(25000));
    same("number-like text keeps its zeros", "valor_documento", QStringLiteral("007,50"));
    // February has no 31st, yet the text is kept as typed: storing neither corrects nor refuses
    // it.
    same("impossible date", "data_lançamento", QStringLiteral("31/02/2026"));
    addEngines("empty text in a text column", [](QTestData &row) {
        row << QStringLiteral("nro_documento") << QVariant(QString("")) << QVariant(QString(""));
    });
    // An empty payment date has to become null, not an empty text: the paid and unpaid filters
    // test for NULL, so an empty text would count the bill as paid.
    addEngines("empty text as payment date", [](QTestData &row) {
        row << QStringLiteral("data_pagamento") << QVariant(QString("")) << QVariant();
    });
    // The day comes first and is padded to two digits: 5 March 2026 is stored as 05/03/2026.
    addEngines("date value", [](QTestData &row) {
        row << QStringLiteral("data_pagamento") << QVariant(QDate(2026, 3, 5)) << QVariant("05/03/2026");
    });
    addEngines("no value", [](QTestData &row) { row << QString::fromUtf8("Descrição") << QVariant() << QVariant(); });
}

// Stored exactly as given, and read back so, by AddNew and by Edit.
void TestPgEngines::textRoundTrip()
{
    QFETCH(Engine, engine);
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    Fixture f(engine, m_cluster, {entry("1", "05/03/2026", "antes")});
    // Dereferenced at once, so each column name in the data table has to be one columnByName
    // knows.
    const Column c = *columnByName(column);

    // Only the column under test is set on the new row. It lands after the fixture's one row, so
    // it is at index 1, with an ID above 1.
    QVERIFY(f.rs().AddNew());
    QVERIFY(f.rs().Fields(column).setValue(value));
    const Status added = f.rs().Update();
    QVERIFY2(added, qPrintable(added.reason()));
    QCOMPARE(f.data->rowCount(), 2);
    const qint64 id = f.data->idAt(1);
    QVERIFY(id > 1);
    // Null is compared apart from the text, because toString gives an empty string both for no
    // value and for an empty text.
    QCOMPARE(f.stored(id, c).isNull(), stored.isNull());
    QCOMPARE(f.stored(id, c).toString(), stored.toString());
    // The control has to show the stored form, not the typed one: a QDate set above reads here as
    // 05/03/2026.
    QCOMPARE(f.data->value(1, c).toString(), stored.toString());

    // The same value now goes over an existing one. Edit works on the current row, so the
    // fixture's own row, ID 1 at index 0, is chosen first.
    f.data->setCurrentRow(0);
    QVERIFY(f.rs().Edit());
    QVERIFY(f.rs().Fields(column).setValue(value));
    QVERIFY(f.rs().Update());
    QCOMPARE(f.stored(1, c).isNull(), stored.isNull());
    QCOMPARE(f.stored(1, c).toString(), stored.toString());
}

void TestPgEngines::addEditDelete_data()
{
    QTest::addColumn<Engine>("engine");
    addEngines("grid", [](QTestData &) {});
}

// The grid's ways: a new row at the end with the ledger's next ID, a changed
// row in place, a row deleted by ID; and a row another desk deleted meanwhile.
void TestPgEngines::addEditDelete()
{
    QFETCH(Engine, engine);
    Fixture f(engine, m_cluster, {entry("1", "05/03/2026", "um"), entry("2", "06/03/2026", "dois")});
    // Only two columns are typed; the payment date is not, and has to end as no value instead of
    // an empty text.
    QHash<Column, QVariant> typed{{Column::NroDocumento, QStringLiteral("3")}, {Column::Descricao, QStringLiteral("três")}};
    QVERIFY(f.data->appendRow(typed));
    QCOMPARE(f.data->rowCount(), 3);
    QCOMPARE(f.data->idAt(2), 3);
    QCOMPARE(f.stored(3, Column::Descricao).toString(), QStringLiteral("três"));
    QVERIFY(f.stored(3, Column::DataPagamento).isNull());

    // Only the changed column is passed. The document number is read back as well, to show that an
    // update leaves the columns not given as they were.
    QVERIFY(f.data->updateRow(0, {{Column::Descricao, QStringLiteral("um, mudado")}}));
    QCOMPARE(f.stored(1, Column::Descricao).toString(), QStringLiteral("um, mudado"));
    QCOMPARE(f.stored(1, Column::NroDocumento).toString(), QStringLiteral("1"));

    // Index 1 holds ID 2. Once it is deleted, IDs 1 and 3 remain and index 1 holds ID 3, the row
    // the next part works on.
    f.data->setCurrentRow(1);
    QVERIFY(f.rs().Delete());
    QCOMPARE(f.ledger->count(), 2);
    QVERIFY(f.ledger->row(2).isEmpty());
    QCOMPARE(f.data->rowCount(), 2);

    // Gone behind its back: refused, nothing written, the row still shown.
    Store other;
    // A second store on the same path stands for the other desk. It deletes ID 3 while the first
    // control still shows that row at index 1.
    QVERIFY(other.open(f.ledger->path()));
    DataControl otherData(other, brazilianDates());
    QVERIFY(otherData.Refresh());
    otherData.setCurrentRow(1);
    QVERIFY(otherData.recordset().Delete());
    // The update finds no row with that ID and must not bring it back: the count stays at 1, with
    // only ID 1 left.
    const Status s = f.data->updateRow(1, {{Column::Descricao, QStringLiteral("tarde")}});
    QVERIFY(s.is(Refusal::Kind::RowGone));
    QCOMPARE(f.ledger->count(), 1);
    const QString gone = engine == Engine::File
                             ? QStringLiteral("O lançamento não existe mais no arquivo (pode ter sido excluído por "
                                              "outra cópia do programa). Nada foi gravado.")
                             : QStringLiteral("O lançamento não existe mais no %1 (pode ter sido excluído em outra "
                                              "mesa). Nada foi gravado.")
                                   .arg(f.ledger->named());
    QCOMPARE(s.reason(), gone);
}

void TestPgEngines::statements_data()
{
    QTest::addColumn<Engine>("engine");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QList<qint64>>("ids");
    // The values fill the ? marks in order. The expected IDs are listed in ascending order,
    // because idsOf sorts what it finds.
    const auto add = [](const char *name, const char *statement, const QVariantList &values, const QList<qint64> &ids) {
        addEngines(name, [&](QTestData &row) { row << QString::fromUtf8(statement) << values << ids; });
    };
    add("every entry", "SELECT * FROM a_pagar", {}, {1, 2, 3, 4, 5});
    // The date between the # signs is read day first, as 5 March. Entry 1 has it as 05/03/2026 and
    // entry 2 as 5/3/2026, and both have to match.
    add("due today", "SELECT * FROM a_pagar WHERE data_vencimento = #05/03/2026#", {}, {1, 2});
    // Entry 4 is due on 31/02/2026, which is no day. Rolled over it would be 3 March and count as
    // overdue, so its absence here shows that impossible dates are left out, not corrected.
    add("overdue", "SELECT * FROM a_pagar WHERE data_vencimento < #05/03/2026#", {}, {3});
    add("paid", "SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL", {}, {2, 5});
    add("unpaid", "SELECT * FROM a_pagar WHERE data_pagamento IS NULL", {}, {1, 3, 4});
    // The five descriptions differ only in accent, case or a trailing blank: "Água", "água",
    // "Agua", "Água " and "ÁGUA". Only the first may match, so a looser comparison on either
    // engine fails here.
    add("search a text exactly", "SELECT * FROM a_pagar WHERE [Descrição] = ?", {QString::fromUtf8("Água")}, {1});
    add("search another case", "SELECT * FROM a_pagar WHERE [Descrição] = ?", {QString::fromUtf8("água")}, {2});
    add("search a number-like text", "SELECT * FROM a_pagar WHERE [nro_documento] = ?", {QStringLiteral("3")}, {3});
    add("search a date", "SELECT * FROM a_pagar WHERE [data_vencimento] = ?", {QDate(2026, 3, 5)}, {1, 2});
    add("search finds nothing", "SELECT * FROM a_pagar WHERE [Descrição] = ?", {QStringLiteral("nada")}, {});
}

// Filters and searches find the same rows: dates by the day they are, in
// either way of writing them, an impossible one never; texts byte for byte.
void TestPgEngines::statements()
{
    QFETCH(Engine, engine);
    QFETCH(QString, statement);
    QFETCH(QVariantList, values);
    QFETCH(QList<qint64>, ids);
    Fixture f(engine, m_cluster,
              {entry("1", "05/03/2026", QString::fromUtf8("Água")),
               entry("2", "5/3/2026", QString::fromUtf8("água"), QStringLiteral("06/03/2026")),
               entry("3", "04/03/2026", QStringLiteral("Agua")), entry("4", "31/02/2026", QString::fromUtf8("Água ")),
               entry("5", "10/03/2026", QString::fromUtf8("ÁGUA"), QStringLiteral("07/03/2026"))});
    // The fixture has already shown the whole table, so a new source that did not take effect
    // would leave all five rows and fail the rows that expect fewer.
    f.data->setRecordSource(statement, values);
    const Status s = f.data->Refresh();
    QVERIFY2(s, qPrintable(s.reason()));
    QCOMPARE(idsOf(*f.data), ids);
}

void TestPgEngines::settleTwiceFromTwoDesks_data()
{
    QTest::addColumn<Engine>("engine");
    addEngines("settle", [](QTestData &) {});
}

// Two desks settle the same bill: stored once, the second told the stored date.
void TestPgEngines::settleTwiceFromTwoDesks()
{
    QFETCH(Engine, engine);
    Fixture f(engine, m_cluster, {entry("1", "05/03/2026", "conta")});
    // The second control is refreshed before the first one settles, so it still shows the bill as
    // unpaid and really tries to settle it.
    Store other;
    QVERIFY(other.open(f.ledger->path()));
    DataControl otherData(other, brazilianDates());
    QVERIFY(otherData.Refresh());

    f.data->setCurrentRow(0);
    otherData.setCurrentRow(0);
    QString paidOn;
    QVERIFY(f.data->settleCurrent(QDate(2026, 3, 6), paidOn));
    // The kind is RowGone although the bill is still in the ledger; what tells the user more is
    // paidOn, which comes back with the stored 06/03/2026 and not the 07/03/2026 offered here.
    const Status second = otherData.settleCurrent(QDate(2026, 3, 7), paidOn);
    QVERIFY(second.is(Refusal::Kind::RowGone));
    QCOMPARE(paidOn, QStringLiteral("06/03/2026"));
    QCOMPARE(f.stored(1, Column::DataPagamento).toString(), QStringLiteral("06/03/2026"));
    // The refused desk's own row is brought up to date as well, without a Refresh, so it no longer
    // shows the bill as open.
    QCOMPARE(otherData.value(0, Column::DataPagamento).toString(), QStringLiteral("06/03/2026"));
}

void TestPgEngines::busyRowIsRefusedAfterTheWait_data()
{
    QTest::addColumn<Engine>("engine");
    addEngines("busy", [](QTestData &) {});
}

// Another desk in the middle of a write of the row: the write waits (the
// wait cursor is called for), then is refused as busy; nothing is written
// and the same change goes through once the other desk is done.
void TestPgEngines::busyRowIsRefusedAfterTheWait()
{
    QFETCH(Engine, engine);
    Fixture f(engine, m_cluster, {entry("1", "05/03/2026", "conta")});
    // Counts calls of the hook. One wait has to call it once, however often the write is tried
    // meanwhile.
    int waits = 0;
    f.store.setBusyWait(300);
    f.store.setWaitHook([&waits] { ++waits; });
    // Held from here until release(), so the update below meets a row that another session is
    // writing.
    f.ledger->holdRow(1);
    const QHash<Column, QVariant> typed{{Column::Descricao, QStringLiteral("digitado")}};
    const Status s = f.data->updateRow(0, typed);
    QVERIFY(s.is(Refusal::Kind::Busy));
    QCOMPARE(waits, 1);
    QCOMPARE(f.store.waitsRunOut(), 1);
    const QString busy = engine == Engine::File
                             ? QStringLiteral("O arquivo DADOS.mdb está em uso por outro programa (ou por outra cópia "
                                              "deste). Aguarde alguns instantes e tente novamente.")
                             : QStringLiteral("O lançamento está sendo gravado por outra mesa no %1, e a espera "
                                              "acabou.")
                                   .arg(f.ledger->named());
    // Only the start is compared, so the reason may go on after it.
    QVERIFY2(s.reason().startsWith(busy), qPrintable(s.reason()));
    // After a refusal the ledger and the shown row both keep the old text; a control that showed
    // the typed text would claim a write that never happened.
    QCOMPARE(f.stored(1, Column::Descricao).toString(), QStringLiteral("conta"));
    QCOMPARE(f.data->value(0, Column::Descricao).toString(), QStringLiteral("conta"));

    // The same typed values are sent again, with nothing refreshed or reopened in between: a busy
    // refusal leaves the control ready for another try.
    f.ledger->release();
    QVERIFY(f.data->updateRow(0, typed));
    QCOMPARE(f.stored(1, Column::Descricao).toString(), QStringLiteral("digitado"));
}

void TestPgEngines::startupFaults_data()
{
    QTest::addColumn<QByteArray>("role");
    QTest::addColumn<QByteArray>("change");   // key=value over the desk's link
    QTest::addColumn<QByteArray>("passwords"); // a pgpass line in place of the real file
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");   // %1: the server, %2: the role
    using K = Refusal::Kind;
    const QString who = QStringLiteral("Não foi possível conectar ao %1, como usuário %2: ");
    // A pgpass line reads host:port:database:user:password. The stars match any server, port and
    // database, so this wrong password is the one libpq finds for the role.
    QTest::newRow("wrong password") << QByteArray("quitarel_desk") << QByteArray() << QByteArray("*:*:*:quitarel_desk:errada\n")
                                    << int(K::PasswordRefused)
                                    << who + QStringLiteral("o servidor recusou a senha (ou não conhece esse usuário).");
    // The lone line break matters: it makes a password file without entries, while an empty value
    // here would leave the cluster's real file in use.
    QTest::newRow("no password anywhere") << QByteArray("quitarel_desk") << QByteArray() << QByteArray("\n")
                                          << int(K::PasswordNeeded)
                                          << who + QStringLiteral("o servidor pede uma senha, e nenhuma foi informada.");
    QTest::newRow("database missing") << QByteArray("quitarel_desk") << QByteArray("dbname=nao_existe") << QByteArray()
                                      << int(K::DatabaseMissing) << who + QStringLiteral("esse banco não existe no servidor.");
    QTest::newRow("certificate of another CA")
        << QByteArray("quitarel_desk") << QByteArray("sslrootcert=ROGUE") << QByteArray() << int(K::CertificateRefused)
        << who + QStringLiteral("a conexão segura (TLS) não pôde ser estabelecida: o certificado do servidor não foi "
                                "aceito, ou o servidor não oferece conexão segura.");
    QTest::newRow("server stopped") << QByteArray("quitarel_desk") << QByteArray("port=STOPPED") << QByteArray()
                                    << int(K::ServerRefused)
                                    << who + QStringLiteral("o servidor recusou a conexão: o PostgreSQL não está "
                                                            "funcionando nele, ou não atende nessa porta.");
    QTest::newRow("a server that never answers")
        << QByteArray("quitarel_desk") << QByteArray("port=SILENT") << QByteArray() << int(K::ServerTimedOut)
        << who + QStringLiteral("o servidor não respondeu a tempo; a rede ou o servidor pode estar fora do ar.");
    // This role gets in and fails only at the rights check, so the reason does not open with the
    // failed connection. %2 stands before %1, which works because the markers are filled by
    // number.
    QTest::newRow("role without rights")
        << QByteArray("quitarel_none") << QByteArray() << QByteArray() << int(K::NoPermission)
        << QStringLiteral("O usuário %2 não tem permissão para ler e gravar os lançamentos da tabela a_pagar no %1. "
                          "Peça a quem cuida do servidor as permissões de uma mesa (o comando quitarel-servidor "
                          "preparar mostra quais são). Nada foi alterado.");
}

// A start-up that fails says which server and what failed, opens nothing,
// and leaves the link as it was.
void TestPgEngines::startupFaults()
{
    QFETCH(QByteArray, role);
    QFETCH(QByteArray, change);
    QFETCH(QByteArray, passwords);
    QFETCH(int, kind);
    QFETCH(QString, reason);
    auto server = EngineLedger::make(Engine::Server, &m_cluster);
    QVERIFY2(server->made(), qPrintable(server->why()));
    // The link is put together here instead of taken from server->path(), so that the role and one
    // setting can vary. libpq connects to hostaddr and checks the certificate against host, which
    // verify-full needs. named() reads "banco X do servidor ...", so its second word is the
    // database's name.
    pgtest::Params p = pgtest::Params()
                           .set("host", m_cluster.factBytes("QPG_HOSTNAME"))
                           .set("hostaddr", m_cluster.factBytes("QPG_HOST"))
                           .set("sslmode", "verify-full")
                           .set("sslrootcert", m_cluster.factBytes("QPG_CA"))
                           .set("port", m_cluster.factBytes("QPG_PORT"))
                           .set("dbname", server->named().section(u' ', 1, 1).toUtf8())
                           .set("user", role);
    // Both sockets are locals of the whole case, so their ports stay theirs until the store has
    // tried to connect.
    pgtest::LocalSocket nobody(false);
    pgtest::LocalSocket silent(true);
    if (!change.isEmpty()) {
        // Splits key=value at the first equals sign. The words in capitals stand for values known
        // only once the test runs: "port=STOPPED" becomes the key port with nobody's port number.
        QByteArray value = change.mid(change.indexOf('=') + 1);
        if (value == "ROGUE")
            value = m_cluster.factBytes("QPG_ROGUE_CA");
        if (value == "STOPPED")
            value = QByteArray::number(nobody.port);
        if (value == "SILENT")
            value = QByteArray::number(silent.port);
        p.set(change.left(change.indexOf('=')), value);
    }
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("DADOS.mdb"));
    QCOMPARE(pg::writeLink(link, linkConninfo(p)), std::nullopt);
    if (!passwords.isEmpty()) {
        QFile pass(dir.filePath(QStringLiteral("pgpass")));
        QVERIFY(pass.open(QIODevice::WriteOnly));
        pass.write(passwords);
        pass.close();
        // libpq ignores a password file that others may read, and the case would then fail for
        // want of a password and not for a wrong one.
        pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        ::setenv("PGPASSFILE", QFile::encodeName(pass.fileName()).constData(), 1);
    }
    // The link's bytes are kept from before the attempt, to be compared at the end: a failed start
    // must not rewrite it.
    QFile original(link);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();

    Store store;
    const Status s = store.open(link);
    ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1);
    // The password file is set back just above, ahead of the first check, because a failed QVERIFY
    // returns at once and would leave the next rows with this case's file.
    QVERIFY(!s);
    QCOMPARE(int(s.refusal().kind), kind);
    // Made from p after the change, so the message has to name what was really tried: for the
    // missing database that is nao_existe, not the ledger's own.
    QString place = QStringLiteral("banco %1 do servidor %2 (porta %3)")
                        .arg(QString::fromUtf8(p.value("dbname")), m_cluster.fact("QPG_HOSTNAME"),
                             QString::fromUtf8(p.value("port")));
    QCOMPARE(s.reason(), reason.arg(place, QString::fromUtf8(role)));
    QVERIFY(!store.isOpen());
    QFile after(link);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
}

// A password none of libpq's places gives is asked for once, and serves the
// background readers' sessions too.
void TestPgEngines::passwordAskedOnce()
{
    auto server = EngineLedger::make(Engine::Server, &m_cluster);
    QVERIFY2(server->made(), qPrintable(server->why()));
    for (int i = 1; i <= 3; ++i)
        server->insert(entry(QString::number(i), "05/03/2026", "conta"));
    QTemporaryDir dir;
    // The file exists but has no entry, so libpq finds no password in it and the store has to call
    // the hook.
    const QString empty = dir.filePath(QStringLiteral("pgpass"));
    QFile pass(empty);
    QVERIFY(pass.open(QIODevice::WriteOnly));
    pass.close();
    pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    ::setenv("PGPASSFILE", QFile::encodeName(empty).constData(), 1);
    int asked = 0;
    Store store;
    // Set before open, which is where the password is first needed.
    store.setPasswordHook([&](const Refusal::Server &s) -> std::optional<pg::Secret> {
        ++asked;
        // QCOMPARE returns without a value when it fails, which a function returning an optional
        // cannot do; the small void lambda gives it a place to return from.
        [&] { QCOMPARE(s.user, QStringLiteral("quitarel_desk")); }();
        QByteArray pw = m_cluster.password("quitarel_desk");
        return pg::Secret::copyOf(pw.constData(), size_t(pw.size()));
    });
    const Status s = store.open(server->path());
    QVERIFY2(s, qPrintable(s.reason()));
    DataControl data(store, brazilianDates());
    QVERIFY(data.Refresh());
    QCOMPARE(data.rowCount(), 3);

    // A background reader's session of its own, on another thread as the
    // record source opens it: the same password, and it never writes.
    qint64 counted = -1;
    Status written = Status::success();
    // Joined in the same statement, so the locals it captures by reference outlive it and are read
    // only once it has ended. The checks stay outside and the thread only brings its results back.
    std::thread([&] {
        Status why = Status::success();
        // readers() gives a function that opens a connection; it is called here so that the
        // session is opened on the thread that uses it.
        const std::unique_ptr<db::Connection> reader = store.readers()(why);
        if (!reader)
            return;
        (void)reader->prepare(QStringLiteral("SELECT count(*) FROM a_pagar"))->each([&](const db::Query &q) {
            counted = q.integer(0);
        });
        written = reader->exec(QStringLiteral("DELETE FROM a_pagar"));
    }).join();
    ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1);
    QCOMPARE(counted, 3);
    QVERIFY(written.is(Refusal::Kind::ReadOnly));
    QCOMPARE(server->count(), 3);
    // The password file was still empty when the reader connected, so its password came from the
    // one answer given at open.
    QCOMPARE(asked, 1);
}

void TestPgEngines::longStatementStops_data()
{
    QTest::addColumn<bool>("byWatch");
    QTest::newRow("interrupted") << false;
    QTest::newRow("its watch says stop") << true;
}

// A statement under way stops when interrupted (as a background read is
// cancelled) or when its watch says so: refused as interrupted, the session
// still there for the next one.
void TestPgEngines::longStatementStops()
{
    QFETCH(bool, byWatch);
    auto server = EngineLedger::make(Engine::Server, &m_cluster);
    QVERIFY2(server->made(), qPrintable(server->why()));
    Store store;
    QVERIFY(store.open(server->path()));
    // Links the two ways of stopping. The wait hook sets it; the watch answers true, go on, until
    // then and false, stop, after. Without a watch the hook calls interrupt() itself.
    bool waited = false;
    if (byWatch)
        store.connection().watch([&waited] { return !waited; });
    // Once it is seen to wait, it is stopped.
    store.setWaitHook([&] {
        waited = true;
        if (!byWatch)
            store.interrupt();
    });
    db::Transaction read(store.connection(), db::Transaction::Kind::Read);
    QVERIFY(read);
    // Sleeps for six seconds, long enough for the wait hook to be called. A statement that ended
    // before that would leave waited false and prove nothing.
    const Status s = store.connection().exec(QStringLiteral("SELECT pg_sleep(6)"));
    QVERIFY(waited);
    QVERIFY(s.is(Refusal::Kind::Interrupted));
    QCOMPARE(s.reason(), QStringLiteral("A operação foi interrompida no %1.").arg(server->named()));
    // The read goes on another way, in the same transaction, as on a file
    // (the record source's first walk does so when its watch stops it).
    const Status after = store.connection().exec(QStringLiteral("SELECT count(*) FROM a_pagar"));
    // Only the row stopped by its watch has to go on inside the same transaction; after an
    // interrupt this statement and the commit below may be refused.
    QVERIFY2(after || !byWatch, qPrintable(after.reason()));
    // waited stays true, so the watch would go on answering stop; it is taken off before the
    // commit and the last statement.
    store.connection().watch({});
    QVERIFY(read.commit() || !byWatch);
    // Outside the transaction both rows have to work again: the stop ends the statement, not the
    // session.
    QVERIFY(store.connection().exec(QStringLiteral("SELECT 1")));
}

void TestPgEngines::serverTableChecked_data()
{
    QTest::addColumn<QByteArray>("change");
    QTest::addColumn<QString>("finding");   // empty: opened
    QTest::newRow("without its indexes") << QByteArray("DROP INDEX a_pagar_texto_documento") << QString();
    // The function returns the row unchanged, so this trigger does no harm, yet it is refused:
    // that it exists is enough, whatever it does.
    QTest::newRow("a trigger")
        << QByteArray("CREATE FUNCTION nada() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$; "
                      "CREATE TRIGGER muda BEFORE UPDATE ON a_pagar FOR EACH ROW EXECUTE FUNCTION nada()")
        << QStringLiteral("A tabela a_pagar tem o gatilho (trigger) \"muda\", que poderia mudar ou apagar lançamentos "
                          "sem aviso quando o programa grava.");
    // USING NULL sets the column to null instead of converting its texts; nothing is lost, as this
    // case stores no entries.
    QTest::newRow("a number column") << QByteArray("DROP INDEX a_pagar_texto_valor; "
                                                                 "ALTER TABLE a_pagar ALTER COLUMN valor_documento TYPE numeric USING NULL")
                                     << QStringLiteral("A coluna valor_documento da tabela a_pagar é do tipo numeric, e "
                                                       "não de texto (text): o que fosse digitado nela poderia ser "
                                                       "gravado de outro jeito ou recusado.");
    QTest::newRow("no table") << QByteArray("DROP TABLE a_pagar") << QStringLiteral("O banco não tem a tabela a_pagar.");
}

// The server's table is checked as the file's is: anything else is refused
// with the reason, and nothing on the server is changed by a desk, not even
// a missing index made.
void TestPgEngines::serverTableChecked()
{
    QFETCH(QByteArray, change);
    QFETCH(QString, finding);
    auto server = EngineLedger::make(Engine::Server, &m_cluster);
    QVERIFY2(server->made(), qPrintable(server->why()));
    // ownerSql returns the server's error text, so an empty string means the change was made.
    QCOMPARE(server->ownerSql(change), QString());
    Store store;
    const Status s = store.open(server->path());
    if (finding.isEmpty()) {
        QVERIFY2(s, qPrintable(s.reason()));
        // Still missing: "does not exist".
        QVERIFY(server->ownerSql("DROP INDEX a_pagar_texto_documento").contains(QStringLiteral("[42704]")));
        return;
    }
    QVERIFY(s.is(Refusal::Kind::ServerTable));
    QCOMPARE(s.reason(), QStringLiteral("O %1 não pode ser usado. %2 Nada foi alterado.").arg(server->named(), finding));
    QVERIFY(!store.isOpen());
}

// The server restarted under an open ledger: a write under way (waiting on
// another desk's row) is refused as a lost connection, nothing of it
// stored; the next one connects again by itself, as does one after a
// restart while the ledger was idle; with the server stopped, it says so.
// (Fast restarts: the test cluster commits without waiting for its WAL, so
// that an immediate one may lose the last commits.)
void TestPgEngines::lostConnectionIsRefusedThenRemade()
{
    // Kept in a member and not a local, so that cleanupTestCase can stop it even when a check
    // below fails and returns early.
    m_own = m_cluster.startOwn(QStringLiteral(QUITAREL_PG_PRIVATE_DIR "-engines"));
    QVERIFY2(m_own.ready(), qPrintable(m_own.notReadyReason()));
    ::setenv("PGPASSFILE", m_own.factBytes("QPG_PASSFILE").constData(), 1);
    // Runs on an early return too. It is declared before the fixture, so it runs after the fixture
    // is gone, and the fixture's sessions have this cluster's password file to the end.
    const auto back = qScopeGuard([this] { ::setenv("PGPASSFILE", m_cluster.factBytes("QPG_PASSFILE").constData(), 1); });
    Fixture f(Engine::Server, m_own, {entry("1", "05/03/2026", "conta")});
    // Serves both as the wait hook and as a plain call. A failed QVERIFY2 in it returns only from
    // the lambda: the failure is recorded and the case goes on.
    const auto restart = [this] {
        QString out;
        QVERIFY2(m_own.script("QPG_SCRIPT", {QStringLiteral("restart"), QStringLiteral("fast")}, &out), qPrintable(out));
    };

    // The held row makes the update wait, the wait calls the hook, and the hook restarts the
    // server: that is how the restart falls in the middle of the write.
    f.ledger->holdRow(1);
    f.store.setWaitHook(restart);
    const QHash<Column, QVariant> typed{{Column::Descricao, QStringLiteral("digitado")}};
    const Status lost = f.data->updateRow(0, typed);
    // Taken off at once, or a later wait would restart the server again.
    f.store.setWaitHook({});
    f.ledger->release();
    QVERIFY(lost.is(Refusal::Kind::ConnectionLost));
    QCOMPARE(lost.reason(), QStringLiteral("A conexão com o %1 caiu.").arg(f.ledger->named()));
    QCOMPARE(f.stored(1, Column::Descricao).toString(), QStringLiteral("conta"));

    // Same control, same store, nothing reopened: the new connection has to be made within this
    // write.
    const Status again = f.data->updateRow(0, typed);
    QVERIFY2(again, qPrintable(again.reason()));
    QCOMPARE(f.stored(1, Column::Descricao).toString(), QStringLiteral("digitado"));

    // No write is under way this time, so nothing can be half done, and the first update after the
    // restart has to succeed instead of being refused.
    restart();
    const Status afterIdle = f.data->updateRow(0, {{Column::Descricao, QStringLiteral("depois")}});
    QVERIFY2(afterIdle, qPrintable(afterIdle.reason()));
    QCOMPARE(f.stored(1, Column::Descricao).toString(), QStringLiteral("depois"));

    QString out;
    QVERIFY2(m_own.script("QPG_SCRIPT", {QStringLiteral("stop")}, &out), qPrintable(out));
    // The kind stays ConnectionLost, but the reason also says why connecting again failed, in the
    // same words as the start-up case with the server stopped.
    const Status stopped = f.data->updateRow(0, {{Column::Descricao, QStringLiteral("parado")}});
    QVERIFY(stopped.is(Refusal::Kind::ConnectionLost));
    QCOMPARE(stopped.reason(), QStringLiteral("A conexão com o %1 caiu e não pôde ser refeita: o servidor recusou a "
                                              "conexão: o PostgreSQL não está funcionando nele, ou não atende nessa "
                                              "porta.")
                                   .arg(f.ledger->named()));
}

void TestPgEngines::ledgerReplacedInTheFolder_data()
{
    QTest::addColumn<Engine>("engine");
    addEngines("DADOS.mdb replaced while open", [](QTestData &) {});
}

// Another DADOS.mdb put in the folder while the program has the ledger open
// (the ledger brought back from the server into a file, a copy restored):
// what is written now would not be in the folder's ledger.
void TestPgEngines::ledgerReplacedInTheFolder()
{
    QFETCH(Engine, engine);
    Fixture f(engine, m_cluster, {entry("1", "05/03/2026", "um")});
    const QString path = f.ledger->path();
    // The copy is made in the same folder, so the rename stays on one file system.
    const QString other = path + QStringLiteral(".outro");
    QVERIFY(QFile::copy(path, other));
    // rename puts the copy in the old file's place in one step, where QFile::rename refuses a name
    // already taken. The contents are the same, so only the file itself being another one can give
    // the change away.
    QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);

    // Refused on the server too, although the bill could still be reached there: the folder's
    // DADOS.mdb, here a link, is no longer the one that was opened.
    const Status s = f.data->updateRow(0, {{Column::Descricao, QStringLiteral("tarde")}});
    QVERIFY(s.is(Refusal::Kind::Replaced));
    QVERIFY2(s.reason().contains(QStringLiteral("DADOS.mdb")), qPrintable(s.reason()));
    QCOMPARE(f.stored(1, Column::Descricao).toString(), QStringLiteral("um"));
    // A new entry is refused as an edit is, and the count shows that it was not stored.
    QVERIFY(f.data->appendRow({{Column::NroDocumento, QStringLiteral("2")}}).is(Refusal::Kind::Replaced));
    QCOMPARE(f.ledger->count(), 1);
}

// Runs after the last case, whether the cases passed or not, and also when only some were chosen,
// so m_own may never have been started.
void TestPgEngines::cleanupTestCase() { m_own.stopOwn(); }

// Makes a QCoreApplication, so the cases run without a display and cannot use widgets.
QTEST_GUILESS_MAIN(TestPgEngines)
#include "tst_pg_engines.moc"
