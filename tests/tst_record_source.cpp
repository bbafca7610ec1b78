#include "ledger/record_source.h"
#include "ledger/store.h"
#include "support/dates.h"
#include "support/temp_ledger.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest/QTest>

#include <sqlite3.h>

#include <cstdio>
#include <future>
#include <memory>
#include <thread>

using namespace ledger;

class TestRecordSource : public QObject {
    Q_OBJECT
private slots:
    void textRoundTrip_data();
    void textRoundTrip();
    void refusalsLeaveNothingPending_data();
    void refusalsLeaveNothingPending();
    void writeRefusals_data();
    void writeRefusals();
    void busyFileIsWaitedFor();
    void editWritesOnlyTheColumnsSet();
    void fieldsDuringPendingRow();
    void fieldsReadTheStoredRow();
    void refreshAndEof();
    void columnGoneBehindOurBackIsRefused();
    void declarationsChangeNothingFound_data();
    void declarationsChangeNothingFound();
    void newRowTakesNoDefault_data();
    void newRowTakesNoDefault();
    void changedRowShowsInPlace();
    void addedRowShowsAtTheEnd();
    void deletedRowGoes_data();
    void deletedRowGoes();
    void largeLedgerReadsInBatches();
    void holdsNoLockBetweenOperations();
    void twoCopiesShareTheFile();
};

namespace {

// A ledger, the store on it and Data1 refreshed on the whole table.
struct Fixture {
    TempLedger ledger;
    Store store;
    std::unique_ptr<DataControl> data;

    explicit Fixture(int rows = 0)
    {
        for (int i = 1; i <= rows; ++i)
            ledger.insert({QString::number(i), "05/03/2026", "10,00", "F", "Boleto",
                           QStringLiteral("Lançamento %1").arg(i), "01/03/2026", QVariant()});
        const Status s = store.open(ledger.path());
        if (!s)
            qFatal("%s", qPrintable(s.reason()));
        data = std::make_unique<DataControl>(store, brazilianDates());
        if (!data->Refresh())
            qFatal("refresh failed");
    }
    Recordset &rs() { return data->recordset(); }
    QVariant stored(qint64 id, Column c) const { return ledger.row(id).value(index(c)); }
};

// Records the order in which Data1 tells of its changes.
struct Recorder {
    QStringList events;
    explicit Recorder(DataControl &d)
    {
        QObject::connect(&d, &DataControl::aboutToReset, [this] { events << "aboutToReset"; });
        QObject::connect(&d, &DataControl::reset, [this] { events << "reset"; });
        QObject::connect(&d, &DataControl::rowChanged, [this](int r) { events << QStringLiteral("rowChanged %1").arg(r); });
        QObject::connect(&d, &DataControl::aboutToAppend, [this](int r) { events << QStringLiteral("aboutToAppend %1").arg(r); });
        QObject::connect(&d, &DataControl::appended, [this](int r) { events << QStringLiteral("appended %1").arg(r); });
        QObject::connect(&d, &DataControl::aboutToRemove, [this](int r) { events << QStringLiteral("aboutToRemove %1").arg(r); });
        QObject::connect(&d, &DataControl::removed, [this](int r) { events << QStringLiteral("removed %1").arg(r); });
        QObject::connect(&d, &DataControl::currentRowChanged, [this](int r) { events << QStringLiteral("current %1").arg(r); });
    }
};

// Whether another copy could start committing a write right now, without
// waiting: no reader or writer holds the file.
bool fileIsFree(const QString &path)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const bool free = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return free;
}

void setBusyTimeout(Store &store, int ms)
{
    (void)store.connection().exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
}

} // namespace

