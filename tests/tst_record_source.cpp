#include "ledger/record_source.h"
#include "ledger/store.h"
#include "support/temp_ledger.h"

#include <QSignalSpy>
#include <QtTest/QTest>

using namespace ledger;

class TestRecordSource : public QObject {
    Q_OBJECT
private slots:
    void basicOperations();
};

void TestRecordSource::basicOperations()
{
    TempLedger ledger;
    ledger.insert({"1", "05/03/2026", "10,00", "F1", "Boleto", "a", "01/03/2026", QVariant()});
    ledger.insert({"2", "06/03/2026", "20,00", "F2", "Vale", "b", "01/03/2026", "06/03/2026"});
    Store store;
    QVERIFY2(store.open(ledger.path()).ok(), "open");
    const DateRule rule{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    DataControl data(store, rule);
    QVERIFY(data.Refresh().ok());
    QCOMPARE(data.rowCount(), 2);
    QCOMPARE(data.currentRow(), 0);
    QCOMPARE(data.value(1, Column::Descricao).toString(), QStringLiteral("b"));
    QVERIFY(data.value(0, Column::DataPagamento).isNull());

    Recordset &rs = data.recordset();
    QVERIFY(rs.AddNew().ok());
    QVERIFY(rs.Fields("nro_documento").setValue(QStringLiteral("3")).ok());
    QVERIFY(rs.Fields("data_pagamento").setValue(QString("")).ok());
    QVERIFY(rs.Fields("Descrição").setValue(QString("")).ok());
    QVERIFY(rs.Update().ok());
    QCOMPARE(data.rowCount(), 3);
    QCOMPARE(ledger.rows().last()[1], QVariant(QStringLiteral("3")));
    QVERIFY(ledger.rows().last()[8].isNull());
    QCOMPARE(ledger.rows().last()[6], QVariant(QString("")));

    data.setCurrentRow(1);
    QVERIFY(rs.Edit().ok());
    QVERIFY(rs.Fields("data_pagamento").setValue(QDate(2026, 3, 7)).ok());
    QVERIFY(rs.Update().ok());
    QCOMPARE(data.value(1, Column::DataPagamento).toString(), QStringLiteral("07/03/2026"));
    QVERIFY(rs.Delete().ok());
    QCOMPARE(data.rowCount(), 2);
    QCOMPARE(data.currentRow(), 1);

    data.setRecordSource("SELECT * FROM a_pagar WHERE data_vencimento = #05/03/2026#");
    QVERIFY(data.Refresh().ok());
    QCOMPARE(data.rowCount(), 1);
    data.setRecordSource("SELECT * FROM a_pagar WHERE data_pagamento IS NULL");
    QVERIFY(data.Refresh().ok());
    QCOMPARE(data.rowCount(), 2);
}

QTEST_GUILESS_MAIN(TestRecordSource)
#include "tst_record_source.moc"
