/*
 * Tests the small query language that the data control accepts, on two levels. accepted() and
 * refused() call Statement::translate directly and look at the condition and the bound values it
 * produces. The comparison tests go through selected(), which runs the statement on a temporary
 * ledger file and returns the IDs found. Those IDs follow the order of insertion from 1, so the
 * expected lists name rows by their place in the inserted data.
 */
#include "ledger/record_source.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/statement.h"
#include "ledger/store.h"
#include "support/dates.h"
#include "support/temp_ledger.h"

#include <QtTest/QTest>

using namespace ledger;

class TestStatement : public QObject {
    Q_OBJECT
private slots:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void dateComparisons_data();
    void dateComparisons();
    void textComparisons_data();
    void textComparisons();
};

namespace {

// The IDs a statement selects from a ledger, through Data1.
QList<qint64> selected(const TempLedger &ledger, const DateRule &rule, const QString &statement,
                       const QVariantList &params, Status *status = nullptr)
{
    Store store;
    // qFatal and not QVERIFY, because QVERIFY returns without a value and cannot be used in a
    // function that returns a list.
    if (!store.open(ledger.path()))
        qFatal("cannot open the test ledger");
    DataControl data(store, rule);
    data.setRecordSource(statement, params);
    // A failed refresh is reported only through status. Callers have to check it, since an empty
    // list is also a valid result.
    const Status s = data.Refresh();
    if (status)
        *status = s;
    // Collected in the order of the data control's rows; the expected lists are ascending, so that
    // order is tested as well.
    QList<qint64> ids;
    for (int row = 0; row < data.rowCount(); ++row)
        ids.append(data.idAt(row));
    return ids;
}

} // namespace

void TestStatement::accepted_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QString>("condition");   // "*": any non-empty condition
    QTest::addColumn<QVariantList>("binds");

    // A bare table name means the same as SELECT * without WHERE: an empty condition and nothing
    // to bind.
    QTest::newRow("table name") << "a_pagar" << QVariantList{} << "" << QVariantList{};
    QTest::newRow("whole table") << "SELECT * FROM a_pagar" << QVariantList{} << "" << QVariantList{};
    QTest::newRow("keywords in small letters") << "select * from a_pagar" << QVariantList{} << ""
                                               << QVariantList{};
    QTest::newRow("blanks around") << "  SELECT  *  FROM  a_pagar  " << QVariantList{} << ""
                                   << QVariantList{};
    // The NULL tests need no value, so their condition can be compared exactly, with the column
    // name in double quotes.
    QTest::newRow("paid") << "SELECT * FROM a_pagar WHERE data_pagamento IS NOT NULL" << QVariantList{}
                          << "\"data_pagamento\" IS NOT NULL" << QVariantList{};
    QTest::newRow("unpaid") << "SELECT * FROM a_pagar WHERE data_pagamento IS NULL" << QVariantList{}
                            << "\"data_pagamento\" IS NULL" << QVariantList{};
    // A date literal leaves the statement and becomes a bound value, year first: #05/03/2026#
    // turns into 2026-03-05.
    QTest::newRow("due today") << "SELECT * FROM a_pagar WHERE data_vencimento = #05/03/2026#"
                               << QVariantList{} << "*" << QVariantList{"2026-03-05"};
    // Blanks around the operator and leading zeros are optional; 5/3/2026 binds the same value as
    // 05/03/2026.
    QTest::newRow("overdue, no blanks") << "SELECT * FROM a_pagar WHERE data_vencimento<#5/3/2026#"
                                        << QVariantList{} << "*" << QVariantList{"2026-03-05"};
    // Brackets allow a column name with accents. The text is read day first, so 01/12/2025 is 1
    // December and binds 2025-12-01.
    QTest::newRow("date parameter as text") << "SELECT * FROM a_pagar WHERE [data_lançamento] = ?"
                                            << QVariantList{"01/12/2025"} << "*" << QVariantList{"2025-12-01"};
    // A QDate needs no reading by locale, yet it is bound in the same year-first text form.
    QTest::newRow("date parameter as date") << "SELECT * FROM a_pagar WHERE data_pagamento = ?"
                                            << QVariantList{QDate(2026, 1, 2)} << "*"
                                            << QVariantList{"2026-01-02"};
    // An apostrophe and a semicolon inside a parameter are plain data and are bound unchanged; in
    // the statement itself such text is refused, as the rows of refused_data() show.
    QTest::newRow("text parameter") << "SELECT * FROM a_pagar WHERE [Descrição] = ?"
                                    << QVariantList{"Conta d'água; DROP TABLE a_pagar"} << "*"
                                    << QVariantList{"Conta d'água; DROP TABLE a_pagar"};
    // On a text column an empty text is a value to compare with. On a date column it is refused.
    QTest::newRow("empty text parameter") << "SELECT * FROM a_pagar WHERE nro_documento = ?"
                                          << QVariantList{""} << "*" << QVariantList{""};
}