// What a value set on a column is stored as, and read back as, along every
// way of writing: AddNew, Edit, the grid's changed row and its new row.
void TestRecordSource::textRoundTrip_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("stored");   // as SQLite holds it; null: NULL

    const QString longText = QString::fromUtf8("ção ").repeated(25000);
    const auto same = [](const char *name, const char *column, const QString &text) {
        QTest::newRow(name) << QString::fromUtf8(column) << QVariant(text) << QVariant(text);
    };
    same("accents", "Descrição", QString::fromUtf8("Promissória de João, ÁÉÍÓÚ ãõ ç"));
    same("blanks around", "nro_documento", QStringLiteral("  12 34  "));
    same("blanks only", "valor_documento", QStringLiteral("   "));
    same("apostrophes and quotes", "Descrição", QString::fromUtf8("Conta d'água \"luz\" ''"));
    same("statement-like text", "cod_fornecedor", QStringLiteral("'); DROP TABLE a_pagar; --"));
    same("line breaks and tabs", "Descrição", QStringLiteral("linha 1\nlinha 2\t\r\n"));
    same("beyond the basic plane", "tipo_documento", QString::fromUtf8("💰 pago"));
    same("100,000 characters", "Descrição", longText);
    same("number-like text keeps its zeros", "valor_documento", QStringLiteral("007,50"));
    same("blank mask in a date column", "data_vencimento", QStringLiteral("__/__/____"));
    same("partly typed date", "data_vencimento", QStringLiteral("0_/03/2026"));
    same("impossible date", "data_lançamento", QStringLiteral("31/02/2026"));
    same("blanks in a date column", "data_pagamento", QStringLiteral("  "));
    same("date with a leading blank", "data_pagamento", QStringLiteral(" 05/03/2026"));
    QTest::newRow("empty text in a text column") << "nro_documento" << QVariant(QString("")) << QVariant(QString(""));
    QTest::newRow("null QString in a text column") << "Descrição" << QVariant(QString()) << QVariant(QString(""));
    QTest::newRow("empty text as payment date") << "data_pagamento" << QVariant(QString("")) << QVariant();
    QTest::newRow("empty text as due date") << "data_vencimento" << QVariant(QString("")) << QVariant();
    QTest::newRow("empty text as launch date") << QString::fromUtf8("data_lançamento") << QVariant(QString(""))
                                               << QVariant();
    QTest::newRow("date value") << "data_pagamento" << QVariant(QDate(2026, 3, 5)) << QVariant("05/03/2026");
    QTest::newRow("no value") << "Descrição" << QVariant() << QVariant();
}

void TestRecordSource::textRoundTrip()
{
    QFETCH(QString, column);
    QFETCH(QVariant, value);
    QFETCH(QVariant, stored);
    const Column c = *columnByName(column);

    for (const char *path : {"AddNew", "Edit", "updateRow", "appendRow"}) {
        Fixture f(1);
        const QString way = QString::fromLatin1(path);
        Status s = Status::success();
        if (way == QLatin1String("AddNew")) {
            QVERIFY(f.rs().AddNew().ok());
            QVERIFY(f.rs().Fields(column).setValue(value).ok());
            s = f.rs().Update();
        } else if (way == QLatin1String("Edit")) {
            QVERIFY(f.rs().Edit().ok());
            QVERIFY(f.rs().Fields(column).setValue(value).ok());
            s = f.rs().Update();
        } else if (way == QLatin1String("updateRow")) {
            s = f.data->updateRow(0, {{c, value}});
        } else {
            s = f.data->appendRow({{c, value}});
        }
        QVERIFY2(s.ok(), qPrintable(way + u' ' + s.reason()));

        const int row = f.data->rowCount() - 1;
        const qint64 id = f.data->idAt(row);
        const QVariant raw = f.stored(id, c);
        QVERIFY2(raw.isNull() == stored.isNull(), path);
        if (!stored.isNull()) {
            QCOMPARE(raw.typeId(), QMetaType::QString);
            QCOMPARE(raw.toString(), stored.toString());
        }

        // Read back: the grid's value and the field, the same.
        const QVariant shown = f.data->value(row, c);
        f.data->setCurrentRow(row);
        const QVariant field = f.rs().Fields(column).Value();
        for (const QVariant &back : {shown, field}) {
            QVERIFY2(back.isNull() == stored.isNull(), path);
            if (!stored.isNull())
                QCOMPARE(back.toString(), stored.toString());
        }
    }
}

// Refusals before anything reaches the file.
void TestRecordSource::refusalsLeaveNothingPending_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("reason");

    QTest::newRow("Edit with no current row") << "Edit" << 0 << "Não há lançamento selecionado.";
    QTest::newRow("Delete with no current row") << "Delete" << 0 << "Não há lançamento selecionado.";
    QTest::newRow("Update with nothing open") << "Update" << 1 << "Não há lançamento aberto";
    QTest::newRow("value with nothing open") << "set" << 1 << "Nenhum lançamento foi aberto";
    QTest::newRow("unknown field") << "unknown" << 1 << "não existe";
    QTest::newRow("field in other case") << "case" << 1 << "não existe";
    QTest::newRow("ID in Edit") << "ID" << 1 << "O ID é numerado pelo próprio arquivo";
    QTest::newRow("ID in AddNew") << "ID new" << 1 << "O ID é numerado pelo próprio arquivo";
    QTest::newRow("number value") << "number" << 1 << "apenas texto ou data";
    QTest::newRow("invalid date value") << "bad date" << 1 << "não é válida";
    QTest::newRow("grid row with ID") << "updateRow ID" << 1 << "O ID é numerado pelo próprio arquivo";
    QTest::newRow("grid new row with ID") << "appendRow ID" << 1 << "O ID é numerado pelo próprio arquivo";
    QTest::newRow("grid row out of range") << "updateRow 5" << 1 << "Não há lançamento selecionado.";
}

