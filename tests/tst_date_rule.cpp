#include "ledger/date_rule.h"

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
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rule"));
    db.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(db.open());
}

void TestDateRule::cleanupTestCase()
{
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
    for (const char *l : {"pt_BR", "nl_NL", "ru_RU", "fi_FI", "C", "en_US", "ar_EG", "hi_IN"})
        QTest::newRow(l) << QString::fromLatin1(l);
}

void TestDateRule::toTextReadsBack()
{
    QFETCH(QString, locale);
    const DateRule rule{QLocale(locale)};
    for (const QDate day : {QDate(2026, 3, 5), QDate(2026, 12, 31), QDate(2024, 2, 29), QDate(1, 1, 1),
                            QDate(9999, 12, 31), QDate(45, 7, 9)}) {
        const QString text = rule.toText(day);
        QCOMPARE(rule.read(text), std::optional<QDate>(day));
        QCOMPARE(sqlKey(rule, text), QVariant(DateRule::dayKey(day)));
    }
}

void TestDateRule::ddmmyyyy()
{
    QCOMPARE(DateRule::ddmmyyyy(QDate(2026, 3, 5)), QStringLiteral("05/03/2026"));
    QCOMPARE(DateRule::ddmmyyyy(QDate(7, 11, 30)), QStringLiteral("30/11/0007"));
    QCOMPARE(DateRule::dayKey(QDate(7, 11, 3)), QStringLiteral("0007-11-03"));
}

void TestDateRule::readAgreesWithSql_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QVariant>("text");
    QTest::addColumn<QDate>("day");   // invalid: no date

    const QDate none;
    const QDate march5(2026, 3, 5);
    const QString br = QStringLiteral("pt_BR");
    QTest::newRow("dd/mm/yyyy") << br << QVariant("05/03/2026") << march5;
    QTest::newRow("d/m/yyyy") << br << QVariant("5/3/2026") << march5;
    QTest::newRow("dd/m/yyyy") << br << QVariant("05/3/2026") << march5;
    QTest::newRow("d/mm/yyyy") << br << QVariant("5/03/2026") << march5;
    QTest::newRow("day after twelve") << br << QVariant("25/12/2025") << QDate(2025, 12, 25);
    QTest::newRow("blank mask") << br << QVariant("__/__/____") << none;
    QTest::newRow("partly typed day") << br << QVariant("3_/12/2025") << none;
    QTest::newRow("partly typed year") << br << QVariant("05/03/202_") << none;
    QTest::newRow("31 February") << br << QVariant("31/02/2026") << none;
    QTest::newRow("31 April") << br << QVariant("31/04/2026") << none;
    QTest::newRow("leap day") << br << QVariant("29/02/2024") << QDate(2024, 2, 29);
    QTest::newRow("leap day in 2000") << br << QVariant("29/02/2000") << QDate(2000, 2, 29);
    QTest::newRow("no leap day in 2025") << br << QVariant("29/02/2025") << none;
    QTest::newRow("no leap day in 1900") << br << QVariant("29/02/1900") << none;
    QTest::newRow("day 0") << br << QVariant("00/03/2026") << none;
    QTest::newRow("month 0") << br << QVariant("05/00/2026") << none;
    QTest::newRow("month 13") << br << QVariant("05/13/2026") << none;
    QTest::newRow("day 32") << br << QVariant("32/01/2026") << none;
    QTest::newRow("year 0000") << br << QVariant("01/01/0000") << none;
    QTest::newRow("year 0001") << br << QVariant("01/01/0001") << QDate(1, 1, 1);
    QTest::newRow("1 March 300") << br << QVariant("1/3/0300") << QDate(300, 3, 1);
    QTest::newRow("no leap day in 300") << br << QVariant("29/02/0300") << none;
    QTest::newRow("year 9999") << br << QVariant("31/12/9999") << QDate(9999, 12, 31);
    QTest::newRow("two-digit year") << br << QVariant("05/03/26") << none;
    QTest::newRow("five-digit year") << br << QVariant("05/03/20260") << none;
    QTest::newRow("three-digit day") << br << QVariant("005/03/2026") << none;
    QTest::newRow("blank before") << br << QVariant(" 05/03/2026") << none;
    QTest::newRow("blank after") << br << QVariant("05/03/2026 ") << none;
    QTest::newRow("line break after") << br << QVariant("05/03/2026\n") << none;
    QTest::newRow("sign") << br << QVariant("+5/3/2026") << none;
    QTest::newRow("ISO form") << br << QVariant("2026-03-05") << none;
    QTest::newRow("dashes under pt_BR") << br << QVariant("05-03-2026") << none;
    QTest::newRow("dots under pt_BR") << br << QVariant("05.03.2026") << none;
    QTest::newRow("Arabic-Indic digits") << br << QVariant(QString::fromUtf8("٠٥/٠٣/٢٠٢٦")) << none;
    QTest::newRow("fullwidth digits") << br << QVariant(QString::fromUtf8("０５/０３/２０２６")) << none;
    QTest::newRow("empty text") << br << QVariant("") << none;
    QTest::newRow("NULL") << br << QVariant() << none;
    QTest::newRow("words") << br << QVariant("cinco de março") << none;

    QTest::newRow("nl_NL own separator") << "nl_NL" << QVariant("5-3-2026") << march5;
    QTest::newRow("nl_NL slash") << "nl_NL" << QVariant("05/03/2026") << march5;
    QTest::newRow("nl_NL mixed separators") << "nl_NL" << QVariant("05/03-2026") << none;
    QTest::newRow("nl_NL dots") << "nl_NL" << QVariant("05.03.2026") << none;
    QTest::newRow("ru_RU own separator") << "ru_RU" << QVariant("05.03.2026") << march5;
    QTest::newRow("ru_RU impossible") << "ru_RU" << QVariant("30.02.2026") << none;
    QTest::newRow("ru_RU blank mask") << "ru_RU" << QVariant("__.__.____") << none;
}

void TestDateRule::readAgreesWithSql()
{
    QFETCH(QString, locale);
    QFETCH(QVariant, text);
    QFETCH(QDate, day);
    const DateRule rule{QLocale(locale)};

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

QVariant TestDateRule::sqlKey(const DateRule &rule, const QVariant &value)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("rule")));
    const QString sql = QStringLiteral("SELECT %1 FROM (SELECT ? AS \"x\")").arg(rule.sqlDayKey(QStringLiteral("\"x\"")));
    if (!q.prepare(sql))
        qFatal("prepare failed: %s", qPrintable(q.lastError().text()));
    q.addBindValue(value);
    if (!q.exec() || !q.next())
        qFatal("query failed: %s", qPrintable(q.lastError().text()));
    const QVariant v = q.value(0);
    return v.isNull() ? QVariant() : QVariant(v.toString());
}

QTEST_GUILESS_MAIN(TestDateRule)
#include "tst_date_rule.moc"