void TestStatement::accepted()
{
    QFETCH(QString, statement);
    QFETCH(QVariantList, params);
    QFETCH(QString, condition);
    QFETCH(QVariantList, binds);

    Translation t;
    const Status s = Statement::translate(statement, params, brazilianDates(), sqlite::dialect(), t);
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    // "*" is used where the condition depends on how the dialect writes the comparison; only its
    // presence is checked then.
    if (condition == QLatin1String("*"))
        QVERIFY(!t.condition.isEmpty());
    else
        QCOMPARE(t.condition, condition);
    QCOMPARE(t.binds, binds);
    // What the user typed travels only as a bound value.
    for (const QVariant &p : params)
        if (p.typeId() == QMetaType::QString && !p.toString().isEmpty())
            QVERIFY(!t.condition.contains(p.toString()));
    // The loop above looks only at text parameters. This covers date literals and the QDate
    // parameter, whose rows all use the year 2026.
    QVERIFY(!t.condition.contains(QStringLiteral("2026")));
}

// Anything outside the small grammar gets one general reason. Statements that can be parsed but
// name a wrong column, date or number of values get a reason of their own.
void TestStatement::refused_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QString>("reason");   // part of the reason

    const QString unknown = QStringLiteral("Instrução não reconhecida");
    QTest::newRow("empty") << "" << QVariantList{} << unknown;
    QTest::newRow("other table") << "SELECT * FROM fornecedores" << QVariantList{} << unknown;
    QTest::newRow("some columns") << "SELECT nro_documento FROM a_pagar" << QVariantList{} << unknown;
    QTest::newRow("delete") << "DELETE FROM a_pagar" << QVariantList{} << unknown;
    // The whole input has to be one statement: a valid beginning does not help when more text
    // follows it.
    QTest::newRow("second statement") << "SELECT * FROM a_pagar; DROP TABLE a_pagar" << QVariantList{}
                                      << unknown;
    // Text can come in only through a parameter; the sole literal the language has is a date
    // between # signs.
    QTest::newRow("quoted text literal") << "SELECT * FROM a_pagar WHERE nro_documento = 'x'"
                                         << QVariantList{} << unknown;
    QTest::newRow("OR") << "SELECT * FROM a_pagar WHERE nro_documento = ? OR 1 = 1" << QVariantList{"x"}
                        << unknown;
    QTest::newRow("LIKE") << "SELECT * FROM a_pagar WHERE nro_documento LIKE ?" << QVariantList{"x"}
                          << unknown;
    QTest::newRow("open bracket") << "SELECT * FROM a_pagar WHERE [nro_documento = ?" << QVariantList{"x"}
                                  << unknown;
    QTest::newRow("IS without NULL") << "SELECT * FROM a_pagar WHERE data_pagamento IS" << QVariantList{}
                                     << unknown;
    QTest::newRow("unknown column") << "SELECT * FROM a_pagar WHERE valor = ?" << QVariantList{"1"}
                                    << "não existe";
    // Keywords may be written in any case, but column names may not: the column is Descrição, with
    // a capital D.
    QTest::newRow("column in other case") << "SELECT * FROM a_pagar WHERE descrição = ?"
                                          << QVariantList{"x"} << "não existe";
    // The form is right but the day does not exist, so the calendar is checked too and the date
    // does not roll over into March.
    QTest::newRow("impossible literal") << "SELECT * FROM a_pagar WHERE data_vencimento = #31/02/2026#"
                                        << QVariantList{} << "não é uma data válida";
    // An input mask that was never filled in is not taken as "no date".
    QTest::newRow("blank mask literal") << "SELECT * FROM a_pagar WHERE data_vencimento = #__/__/____#"
                                        << QVariantList{} << "não é uma data válida";
    // #5/3/2026# is accepted, so it is the two-digit year that makes this one fail.
    QTest::newRow("month-first literal") << "SELECT * FROM a_pagar WHERE data_vencimento = #3/5/26#"
                                         << QVariantList{} << "não é uma data válida";
    // The kind of literal must suit the column. The same characters are allowed on this column as
    // a text parameter.
    QTest::newRow("date literal on text column") << "SELECT * FROM a_pagar WHERE nro_documento = #05/03/2026#"
                                                 << QVariantList{} << "texto";
    // The reason states how many values the statement asks for, not how many were given: 1 here, 0
    // in the next row.
    QTest::newRow("parameter missing") << "SELECT * FROM a_pagar WHERE data_vencimento = ?"
                                       << QVariantList{} << "pede 1 valor";
    QTest::newRow("parameter too many") << "SELECT * FROM a_pagar WHERE data_pagamento IS NULL"
                                        << QVariantList{"x"} << "pede 0 valor";
    QTest::newRow("date parameter unreadable") << "SELECT * FROM a_pagar WHERE data_vencimento = ?"
                                               << QVariantList{"5 de março"} << "Informe uma data válida";
    QTest::newRow("date parameter partly typed") << "SELECT * FROM a_pagar WHERE data_vencimento = ?"
                                                 << QVariantList{"05/0_/2026"} << "Informe uma data válida";
    // An empty text does not stand for NULL; unpaid entries are found with IS NULL.
    QTest::newRow("date parameter empty") << "SELECT * FROM a_pagar WHERE data_pagamento = ?"
                                          << QVariantList{""} << "Informe uma data válida";
    // A number is not taken as a date, even when its digits read like one.
    QTest::newRow("date parameter number") << "SELECT * FROM a_pagar WHERE data_pagamento = ?"
                                           << QVariantList{20260305} << "Informe uma data válida";
    // The reverse case: a QDate is not turned into text for a text column, where its format would
    // be a guess.
    QTest::newRow("text parameter as date") << "SELECT * FROM a_pagar WHERE nro_documento = ?"
                                            << QVariantList{QDate(2026, 3, 5)} << "deve ser um texto";
}