void TestRecordSource::refusalsLeaveNothingPending()
{
    QFETCH(QString, action);
    QFETCH(int, rows);
    QFETCH(QString, reason);
    Fixture f(rows);
    const auto before = f.ledger.rows();
    QSignalSpy changed(f.data.get(), &DataControl::rowChanged);
    QSignalSpy appended(f.data.get(), &DataControl::appended);
    QSignalSpy removed(f.data.get(), &DataControl::removed);
    Recordset &rs = f.rs();

    Status s = Status::success();
    if (action == QLatin1String("Edit")) {
        s = rs.Edit();
    } else if (action == QLatin1String("Delete")) {
        s = rs.Delete();
    } else if (action == QLatin1String("Update")) {
        s = rs.Update();
    } else if (action == QLatin1String("set")) {
        s = rs.Fields("nro_documento").setValue(QStringLiteral("x"));
    } else if (action == QLatin1String("unknown") || action == QLatin1String("case")) {
        QVERIFY(rs.AddNew().ok());
        QVERIFY(rs.Fields("nro_documento").setValue(QStringLiteral("x")).ok());
        Field field = rs.Fields(action == QLatin1String("case") ? QString::fromUtf8("descrição") : QStringLiteral("valor"));
        QVERIFY(!field.exists());
        QVariant v = QStringLiteral("stays");
        QVERIFY(!field.read(v).ok());
        QVERIFY(v.isNull());
        s = field.setValue(QStringLiteral("y"));
    } else if (action.startsWith(QLatin1String("ID"))) {
        QVERIFY((action == QLatin1String("ID") ? rs.Edit() : rs.AddNew()).ok());
        QVERIFY(rs.Fields("nro_documento").setValue(QStringLiteral("x")).ok());
        s = rs.Fields("ID").setValue(QStringLiteral("99"));
    } else if (action == QLatin1String("number")) {
        QVERIFY(rs.Edit().ok());
        s = rs.Fields("valor_documento").setValue(42);
    } else if (action == QLatin1String("bad date")) {
        QVERIFY(rs.Edit().ok());
        s = rs.Fields("data_pagamento").setValue(QDate(2026, 2, 31));
    } else if (action == QLatin1String("updateRow ID")) {
        s = f.data->updateRow(0, {{Column::ID, QStringLiteral("99")}, {Column::NroDocumento, QStringLiteral("x")}});
    } else if (action == QLatin1String("appendRow ID")) {
        s = f.data->appendRow({{Column::ID, QStringLiteral("99")}, {Column::NroDocumento, QStringLiteral("x")}});
    } else if (action == QLatin1String("updateRow 5")) {
        s = f.data->updateRow(5, {{Column::NroDocumento, QStringLiteral("x")}});
    }
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(reason), qPrintable(s.reason()));

    QCOMPARE(f.data->editMode(), DataControl::EditMode::None);
    QVERIFY(!rs.Update().ok());   // nothing left to store
    QCOMPARE(f.ledger.rows(), before);
    QCOMPARE(f.data->rowCount(), rows);
    QCOMPARE(changed.count() + appended.count() + removed.count(), 0);
}

// Refusals of the file, for every kind of write.
void TestRecordSource::writeRefusals_data()
{
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("reason");

    const QList<std::pair<const char *, const char *>> conditions{
        {"busy", "está em uso por outro programa"},
        {"read-only", "somente leitura"},
        {"deleted", "não existe mais"},
        {"replaced", "substituído"},
        {"full", "Não há espaço"},
        {"row gone", "não existe mais no arquivo"},
    };
    for (const auto &[condition, reason] : conditions) {
        for (const char *write : {"Edit", "AddNew", "updateRow", "appendRow", "Delete"}) {
            const QString c = QString::fromLatin1(condition);
            const QString w = QString::fromLatin1(write);
            // A new row needs no old one; removing a row needs no room.
            if ((c == QLatin1String("row gone") && (w == QLatin1String("AddNew") || w == QLatin1String("appendRow")))
                || (c == QLatin1String("full") && w == QLatin1String("Delete")))
                continue;
            QTest::newRow(qPrintable(c + u'/' + w)) << c << w << QString::fromUtf8(reason);
        }
    }
}

