/*
 * Checks a locale's date rule from two sides: the C++ reader and the SQL expression built from the
 * same rule must agree on which day a value means, or that it means none. The rows supply locales,
 * texts and days, and sqlKey() runs the expression on an in-memory SQLite database that
 * initTestCase() opens and the other tests share. Days are compared through DateRule::dayKey(),
 * the text form the SQL side yields.
 */
#include "ledger/date_rule.h"
#include "ledger/sqlite/day_key.h"
#include "support/date_cases.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest/QTest>

using ledger::DateRule;

Q_DECLARE_METATYPE(std::optional<QDate>)

class TestDateRule : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void textFormat_data();
    void textFormat();
    void toTextReadsBack_data();
    void toTextReadsBack();
    void ddmmyyyy();
    void readAgreesWithSql_data();
    void readAgreesWithSql();

private:
    // The day key that SQLite gives for a value, by the rule's expression.
    QVariant sqlKey(const DateRule &rule, const QVariant &value);
};

void TestDateRule::initTestCase()
{
    // The connection is found again by the name "rule" in sqlKey() and in the cleanup, so the
    // three must match.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rule"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(db.open());
}

void TestDateRule::cleanupTestCase()
{
    // The handle is a temporary that dies with this statement; Qt warns if a connection is removed
    // while a handle to it is still alive.
    QSqlDatabase::database(QStringLiteral("rule")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("rule"));
}

void TestDateRule::textFormat_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("today");   // 5 March 2026 as text

    // Numeric, day first, four-digit year: the locale's own form.
    QTest::newRow("pt_BR") << "pt_BR" << "dd/MM/yyyy" << "05/03/2026";
    QTest::newRow("en_GB") << "en_GB" << "dd/MM/yyyy" << "05/03/2026";
    QTest::newRow("fr_FR") << "fr_FR" << "dd/MM/yyyy" << "05/03/2026";
    QTest::newRow("nl_NL dashes") << "nl_NL" << "dd-MM-yyyy" << "05-03-2026";
    QTest::newRow("ru_RU dots") << "ru_RU" << "dd.MM.yyyy" << "05.03.2026";
    // Single letters mean no padding: 5 March gives 5.3.2026, not 05.03.2026.
    QTest::newRow("fi_FI short day and month") << "fi_FI" << "d.M.yyyy" << "5.3.2026";
    // Anything else: pt_BR's form.
    QTest::newRow("C: month name") << "C" << "dd/MM/yyyy" << "05/03/2026";
    QTest::newRow("en_US: month first") << "en_US" << "dd/MM/yyyy" << "05/03/2026";
    QTest::newRow("de_DE: two-digit year") << "de_DE" << "dd/MM/yyyy" << "05/03/2026";
    QTest::newRow("ja_JP: year first") << "ja_JP" << "dd/MM/yyyy" << "05/03/2026";
    QTest::newRow("ar_EG: marks beside the separator") << "ar_EG" << "dd/MM/yyyy" << "05/03/2026";
    QTest::newRow("sk_SK: two-character separator") << "sk_SK" << "dd/MM/yyyy" << "05/03/2026";
}

void TestDateRule::textFormat()
{
    QFETCH(QString, locale);
    QFETCH(QString, format);
    QFETCH(QString, today);
    const DateRule rule{QLocale(locale)};
    QCOMPARE(rule.textFormat(), format);
    QCOMPARE(rule.toText(QDate(2026, 3, 5)), today);
}

void TestDateRule::toTextReadsBack_data()
{
    QTest::addColumn<QString>("locale");
    for (const char *l : roundTripLocales())
        QTest::newRow(l) << QString::fromLatin1(l);
}

void TestDateRule::toTextReadsBack()
{
    QFETCH(QString, locale);
    const DateRule rule{QLocale(locale)};
    for (const QDate day : roundTripDays()) {
        const QString text = rule.toText(day);
        QCOMPARE(rule.read(text), std::optional<QDate>(day));
        // The text just written must also be understood by the SQL side, not only by read().
        QCOMPARE(sqlKey(rule, text), QVariant(DateRule::dayKey(day)));
    }
}

void TestDateRule::ddmmyyyy()
{
    QCOMPARE(DateRule::ddmmyyyy(QDate(2026, 3, 5)), QStringLiteral("05/03/2026"));
    // Years below 1000 keep four digits, so year 7 is written 0007 in both forms and the key keeps
    // its fixed width.
    QCOMPARE(DateRule::ddmmyyyy(QDate(7, 11, 30)), QStringLiteral("30/11/0007"));
    QCOMPARE(DateRule::dayKey(QDate(7, 11, 3)), QStringLiteral("0007-11-03"));
}

void TestDateRule::readAgreesWithSql_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QVariant>("text");
    QTest::addColumn<QDate>("day");   // invalid: no date

    for (const DateCase &c : dateRuleCases())
        QTest::newRow(c.name) << c.locale << c.text << c.day;
}

void TestDateRule::readAgreesWithSql()
{
    QFETCH(QString, locale);
    QFETCH(QVariant, text);
    QFETCH(QDate, day);
    const DateRule rule{QLocale(locale)};

    // read() takes a string, so a null variant reaches it as an empty one, while sqlKey() below
    // binds the variant as it is, with its own type.
    const std::optional<QDate> read = rule.read(text.toString());
    QCOMPARE(read.has_value(), day.isValid());
    if (day.isValid())
        QCOMPARE(*read, day);

    const QVariant key = sqlKey(rule, text);
    if (day.isValid())
        QCOMPARE(key, QVariant(DateRule::dayKey(day)));
    else
        QVERIFY2(key.isNull(), qPrintable(key.toString()));
}

// Stops the program with qFatal on an SQL error, because QVERIFY returns without a value and
// cannot be used in a function that returns one.
QVariant TestDateRule::sqlKey(const DateRule &rule, const QVariant &value)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("rule")));
    // The inner SELECT gives the bound value the name "x", so the expression may mention it many
    // times while a single placeholder is bound.
    const QString sql = QStringLiteral("SELECT %1 FROM (SELECT ? AS \"x\")").arg(ledger::sqlite::dayKeySql(rule, QStringLiteral("\"x\"")));
    if (!q.prepare(sql))
        qFatal("prepare failed: %s", qPrintable(q.lastError().text()));
    q.addBindValue(value);
    if (!q.exec() || !q.next())
        qFatal("query failed: %s", qPrintable(q.lastError().text()));
    const QVariant v = q.value(0);
    // A NULL becomes a plain invalid variant and anything else a string, so that the callers'
    // comparison does not depend on the type the driver reports.
    return v.isNull() ? QVariant() : QVariant(v.toString());
}

QTEST_GUILESS_MAIN(TestDateRule)
#include "tst_date_rule.moc"