void TestStatement::refused()
{
    QFETCH(QString, statement);
    QFETCH(QVariantList, params);
    QFETCH(QString, reason);

    Translation t;
    const Status s = Statement::translate(statement, params, brazilianDates(), sqlite::dialect(), t);
    QVERIFY(!s.ok());
    QVERIFY2(s.reason().contains(reason), qPrintable(s.reason()));
    // A refusal must leave nothing in the translation, so a caller cannot run half a condition by
    // mistake.
    QVERIFY(t.condition.isEmpty());
    QVERIFY(t.binds.isEmpty());
}

// Stored due dates, and which of them each comparison with 5 March 2026
// selects. A day/month mix-up would show on 03/05 and 01/04.
void TestStatement::dateComparisons_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QList<qint64>>("ids");

    const QString br = QStringLiteral("pt_BR");
    const QString where = QStringLiteral("SELECT * FROM a_pagar WHERE data_vencimento ");
    // IDs 1 and 2 hold the same day written as 05/03/2026 and 5/3/2026, so they match together
    // only if dates are compared and not their text.
    const QList<qint64> today{1, 2};
    // ID 12 is 12/12/2025. Compared as text it would come after 05/03/2026, so its place in this
    // list shows that the year counts first.
    const QList<qint64> before{3, 11, 12};
    const QList<qint64> after{4, 5, 13};
    QTest::newRow("today") << br << where + "= #05/03/2026#" << QVariantList{} << today;
    QTest::newRow("before") << br << where + "< #05/03/2026#" << QVariantList{} << before;
    QTest::newRow("after") << br << where + "> #05/03/2026#" << QVariantList{} << after;
    // The union of today and before. Rows whose text is not a readable date appear in neither, and
    // so not here.
    QTest::newRow("up to today") << br << where + "<= #05/03/2026#" << QVariantList{}
                                 << QList<qint64>{1, 2, 3, 11, 12};
    QTest::newRow("from today") << br << where + ">= #05/03/2026#" << QVariantList{}
                                << QList<qint64>{1, 2, 4, 5, 13};
    // Unreadable dates and NULL are left out of "not equal" too: of 16 rows, 2 are today and 8
    // have no usable date, which leaves 6.
    QTest::newRow("not today") << br << where + "<> #05/03/2026#" << QVariantList{}
                               << QList<qint64>{3, 4, 5, 11, 12, 13};
    QTest::newRow("literal in short form") << br << where + "= #5/3/2026#" << QVariantList{} << today;
    QTest::newRow("parameter as text") << br << where + "= ?" << QVariantList{"5/03/2026"} << today;
    QTest::newRow("parameter as date") << br << where + "= ?" << QVariantList{QDate(2026, 3, 5)} << today;
    // The same digits with day and month exchanged select only ID 5, stored as 03/05/2026.
    QTest::newRow("3 May is not 5 March") << br << where + "= #03/05/2026#" << QVariantList{}
                                          << QList<qint64>{5};
    // These two look at what is stored and not at whether it can be read: the empty text of ID 10
    // counts as not NULL, and only ID 9 is NULL.
    QTest::newRow("is null") << br << where + "IS NULL" << QVariantList{} << QList<qint64>{9};
    QTest::newRow("is not null") << br << where + "IS NOT NULL" << QVariantList{}
                                 << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16};
    // With "." as the locale's separator 05.03.2026 becomes readable, so ID 16 joins. Dates stored
    // with slashes are still understood, so IDs 1 and 2 stay.
    QTest::newRow("ru_RU literal") << "ru_RU" << where + "= #05.03.2026#" << QVariantList{}
                                   << QList<qint64>{1, 2, 16};
    QTest::newRow("ru_RU before") << "ru_RU" << where + "< #5.3.2026#" << QVariantList{} << before;
}