void TestRecordSource::writeRefusals()
{
    QFETCH(QString, condition);
    QFETCH(QString, write);
    QFETCH(QString, reason);
    Fixture f(3);
    f.data->setCurrentRow(1);
    const QString path = f.ledger.path();
    const auto before = f.ledger.rows();
    Recorder recorder(*f.data);

    std::unique_ptr<FileLock> lock;
    if (condition == QLatin1String("busy")) {
        setBusyTimeout(f.store, 100);
        lock = std::make_unique<FileLock>(path);
    } else if (condition == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else if (condition == QLatin1String("deleted")) {
        QVERIFY(QFile::remove(path));
    } else if (condition == QLatin1String("replaced")) {
        QVERIFY(QFile::copy(path, path + QStringLiteral(".new")));
        QCOMPARE(std::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                             QFile::encodeName(path).constData()),
                 0);
    } else if (condition == QLatin1String("full")) {
        const std::unique_ptr<db::Query> q = f.store.connection().prepare(QStringLiteral("PRAGMA page_count"));
        QVERIFY(q->next());
        const qint64 pages = q->integer(0);
        q->reset();
        QVERIFY(f.store.connection().exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)).ok());
    } else if (condition == QLatin1String("row gone")) {
        f.ledger.exec(QStringLiteral("DELETE FROM a_pagar WHERE ID = 2"));
    }

    // Big enough to need new pages.
    const QString value = QStringLiteral("x").repeated(20000);
    Status s = Status::success();
    if (write == QLatin1String("Edit") || write == QLatin1String("AddNew")) {
        QVERIFY((write == QLatin1String("Edit") ? f.rs().Edit() : f.rs().AddNew()).ok());
        QVERIFY(f.rs().Fields("Descrição").setValue(value).ok());
        s = f.rs().Update();
    } else if (write == QLatin1String("updateRow")) {
        s = f.data->updateRow(1, {{Column::Descricao, value}});
    } else if (write == QLatin1String("appendRow")) {
        s = f.data->appendRow({{Column::Descricao, value}});
    } else {
        s = f.rs().Delete();
    }
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(reason), qPrintable(s.reason()));

    QCOMPARE(f.data->editMode(), DataControl::EditMode::None);
    QVERIFY(!f.rs().Update().ok());
    QCOMPARE(recorder.events, QStringList{});
    QCOMPARE(f.data->rowCount(), 3);
    QCOMPARE(f.data->currentRow(), 1);

    lock.reset();
    if (condition == QLatin1String("deleted")) {
        QVERIFY(!QFile::exists(path));
    } else if (condition == QLatin1String("row gone")) {
        QCOMPARE(f.ledger.count(), 2);
        QCOMPARE(f.ledger.rows(), QList<QVariantList>({before[0], before[2]}));
    } else {
        QCOMPARE(f.ledger.rows(), before);
    }
    QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));

    // The same write goes through once the cause is gone.
    if (condition == QLatin1String("busy") || condition == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(f.data->updateRow(1, {{Column::Descricao, value}}).ok());
        QCOMPARE(f.stored(2, Column::Descricao).toString(), value);
    }
}

