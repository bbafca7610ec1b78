#include "ledger/record_source.h"
#include "ledger/store.h"
#include "main_window/ledger_model.h"
#include "support/temp_ledger.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include <memory>

using ledger::Column;

namespace {

QVariantList entry(const QString &nro, const QVariant &paid = {})
{
    return {nro, QStringLiteral("05/03/2026"), QStringLiteral("10,00"), QStringLiteral("3"),
            QStringLiteral("Boleto"), QStringLiteral("Água"), QStringLiteral("01/03/2026"), paid};
}

// Data1 on a temporary ledger, and the grid's model over it, checked by
// Qt's model tester all along.
struct Fixture {
    TempLedger file;
    ledger::Store store;
    ledger::DateRule dates{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    std::unique_ptr<ledger::DataControl> data;
    std::unique_ptr<LedgerModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    void open()
    {
        QVERIFY(store.open(file.path()));
        data = std::make_unique<ledger::DataControl>(store, dates);
        model = std::make_unique<LedgerModel>(*data);
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(data->Refresh());
    }
    ~Fixture()
    {
        QFile::setPermissions(file.path(), QFile::ReadOwner | QFile::WriteOwner);
        tester.reset();
        model.reset();
        data.reset();
    }
    QModelIndex at(int row, Column c) const { return model->index(row, ledger::index(c)); }
    QString text(int row, Column c) const { return at(row, c).data().toString(); }
    bool edit(int row, Column c, const QString &v) const { return model->setData(at(row, c), v); }
    QString mark(int row) const { return model->headerData(row, Qt::Vertical).toString(); }
};

} // namespace

class TestLedgerModel : public QObject {
    Q_OBJECT

private slots:
    void showsRowsAndNewRow();
    void editHeldUntilCommitted();
    void newRowAppends();
    void idRefused();
    void oneRowAtATime();
    void refusedCommitKeepsTheEdits();
    void followsDataControl();
    void selectorMarks();
};

void TestLedgerModel::showsRowsAndNewRow()
{
    Fixture f;
    const qint64 a = f.file.insert(entry("1", QStringLiteral("02/03/2026")));
    f.file.insert(entry(" 2 "));
    f.open();
    QCOMPARE(f.model->rowCount(), 3);
    QCOMPARE(f.model->columnCount(), 9);
    QCOMPARE(f.text(0, Column::ID), QString::number(a));
    QCOMPARE(f.text(0, Column::DataPagamento), QStringLiteral("02/03/2026"));
    QCOMPARE(f.text(1, Column::NroDocumento), QStringLiteral(" 2 "));
    QCOMPARE(f.text(1, Column::DataPagamento), QString());
    QCOMPARE(f.at(1, Column::Descricao).data(Qt::EditRole).toString(), QStringLiteral("Água"));
    QVERIFY(f.model->isNewRow(2));
    QCOMPARE(f.text(2, Column::ID), QString());
    QVERIFY(f.at(0, Column::ID).flags() & Qt::ItemIsEditable);
    QCOMPARE(f.model->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Descrição"));
}

void TestLedgerModel::editHeldUntilCommitted()
{
    Fixture f;
    const qint64 a = f.file.insert(entry("1"));
    f.open();
    const QList<QVariantList> before = f.file.rows();
    // The same text again is no edit.
    QVERIFY(f.edit(0, Column::NroDocumento, QStringLiteral("1")));
    QVERIFY(!f.model->hasPendingEdits());

    QVERIFY(f.edit(0, Column::NroDocumento, QStringLiteral("1-A")));
    QVERIFY(f.edit(0, Column::DataVencimento, QString()));
    QCOMPARE(f.model->pendingRow(), 0);
    QCOMPARE(f.text(0, Column::NroDocumento), QStringLiteral("1-A"));
    QCOMPARE(f.file.rows(), before);

    QVERIFY(f.model->commitPending());
    QVERIFY(!f.model->hasPendingEdits());
    QVariantList expected = before.at(0);
    expected[1] = QStringLiteral("1-A");
    expected[2] = QVariant();   // an empty date is no value
    QCOMPARE(f.file.row(a), expected);
    QCOMPARE(f.text(0, Column::NroDocumento), QStringLiteral("1-A"));
    QCOMPARE(f.text(0, Column::DataVencimento), QString());
    // Nothing held: committing again writes nothing.
    QVERIFY(f.model->commitPending());
    QCOMPARE(f.file.row(a), expected);
}

void TestLedgerModel::newRowAppends()
{
    Fixture f;
    f.open();
    QCOMPARE(f.model->rowCount(), 1);
    QVERIFY(f.edit(0, Column::Descricao, QStringLiteral("Telefone")));
    QVERIFY(f.edit(0, Column::DataPagamento, QStringLiteral("")));
    // A blank row shows below the one being typed, to go on to the next entry.
    QCOMPARE(f.model->rowCount(), 2);
    QVERIFY(f.model->isNewRow(1));
    QVERIFY(f.model->commitPending());
    QCOMPARE(f.file.count(), 1);
    const QVariantList stored = f.file.rows().at(0);
    // Only what was typed; no defaults.
    QCOMPARE(stored.mid(1), (QVariantList{{}, {}, {}, {}, {}, QStringLiteral("Telefone"), {}, {}}));
    QCOMPARE(f.model->rowCount(), 2);
    QCOMPARE(f.text(0, Column::ID), stored.at(0).toString());
    QVERIFY(f.model->isNewRow(1));
    QCOMPARE(f.text(1, Column::Descricao), QString());

    // Typing nothing into the new row starts nothing.
    QVERIFY(f.edit(1, Column::NroDocumento, QString()));
    QVERIFY(!f.model->hasPendingEdits());
}

void TestLedgerModel::idRefused()
{
    Fixture f;
    const qint64 a = f.file.insert(entry("1"));
    f.open();
    QSignalSpy refused(f.model.get(), &LedgerModel::idEditRefused);
    QVERIFY(f.edit(0, Column::NroDocumento, QStringLiteral("9")));
    QVERIFY(!f.edit(0, Column::ID, QStringLiteral("77")));
    QCOMPARE(refused.count(), 1);
    QCOMPARE(f.text(0, Column::ID), QString::number(a));
    QCOMPARE(f.text(0, Column::NroDocumento), QStringLiteral("9"));
    QVERIFY(f.edit(0, Column::ID, QString::number(a)));   // unchanged: no refusal
    QCOMPARE(refused.count(), 1);
    QVERIFY(!f.edit(1, Column::ID, QStringLiteral("5"))); // nor on the new row
    QCOMPARE(refused.count(), 2);
    QVERIFY(f.model->commitPending());
    QCOMPARE(f.file.row(a).at(1), QVariant(QStringLiteral("9")));
    QCOMPARE(f.file.count(), 1);
}

void TestLedgerModel::oneRowAtATime()
{
    Fixture f;
    f.file.insert(entry("1"));
    f.file.insert(entry("2"));
    f.open();
    QVERIFY(f.edit(0, Column::NroDocumento, QStringLiteral("A")));
    QVERIFY(!f.edit(1, Column::NroDocumento, QStringLiteral("B")));
    QVERIFY(!f.edit(2, Column::NroDocumento, QStringLiteral("C")));
    QCOMPARE(f.model->pendingRow(), 0);
    QCOMPARE(f.text(1, Column::NroDocumento), QStringLiteral("2"));
}

void TestLedgerModel::refusedCommitKeepsTheEdits()
{
    Fixture f;
    f.file.insert(entry("1"));
    f.open();
    const QList<QVariantList> before = f.file.rows();
    QFile::setPermissions(f.file.path(), QFile::ReadOwner);

    // A changed row: held as typed, the record source keeps nothing.
    QVERIFY(f.edit(0, Column::Descricao, QStringLiteral("Gás")));
    const ledger::Status s = f.model->commitPending();
    QVERIFY(!s);
    QVERIFY(!s.reason().isEmpty());
    QVERIFY(f.model->hasPendingEdits());
    QVERIFY(f.model->pendingRefused());
    QCOMPARE(f.data->editMode(), ledger::DataControl::EditMode::None);
    QCOMPARE(f.text(0, Column::Descricao), QStringLiteral("Gás"));
    f.model->dropPending();
    QCOMPARE(f.text(0, Column::Descricao), QStringLiteral("Água"));

    // A new row: it and the blank row below it stay.
    QVERIFY(f.edit(1, Column::Descricao, QStringLiteral("Novo")));
    QVERIFY(!f.model->commitPending());
    QCOMPARE(f.model->rowCount(), 3);
    QCOMPARE(f.text(1, Column::Descricao), QStringLiteral("Novo"));
    QCOMPARE(f.file.rows(), before);

    // Typing again is no longer a refused row; the retry stores it.
    QVERIFY(f.edit(1, Column::NroDocumento, QStringLiteral("NF")));
    QVERIFY(!f.model->pendingRefused());
    QFile::setPermissions(f.file.path(), QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(f.model->commitPending());
    QCOMPARE(f.model->rowCount(), 3);
    QVERIFY(!f.model->hasPendingEdits());
    QCOMPARE(f.file.rows().last().mid(1, 1), QVariantList{QStringLiteral("NF")});
    QCOMPARE(f.file.rows().last().at(6), QVariant(QStringLiteral("Novo")));
}

void TestLedgerModel::followsDataControl()
{
    Fixture f;
    f.file.insert(entry("1"));
    const qint64 b = f.file.insert(entry("2"));
    f.file.insert(entry("3"));
    f.open();
    ledger::Recordset &rs = f.data->recordset();

    // A row added by a window shows at the end, before the blank row.
    QVERIFY(rs.AddNew());
    QVERIFY(rs.Fields(QStringLiteral("nro_documento")).setValue(QStringLiteral("4")));
    QVERIFY(rs.Update());
    QCOMPARE(f.model->rowCount(), 5);
    QCOMPARE(f.text(3, Column::NroDocumento), QStringLiteral("4"));
    QVERIFY(f.model->isNewRow(4));

    // A changed row in place.
    f.data->setCurrentRow(1);
    QVERIFY(rs.Edit());
    QVERIFY(rs.Fields(QStringLiteral("data_pagamento")).setValue(QDate(2026, 3, 5)));
    QVERIFY(rs.Update());
    QCOMPARE(f.text(1, Column::DataPagamento), QStringLiteral("05/03/2026"));

    // A deleted row gone.
    QVERIFY(rs.Delete());
    QCOMPARE(f.model->rowCount(), 4);
    QCOMPARE(f.text(1, Column::NroDocumento), QStringLiteral("3"));
    QVERIFY(f.file.row(b).isEmpty());

    // A new statement: the rows it gives.
    f.data->setRecordSource(QStringLiteral("SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL"));
    QVERIFY(f.data->Refresh());
    QCOMPARE(f.model->rowCount(), 1);
    f.data->setRecordSource(QStringLiteral("SELECT * FROM a_pagar"));
    QVERIFY(f.data->Refresh());
    QCOMPARE(f.model->rowCount(), 4);
}

void TestLedgerModel::selectorMarks()
{
    Fixture f;
    f.file.insert(entry("1"));
    f.file.insert(entry("2"));
    f.open();
    QCOMPARE(f.mark(0), QString());
    QCOMPARE(f.mark(2), QStringLiteral("*"));
    QSignalSpy changed(f.model.get(), &QAbstractItemModel::headerDataChanged);
    f.model->setSelectorRow(1);
    QVERIFY(changed.count() > 0);
    QCOMPARE(f.mark(1), QStringLiteral("\u25B6"));
    QVERIFY(f.edit(1, Column::Descricao, QStringLiteral("x")));
    QCOMPARE(f.mark(1), QStringLiteral("\u270E"));
    f.model->dropPending();
    QCOMPARE(f.mark(1), QStringLiteral("\u25B6"));
    QCOMPARE(f.text(1, Column::Descricao), QStringLiteral("Água"));
    f.model->setSelectorRow(2);
    QCOMPARE(f.mark(1), QString());
    QCOMPARE(f.mark(2), QStringLiteral("\u25B6"));
    QVERIFY(f.edit(2, Column::Descricao, QStringLiteral("y")));
    QCOMPARE(f.mark(2), QStringLiteral("\u270E"));
    QCOMPARE(f.model->headerData(2, Qt::Vertical, Qt::AccessibleTextRole).toString(),
             QStringLiteral("Linha em edição"));
}

QTEST_MAIN(TestLedgerModel)
#include "tst_ledger_model.moc"