void TestStatement::dateComparisons()
{
    QFETCH(QString, locale);
    QFETCH(QString, statement);
    QFETCH(QVariantList, params);
    QFETCH(QList<qint64>, ids);

    TempLedger ledger;
    // The number beside each value is the ID it receives. Inserting a value in the middle would
    // shift those after it and with them the expected lists.
    const QVariantList dueDates{
        "05/03/2026",   // 1 today
        "5/3/2026",     // 2 today, short form
        "04/03/2026",   // 3 before
        "06/03/2026",   // 4 after
        "03/05/2026",   // 5 3 May: after
        "__/__/____",   // 6 blank mask
        "0_/03/2026",   // 7 partly typed
        "31/02/2026",   // 8 impossible
        QVariant(),     // 9 no value
        "",             // 10 empty text (written behind the program's back)
        "05/03/2025",   // 11 a year before
        "12/12/2025",   // 12 before
        "01/04/2026",   // 13 1 April: after
        " 05/03/2026",  // 14 blank before
        "2026-03-05",   // 15 not day first
        "05.03.2026",   // 16 a date only where "." is the separator
    };
    for (const QVariant &due : dueDates)
        ledger.insert({"n", due, "", "", "", "", "", QVariant()});

    Status s = Status::success();
    // The locale reaches only the reading of dates here: the stored rows are the same for each
    // test row.
    const QList<qint64> got = selected(ledger, DateRule(QLocale(locale)), statement, params, &s);
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    QCOMPARE(got, ids);
}

// Text is compared exactly as stored: capitals, accents and blanks count, and nothing is converted
// to a number or a date first.
void TestStatement::textComparisons_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QList<qint64>>("ids");

    QTest::newRow("exact") << "Descrição" << "Conta de luz" << QList<qint64>{1};
    QTest::newRow("apostrophe") << "Descrição" << "Conta d'água" << QList<qint64>{2};
    QTest::newRow("other capitals") << "Descrição" << "conta de luz" << QList<qint64>{};
    QTest::newRow("part of it") << "Descrição" << "Conta" << QList<qint64>{};
    // Finds only ID 3, stored with the same blanks, just as "exact" finds only ID 1. Neither side
    // is trimmed.
    QTest::newRow("blanks count") << "Descrição" << " Conta de luz " << QList<qint64>{3};
    QTest::newRow("accents count") << "Descrição" << "Conta dagua" << QList<qint64>{};
    // IDs 2 and 3 hold NULL in this column, which an empty text does not match.
    QTest::newRow("empty text, not NULL") << "tipo_documento" << "" << QList<qint64>{1};
    // ID 3 holds 5/3/2026, the same day in short form, but this is a text column and so it does
    // not match.
    QTest::newRow("a date as text") << "nro_documento" << "05/03/2026" << QList<qint64>{2};
    // 10.0 and 010 are equal to 10 as numbers, but not as text, so only ID 1 is found.
    QTest::newRow("number as text") << "valor_documento" << "10" << QList<qint64>{1};
}

void TestStatement::textComparisons()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(QList<qint64>, ids);

    TempLedger ledger;
    ledger.insert({"1", "", "10", "", "", "Conta de luz", "", QVariant()});
    ledger.insert({"05/03/2026", "", "10.0", "", QVariant(), "Conta d'água", "", QVariant()});
    ledger.insert({"5/3/2026", "", "010", "", QVariant(), " Conta de luz ", "", QVariant()});

    Status s = Status::success();
    // Only the column name is put into the statement, in brackets because of its accents; the
    // value goes in as a parameter, so the apostrophe needs no escaping.
    const QList<qint64> got = selected(ledger, brazilianDates(),
                                       QStringLiteral("SELECT * FROM a_pagar WHERE [%1] = ?").arg(column),
                                       {value}, &s);
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    QCOMPARE(got, ids);
}

// Only files and text are handled here, so no GUI is started.
QTEST_GUILESS_MAIN(TestStatement)
#include "tst_statement.moc"