void TestRecordSource::busyFileIsWaitedFor()
{
    Fixture f(1);
    std::promise<void> locked;
    std::thread other([&] {
        FileLock lock(f.ledger.path());
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    locked.get_future().wait();
    const Status s = f.data->updateRow(0, {{Column::NroDocumento, QStringLiteral("depois")}});
    other.join();
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    QCOMPARE(f.stored(1, Column::NroDocumento).toString(), QStringLiteral("depois"));
}

void TestRecordSource::editWritesOnlyTheColumnsSet()
{
    Fixture f(1);
    // Another copy changes the description after this one read the row.
    f.ledger.exec(QString::fromUtf8("UPDATE a_pagar SET \"Descrição\" = 'da outra cópia' WHERE ID = 1"));
    QVERIFY(f.rs().Edit().ok());
    QVERIFY(f.rs().Fields("data_pagamento").setValue(QDate(2026, 3, 6)).ok());
    QVERIFY(f.rs().Update().ok());
    const QVariantList row = f.ledger.row(1);
    QCOMPARE(row[index(Column::DataPagamento)].toString(), QStringLiteral("06/03/2026"));
    QCOMPARE(row[index(Column::Descricao)].toString(), QStringLiteral("da outra cópia"));
    QCOMPARE(row[index(Column::NroDocumento)].toString(), QStringLiteral("1"));

    // Opened and stored with nothing set: nothing written, nothing refused.
    const auto before = f.ledger.bytes();
    QVERIFY(f.rs().Edit().ok());
    QVERIFY(f.rs().Update().ok());
    QCOMPARE(f.ledger.bytes(), before);
}

void TestRecordSource::fieldsDuringPendingRow()
{
    Fixture f(2);
    Recordset &rs = f.rs();
    QVERIFY(rs.AddNew().ok());
    QCOMPARE(f.data->editMode(), DataControl::EditMode::AddNew);
    QVERIFY(rs.Fields("nro_documento").Value().isNull());
    QVERIFY(rs.Fields("ID").Value().isNull());
    QVERIFY(rs.Fields("nro_documento").setValue(QStringLiteral("novo")).ok());
    QVERIFY(rs.Fields("data_pagamento").setValue(QString("")).ok());
    QVERIFY(rs.Fields("data_vencimento").setValue(QDate(2026, 4, 1)).ok());
    QCOMPARE(rs.Fields("nro_documento").Value(), QVariant(QStringLiteral("novo")));
    QVERIFY(rs.Fields("data_pagamento").Value().isNull());
    QCOMPARE(rs.Fields("data_vencimento").Value(), QVariant(QStringLiteral("01/04/2026")));
    rs.CancelUpdate();
    QCOMPARE(f.data->editMode(), DataControl::EditMode::None);
    QCOMPARE(rs.Fields("nro_documento").Value(), QVariant(QStringLiteral("1")));
    QCOMPARE(f.ledger.count(), 2);

    f.data->setCurrentRow(1);
    QVERIFY(rs.Edit().ok());
    QCOMPARE(rs.Fields("Descrição").Value(), QVariant(QStringLiteral("Lançamento 2")));
    QVERIFY(rs.Fields("Descrição").setValue(QStringLiteral("outra")).ok());
    QCOMPARE(rs.Fields("Descrição").Value(), QVariant(QStringLiteral("outra")));
    QCOMPARE(rs.Fields("ID").Value(), QVariant(QStringLiteral("2")));
    QVERIFY(rs.Update().ok());
    QCOMPARE(f.stored(2, Column::Descricao).toString(), QStringLiteral("outra"));
    QCOMPARE(f.stored(1, Column::Descricao).toString(), QStringLiteral("Lançamento 1"));
}

void TestRecordSource::fieldsReadTheStoredRow()
{
    Fixture f(1);
    f.ledger.exec(QStringLiteral("UPDATE a_pagar SET data_pagamento = '07/03/2026' WHERE ID = 1"));
    // A window copies what is stored now.
    QCOMPARE(f.data->recordset().Fields("data_pagamento").Value(), QVariant(QStringLiteral("07/03/2026")));

    f.ledger.exec(QStringLiteral("DELETE FROM a_pagar"));
    QVariant v;
    const Status s = f.data->recordset().Fields("nro_documento").read(v);
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("não existe mais")), qPrintable(s.reason()));

    Fixture empty;
    QVERIFY(!empty.rs().Fields("nro_documento").read(v).ok());
}

void TestRecordSource::refreshAndEof()
{
    Fixture f(3);
    Recorder recorder(*f.data);
    QVERIFY(!f.rs().Eof());
    QCOMPARE(f.data->recordSource(), QStringLiteral("a_pagar"));

    // The statement takes effect at the refresh.
    f.data->setRecordSource(QStringLiteral("SELECT * FROM a_pagar WHERE nro_documento = ?"), {QStringLiteral("2")});
    QCOMPARE(f.data->rowCount(), 3);
    QVERIFY(f.rs().Edit().ok());
    QVERIFY(f.data->Refresh().ok());
    QCOMPARE(f.data->editMode(), DataControl::EditMode::None);   // a refresh drops an open row
    QCOMPARE(f.data->rowCount(), 1);
    QCOMPARE(f.data->idAt(0), 2);
    QCOMPARE(f.data->currentRow(), 0);
    QCOMPARE(recorder.events, QStringList({"aboutToReset", "reset", "current 0"}));

    f.data->setRecordSource(QStringLiteral("SELECT * FROM a_pagar WHERE nro_documento = ?"), {QStringLiteral("9")});
    QVERIFY(f.data->Refresh().ok());
    QVERIFY(f.rs().Eof());
    QCOMPARE(f.data->currentRow(), -1);

    f.data->setRecordSource(QStringLiteral("SELECT * FROM a_pagar"));
    QVERIFY(f.data->Refresh().ok());
    QCOMPARE(f.data->rowCount(), 3);

    recorder.events.clear();
    f.data->setRecordSource(QStringLiteral("SELECT * FROM a_pagar WHERE data_vencimento = ?"), {QStringLiteral("ontem")});
    const Status s = f.data->Refresh();
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("Informe uma data válida")), qPrintable(s.reason()));
    // A refusal keeps the rows shown, and the current row.
    QCOMPARE(f.data->rowCount(), 3);
    QVERIFY(!f.rs().Eof());
    QCOMPARE(f.data->currentRow(), 0);
    QCOMPARE(recorder.events, QStringList());
}

