/*
 * Puts each search criterion's statement through the translator for the SQLite dialect, one data
 * row per criterion. A row carries the criterion's index and whether its column holds dates; the
 * test picks a value of that type and checks that it comes out as a single bind.
 */
#include "ledger/sqlite/dialect.h"
#include "ledger/statement.h"
#include "search/criteria.h"

#include <QtTest/QTest>

// The search statements must be ones the record source accepts, each with
// its value bound and the column compared the way the criterion says.
class CriteriaTest : public QObject {
    Q_OBJECT
private slots:
    void everyStatementIsAccepted_data();
    void everyStatementIsAccepted();
};

void CriteriaTest::everyStatementIsAccepted_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<bool>("isDate");
    // Flags follow the order of search::criteria() and must cover CriterionCount entries, so a
    // criterion added or moved there changes this list too.
    const bool dates[] = {false, true, false, false, false, false, true, true};
    for (int i = 0; i < search::CriterionCount; ++i)
        QTest::newRow(search::criteria()[size_t(i)].item) << i << dates[i];
}

void CriteriaTest::everyStatementIsAccepted()
{
    QFETCH(int, which);
    QFETCH(bool, isDate);
    const search::Criterion &c = search::criteria()[size_t(which)];
    QCOMPARE(ledger::isDateColumn(c.column), isDate);

    const ledger::DateRule rule(QLocale(QLocale::Portuguese, QLocale::Brazil));
    // Were this text pasted into the condition instead of bound, the last check would find its OR
    // '1' there.
    const QVariant value = isDate ? QVariant(QDate(2026, 3, 5)) : QVariant(QStringLiteral("x' OR '1'='1"));
    ledger::Translation out;
    const ledger::Status s = ledger::Statement::translate(search::statementFor(c.column), {value}, rule, ledger::sqlite::dialect(), out);
    QVERIFY2(s.ok(), qPrintable(s.reason()));
    QCOMPARE(out.binds.size(), 1);
    QVERIFY(!out.condition.contains(QStringLiteral("OR '1'")));
}

QTEST_APPLESS_MAIN(CriteriaTest)
#include "tst_criteria.moc"