// Another tool renamed a column: the filter must fail loudly, not compare a
// string literal and report "no rows".
void TestRecordSource::columnGoneBehindOurBackIsRefused()
{
    Fixture f(2);
    f.ledger.exec(QStringLiteral("ALTER TABLE a_pagar RENAME COLUMN data_pagamento TO pago_em"));
    f.data->setRecordSource(QStringLiteral("SELECT * FROM a_pagar WHERE data_pagamento IS NULL"));
    QVERIFY(!f.data->Refresh().ok());
    QCOMPARE(f.data->knownRows(), 2);   // what was shown stays
}

void TestRecordSource::declarationsChangeNothingFound_data()
{
    QTest::addColumn<QString>("textExtra");   // after TEXT, on the text columns
    QTest::addColumn<QString>("dateExtra");   // and on the date columns
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QList<qint64>>("found");

    const QString search = QStringLiteral("SELECT * FROM a_pagar WHERE [%1] = ?");
    const std::pair<const char *, std::pair<QString, QString>> files[] = {
        {"as the program makes it", {QString(), QString()}},
        {"NOCASE", {QStringLiteral("COLLATE NOCASE"), QStringLiteral("COLLATE NOCASE")}},
        {"RTRIM", {QStringLiteral("COLLATE RTRIM"), QStringLiteral("COLLATE RTRIM")}},
        {"NOCASE on the dates only", {QString(), QStringLiteral("COLLATE NOCASE")}},
    };
    for (const auto &[name, extra] : files) {
        const auto row = [&, name = name, extra = extra](const char *what, const QString &statement,
                                                         const QVariantList &params, const QList<qint64> &found) {
            QTest::addRow("%s: %s", name, what) << extra.first << extra.second << statement << params << found;
        };
        row("Descrição, other case", search.arg(QStringLiteral("Descrição")), {QStringLiteral("aluguel")}, {2});
        row("Descrição, capitals", search.arg(QStringLiteral("Descrição")), {QStringLiteral("ALVO")}, {});
        row("document number", search.arg(QStringLiteral("nro_documento")), {QStringLiteral("NF1")}, {1});
        row("document number, trailing blanks", search.arg(QStringLiteral("nro_documento")),
            {QStringLiteral("NF1   ")}, {3});
        row("due today", QStringLiteral("SELECT * FROM a_pagar WHERE data_vencimento = #05/03/2026#"), {}, {1, 2});
        row("overdue", QStringLiteral("SELECT * FROM a_pagar WHERE data_vencimento < #05/03/2026#"), {}, {4});
        row("payment date", search.arg(QStringLiteral("data_pagamento")), {QDate(2026, 3, 4)}, {2});
        row("paid", QStringLiteral("SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL"), {}, {2, 3});
        row("unpaid", QStringLiteral("SELECT * FROM a_pagar WHERE data_pagamento IS NULL"), {}, {1, 4});
    }
}

// What a file declares for a column (a collation that ignores case or
// trailing blanks) must not change what a search or a filter finds: the
// program compares exact text and calendar days.
void TestRecordSource::declarationsChangeNothingFound()
{
    QFETCH(QString, textExtra);
    QFETCH(QString, dateExtra);
    QFETCH(QString, statement);
    QFETCH(QVariantList, params);
    QFETCH(QList<qint64>, found);

    TempLedger ledger;
    ledger.redeclare(textExtra, dateExtra);
    ledger.insert({"NF1", "05/03/2026", "", "", "", "ALUGUEL", "", QVariant()});
    ledger.insert({"nf1", "5/3/2026", "", "", "", "aluguel", "", "04/03/2026"});
    ledger.insert({"NF1   ", "05/03/2026 ", "", "", "", "aluguel ", "", "04/03/2026  "});
    ledger.insert({"alvo", "04/03/2026", "", "", "", "alvo", "", QVariant()});
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl data(store, brazilianDates());
    data.setRecordSource(statement, params);
    QVERIFY(data.Refresh().ok());
    QList<qint64> listed;
    for (int row = 0; row < data.rowCount(); ++row)
        listed.append(data.idAt(row));
    QCOMPARE(listed, found);
}

void TestRecordSource::newRowTakesNoDefault_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("the grid's new row") << "appendRow";
    QTest::newRow("AddNew") << "AddNew";
}

// A file may declare a DEFAULT for its columns; a new row still holds only
// what was typed, an untyped payment date no value: the bill is unpaid.
void TestRecordSource::newRowTakesNoDefault()
{
    QFETCH(QString, way);
    TempLedger ledger;
    ledger.redeclare(QStringLiteral("DEFAULT 'padrão'"), QStringLiteral("DEFAULT '01/01/2000'"));
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl data(store, brazilianDates());
    QVERIFY(data.Refresh().ok());
    if (way == QLatin1String("appendRow")) {
        QVERIFY(data.appendRow({{Column::NroDocumento, QStringLiteral("NF 9")}}).ok());
    } else {
        QVERIFY(data.recordset().AddNew().ok());
        QVERIFY(data.recordset().Fields(QStringLiteral("nro_documento")).setValue(QStringLiteral("NF 9")).ok());
        QVERIFY(data.recordset().Update().ok());
    }
    const QList<QVariantList> rows = ledger.rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].mid(1), (QVariantList{QStringLiteral("NF 9"), {}, {}, {}, {}, {}, {}, {}}));

    data.setRecordSource(QStringLiteral("SELECT * FROM a_pagar WHERE data_pagamento IS NULL"));
    QVERIFY(data.Refresh().ok());
    QCOMPARE(data.rowCount(), 1);
}

void TestRecordSource::changedRowShowsInPlace()
{
    Fixture f(3);
    f.data->setCurrentRow(1);
    QCOMPARE(f.data->value(1, Column::NroDocumento), QVariant(QStringLiteral("2")));   // cached now
    Recorder recorder(*f.data);
    QVERIFY(f.rs().Edit().ok());
    QVERIFY(f.rs().Fields("data_pagamento").setValue(QDate(2026, 3, 5)).ok());
    QVERIFY(f.rs().Update().ok());
    QCOMPARE(recorder.events, QStringList{"rowChanged 1"});
    QCOMPARE(f.data->value(1, Column::DataPagamento), QVariant(QStringLiteral("05/03/2026")));
    QCOMPARE(f.data->currentRow(), 1);

    recorder.events.clear();
    QVERIFY(f.data->updateRow(2, {{Column::NroDocumento, QStringLiteral("três")}}).ok());
    QCOMPARE(recorder.events, QStringList{"rowChanged 2"});
    QCOMPARE(f.data->value(2, Column::NroDocumento), QVariant(QStringLiteral("três")));
}

void TestRecordSource::addedRowShowsAtTheEnd()
{
    Fixture f(2);
    // Under a filter the new row still shows, at the end, until the next refresh.
    f.data->setRecordSource(QStringLiteral("SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL"));
    QVERIFY(f.data->Refresh().ok());
    QCOMPARE(f.data->rowCount(), 0);
    Recorder recorder(*f.data);

    QVERIFY(f.rs().AddNew().ok());
    QVERIFY(f.rs().Fields("nro_documento").setValue(QStringLiteral("novo")).ok());
    QVERIFY(f.rs().Update().ok());
    QCOMPARE(recorder.events, QStringList({"aboutToAppend 0", "appended 0"}));
    QCOMPARE(f.data->rowCount(), 1);
    QCOMPARE(f.data->idAt(0), 3);
    QCOMPARE(f.data->value(0, Column::NroDocumento), QVariant(QStringLiteral("novo")));
    QCOMPARE(f.data->currentRow(), -1);

    recorder.events.clear();
    QVERIFY(f.data->appendRow({}).ok());   // the grid's blank new row, left empty
    QCOMPARE(recorder.events, QStringList({"aboutToAppend 1", "appended 1"}));
    const QVariantList stored = f.ledger.row(f.data->idAt(1));
    for (int i = 1; i < ColumnCount; ++i)
        QVERIFY(stored[i].isNull());
}

void TestRecordSource::deletedRowGoes_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("after");   // the current row afterwards
    QTest::addColumn<qint64>("afterId");
    QTest::newRow("first") << 3 << 0 << 0 << qint64(2);
    QTest::newRow("middle: the next row") << 3 << 1 << 1 << qint64(3);
    QTest::newRow("last: the previous row") << 3 << 2 << 1 << qint64(2);
    QTest::newRow("only row: none") << 1 << 0 << -1 << qint64(-1);
}

void TestRecordSource::deletedRowGoes()
{
    QFETCH(int, rows);
    QFETCH(int, current);
    QFETCH(int, after);
    QFETCH(qint64, afterId);
    Fixture f(rows);
    f.data->setCurrentRow(current);
    const qint64 goneId = f.data->idAt(current);
    Recorder recorder(*f.data);

    QVERIFY(f.rs().Delete().ok());
    QCOMPARE(recorder.events, QStringList({QStringLiteral("aboutToRemove %1").arg(current),
                                           QStringLiteral("removed %1").arg(current),
                                           QStringLiteral("current %1").arg(after)}));
    QCOMPARE(f.data->rowCount(), rows - 1);
    QCOMPARE(f.data->currentRow(), after);
    QCOMPARE(f.data->idAt(after), afterId);
    QCOMPARE(f.rs().Eof(), rows == 1);
    QVERIFY(f.ledger.row(goneId).isEmpty());
    QCOMPARE(f.ledger.count(), rows - 1);
    if (after >= 0)
        QCOMPARE(f.rs().Fields("nro_documento").Value(), QVariant(QString::number(afterId)));
}

void TestRecordSource::largeLedgerReadsInBatches()
{
    Fixture f;
    f.ledger.fill(5000);
    QVERIFY(f.data->Refresh().ok());
    QCOMPARE(f.data->rowCount(), 5000);
    const auto nro = [&](int row) { return f.data->value(row, Column::NroDocumento).toString(); };

    // Past the handful of batches kept, and back.
    for (int row = 0; row < 5000; row += 97)
        QCOMPARE(nro(row), QString::number(row + 1));
    QCOMPARE(nro(4999), QStringLiteral("5000"));
    QCOMPARE(nro(0), QStringLiteral("1"));

    f.data->setCurrentRow(300);
    QVERIFY(f.rs().Delete().ok());
    QCOMPARE(nro(300), QStringLiteral("302"));
    QCOMPARE(nro(299), QStringLiteral("300"));
    QCOMPARE(nro(4998), QStringLiteral("5000"));

    QVERIFY(f.data->appendRow({{Column::NroDocumento, QStringLiteral("novo")}}).ok());
    QCOMPARE(nro(4999), QStringLiteral("novo"));
    QCOMPARE(nro(4998), QStringLiteral("5000"));

    QVERIFY(f.data->updateRow(4000, {{Column::NroDocumento, QStringLiteral("mudou")}}).ok());
    QCOMPARE(nro(4000), QStringLiteral("mudou"));
    QCOMPARE(nro(4001), QStringLiteral("4003"));
}

void TestRecordSource::holdsNoLockBetweenOperations()
{
    // Other copies of the program share the file: an idle one must not keep
    // them from writing.
    Fixture f(600);
    QVERIFY(fileIsFree(f.ledger.path()));
    (void)f.data->value(0, Column::Descricao);
    (void)f.data->value(599, Column::Descricao);
    QVERIFY(fileIsFree(f.ledger.path()));
    (void)f.rs().Fields("Descrição").Value();
    QVERIFY(fileIsFree(f.ledger.path()));
    QVERIFY(f.rs().Edit().ok());
    QVERIFY(f.rs().Fields("Descrição").setValue(QStringLiteral("x")).ok());
    QVERIFY(f.rs().Update().ok());
    QVERIFY(fileIsFree(f.ledger.path()));
    QVERIFY(!f.rs().Fields("ID").setValue(QStringLiteral("1")).ok());
    f.data->setRecordSource(QStringLiteral("SELECT * FROM a_pagar WHERE data_vencimento < #06/03/2026#"));
    QVERIFY(f.data->Refresh().ok());
    QCOMPARE(f.data->rowCount(), 600);
    QVERIFY(fileIsFree(f.ledger.path()));
}

void TestRecordSource::twoCopiesShareTheFile()
{
    Fixture one(2);
    Store otherStore;
    QVERIFY(otherStore.open(one.ledger.path()).ok());
    DataControl other(otherStore, brazilianDates());
    QVERIFY(other.Refresh().ok());

    QVERIFY(one.data->appendRow({{Column::NroDocumento, QStringLiteral("da primeira")}}).ok());
    QVERIFY(other.updateRow(0, {{Column::NroDocumento, QStringLiteral("da segunda")}}).ok());
    QVERIFY(other.Refresh().ok());
    QCOMPARE(other.rowCount(), 3);
    QCOMPARE(other.value(2, Column::NroDocumento), QVariant(QStringLiteral("da primeira")));
    QCOMPARE(one.rs().Fields("nro_documento").Value(), QVariant(QStringLiteral("da segunda")));

    // A row the other copy removed cannot be changed here.
    QVERIFY(other.recordset().Delete().ok());
    const Status s = one.data->updateRow(0, {{Column::Descricao, QStringLiteral("tarde")}});
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(QStringLiteral("não existe mais")), qPrintable(s.reason()));
    QCOMPARE(one.ledger.count(), 2);
}

QTEST_GUILESS_MAIN(TestRecordSource)
#include "tst_record_source.moc"
