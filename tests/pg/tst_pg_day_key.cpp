// The PostgreSQL day key against the C++ date rule, text by text, on the
// real server: every case of the date rule's own tests, every day of some
// years in each shape and separator, impossible days and odd texts, under
// each separator a locale can give, on a column of the database's collation
// and on one of pt-BR's ICU collation.

#include "ledger/pg/day_key.h"
#include "pg_cluster.h"
#include "support/date_cases.h"

#include <QtTest/QTest>

using ledger::DateRule;
using namespace pgtest;

namespace {

// The locales whose rules differ in the separator ('/', '-', '.'), one with
// d.M.yyyy and one that falls back to pt_BR's form.
QList<DateRule> rules()
{
    QList<DateRule> out;
    for (const char *l : {"pt_BR", "nl_NL", "ru_RU", "fi_FI", "C"})
        out.append(DateRule(QLocale(QString::fromLatin1(l))));
    return out;
}

QString pad(int n, int width) { return QString::number(n).rightJustified(width, u'0'); }

// Texts to try, NULL included as a null QString.
QStringList texts()
{
    QStringList out;
    for (const DateCase &c : dateRuleCases())
        out.append(c.text.isNull() ? QString() : c.text.toString());
    for (const char *l : roundTripLocales())
        for (const QDate day : roundTripDays())
            out.append(DateRule(QLocale(QString::fromLatin1(l))).toText(day));

    const QList<int> years{1, 4, 99, 100, 300, 400, 1582, 1900, 2000, 2024, 2025, 2026, 9999};
    const QList<QChar> separators{u'/', u'-', u'.'};
    for (const int y : years) {
        // Every day of the year, in each shape and separator.
        for (QDate d(y, 1, 1); d.year() == y; d = d.addDays(1)) {
            for (const QChar s : separators) {
                for (const int dw : {1, 2})
                    for (const int mw : {1, 2})
                        out.append(pad(d.day(), dw) + s + pad(d.month(), mw) + s + pad(y, 4));
            }
        }
        // Impossible days and months.
        for (int m = 0; m <= 13; ++m)
            for (int d = 0; d <= 32; ++d)
                if (!QDate(y, m, d).isValid())
                    for (const QChar s : separators)
                        out.append(pad(d, 2) + s + pad(m, 2) + s + pad(y, 4));
    }

    // Partial masks: the blank mask under each separator, and a date with
    // one position or more blanked, cut short or run on.
    const QString full = QStringLiteral("05/03/2026");
    for (const QChar s : separators)
        out.append(QStringLiteral("__%1__%1____").arg(s));
    for (int i = 0; i < full.size(); ++i) {
        QString t = full;
        t[i] = u'_';
        out.append(t);
        out.append(full.left(i));
        out.append(full.left(i) + QString(full.size() - i, u'_'));
    }
    for (const char *odd : {"01/01/0000", "01/01/10000", "1/1/1", "01/01/001", "5//2026", "//", "/", "0/0/0000",
                            "1/3/0300", "01/03/0300", "29/2/0300", "28/02/0300", "29/02/0400", "31/12/0000",
                            "05/03/2026\r", "05/03/2026\t", "\t05/03/2026", "05/03/ 2026", "05 /03/2026",
                            "05/03/2026 00:00:00", "05/03/2026/", "a05/03/2026", "5/3/2026x", " ", "  ", "\n",
                            "05\\/03\\/2026", "05%03%2026", "05_03_2026", "05 03 2026", "05,03,2026", "O5/03/2026",
                            "05/O3/2026", "05/03/2O26", "-5/3/2026", "5/-3/2026", "5/3/-2026", "5/3/+026",
                            "05/03/2026'", "'05/03/2026'", "05/03/2026;--", "[0-9]", "%", "_"})
        out.append(QString::fromUtf8(odd));
    for (const char *utf8 : {"\u00a005/03/2026", "05/03/2026\u00a0", "05\u200b/03/2026", "05\u2215""03\u22152026",
                             "05\uff0f03\uff0f2026", "\U0001F600/03/2026", "\u0665/\u0663/\u0662\u0660\u0662\u0666",
                             "\u0966\u096b/\u0966\u0969/\u0968\u0966\u0968\u096c", "05/03/2026\u0301",
                             "cinco de março de 2026"})
        out.append(QString::fromUtf8(utf8));
    out.append(QString(5000, u'1'));
    out.append(QStringLiteral("05/03/") + QString(5000, u'2'));
    return out;
}

// One value in COPY's text format.
QByteArray copyField(const QString &text)
{
    if (text.isNull())
        return "\\N";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

QString keyOf(const DateRule &rule, const QString &text)
{
    const auto day = text.isNull() ? std::nullopt : rule.read(text);
    return day ? DateRule::dayKey(*day) : QString();
}

} // namespace

class TestPgDayKey : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void agreesWithTheRule();
    void indexServesComparisons_data();
    void indexServesComparisons();
    void textWithNulCannotReachTheServer();

private:
    Cluster m_cluster;
    Conn m_conn;
    QStringList m_texts;
};

void TestPgDayKey::initTestCase()
{
    m_cluster = Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
    m_conn = connectWith(m_cluster.params(m_cluster.factBytes("QPG_ADMIN"), Via::Socket));
    QCOMPARE(PQstatus(m_conn.get()), CONNECTION_OK);

    // A temporary table: this session's own, gone with it.
    QCOMPARE(run(m_conn.get(), "CREATE TEMP TABLE texts (n integer PRIMARY KEY, x text, y text COLLATE \"pt-BR-x-icu\")"),
             QString());
    m_texts = texts();
    Result r = exec(m_conn.get(), "COPY texts (n, x, y) FROM STDIN");
    QCOMPARE(PQresultStatus(r.get()), PGRES_COPY_IN);
    QByteArray data;
    for (int i = 0; i < m_texts.size(); ++i) {
        const QByteArray f = copyField(m_texts[i]);
        data += QByteArray::number(i) + '\t' + f + '\t' + f + '\n';
    }
    QCOMPARE(PQputCopyData(m_conn.get(), data.constData(), int(data.size())), 1);
    QCOMPARE(PQputCopyEnd(m_conn.get(), nullptr), 1);
    r.reset(PQgetResult(m_conn.get()));
    QVERIFY2(PQresultStatus(r.get()) == PGRES_COMMAND_OK, PQresultErrorMessage(r.get()));
    while (PGresult *rest = PQgetResult(m_conn.get()))
        PQclear(rest);
    QCOMPARE(QByteArray(PQcmdTuples(r.get())), QByteArray::number(m_texts.size()));
    QCOMPARE(run(m_conn.get(), "ANALYZE texts"), QString());
    qInfo("%lld texts", qlonglong(m_texts.size()));
}

void TestPgDayKey::agreesWithTheRule()
{
    const QList<DateRule> all = rules();
    QStringList columns;
    for (const DateRule &rule : all)
        columns << ledger::pg::dayKeySql(rule, QStringLiteral("x")) << ledger::pg::dayKeySql(rule, QStringLiteral("y"));
    const QByteArray sql = "SELECT " + columns.join(QStringLiteral(", ")).toUtf8() + " FROM texts ORDER BY n";
    const Result r = exec(m_conn.get(), sql.constData());
    QVERIFY2(PQresultStatus(r.get()) == PGRES_TUPLES_OK, PQresultErrorMessage(r.get()));
    QCOMPARE(PQntuples(r.get()), int(m_texts.size()));

    int dates = 0;
    QStringList wrong;
    for (int row = 0; row < m_texts.size(); ++row) {
        for (int k = 0; k < all.size(); ++k) {
            const QString expected = keyOf(all[k], m_texts[row]);
            dates += !expected.isNull();
            for (const int col : {2 * k, 2 * k + 1}) {
                const QString got = PQgetisnull(r.get(), row, col) ? QString()
                                                                    : QString::fromUtf8(PQgetvalue(r.get(), row, col));
                if (got != expected || got.isNull() != expected.isNull())
                    wrong << QStringLiteral("%1 under %2 (%3): server \"%4\", rule \"%5\"")
                                 .arg(m_texts[row].left(40), all[k].textFormat(),
                                      col % 2 ? QStringLiteral("ICU column") : QStringLiteral("C column"),
                                      got.isNull() ? QStringLiteral("NULL") : got,
                                      expected.isNull() ? QStringLiteral("NULL") : expected);
            }
        }
    }
    qInfo("%d of %lld text and rule pairs are days", dates, qlonglong(m_texts.size() * all.size()));
    QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 disagreements, first: %2")
                                             .arg(wrong.size())
                                             .arg(wrong.mid(0, 20).join(QStringLiteral("\n  ")))));
}

void TestPgDayKey::indexServesComparisons_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QDate>("day");
    QTest::newRow("pt_BR =") << "pt_BR" << "x" << "=" << QDate(2024, 2, 29);
    QTest::newRow("pt_BR <, ICU column") << "pt_BR" << "y" << "<" << QDate(300, 3, 2);
    QTest::newRow("nl_NL >=") << "nl_NL" << "x" << ">=" << QDate(9999, 12, 1);
    QTest::newRow("ru_RU <>") << "ru_RU" << "y" << "<>" << QDate(2026, 3, 5);
}

// An expression index on the key is accepted (the expression is IMMUTABLE),
// the planner uses it for a statement that spells the same expression, and
// what it finds is what the rule finds.
void TestPgDayKey::indexServesComparisons()
{
    QFETCH(QString, locale);
    QFETCH(QString, column);
    QFETCH(QString, op);
    QFETCH(QDate, day);
    const DateRule rule{QLocale(locale)};
    const QByteArray key = ledger::pg::dayKeySql(rule, column).toUtf8();

    QCOMPARE(run(m_conn.get(), "BEGIN"), QString());
    QCOMPARE(run(m_conn.get(), "CREATE INDEX texts_day ON texts ((" + key + "))"), QString());
    QCOMPARE(run(m_conn.get(), "ANALYZE texts"), QString());
    QCOMPARE(run(m_conn.get(), "SET LOCAL enable_seqscan = off"), QString());

    const QByteArray where = " FROM texts WHERE " + key + ' ' + op.toUtf8() + " $1";
    const QByteArray dayKey = DateRule::dayKey(day).toUtf8();
    const char *values[] = {dayKey.constData()};
    const Result plan(PQexecParams(m_conn.get(), ("EXPLAIN SELECT n" + where).constData(), 1, nullptr, values, nullptr, nullptr, 0));
    QString planText;
    for (int i = 0; i < PQntuples(plan.get()); ++i)
        planText += QString::fromUtf8(PQgetvalue(plan.get(), i, 0)) + u'\n';
    if (op != QLatin1String("<>"))   // no index serves "not equal"
        QVERIFY2(planText.contains(QLatin1String("texts_day")), qPrintable(planText));

    const Result count(PQexecParams(m_conn.get(), ("SELECT count(*)" + where).constData(), 1, nullptr, values, nullptr, nullptr, 0));
    QVERIFY2(PQresultStatus(count.get()) == PGRES_TUPLES_OK, PQresultErrorMessage(count.get()));
    int expected = 0;
    for (const QString &t : m_texts) {
        const QString k = keyOf(rule, t);
        if (k.isNull())
            continue;
        const int c = k.compare(QString::fromUtf8(dayKey));
        expected += op == u'=' ? c == 0 : op == u'<' ? c < 0 : op == QLatin1String(">=") ? c >= 0 : c != 0;
    }
    QCOMPARE(QByteArray(PQgetvalue(count.get(), 0, 0)).toInt(), expected);
    QCOMPARE(run(m_conn.get(), "ROLLBACK"), QString());
}

// A text with a NUL reads as no date, and PostgreSQL cannot hold it at all:
// sent with its length the server refuses it (so a write of it must be
// refused, not cut short); sent as a C string it would arrive cut at the NUL,
// a different value that may even read as a date.
void TestPgDayKey::textWithNulCannotReachTheServer()
{
    const DateRule rule{QLocale(QStringLiteral("pt_BR"))};
    const QByteArray sql = "SELECT " + ledger::pg::dayKeySql(rule, QStringLiteral("$1::text")).toUtf8();
    for (const QByteArray &text : {QByteArray("05/03/2026\0", 11), QByteArray("\00005/03/2026", 11),
                                   QByteArray("05/0\0003/2026", 11), QByteArray("\0", 1)}) {
        QVERIFY(!rule.read(QString::fromUtf8(text)));
        const char *values[] = {text.constData()};
        const int lengths[] = {int(text.size())};
        const int formats[] = {1};
        const Oid types[] = {25};
        const Result r(PQexecParams(m_conn.get(), sql.constData(), 1, types, values, lengths, formats, 0));
        QCOMPARE(sqlState(r.get()), QByteArray("22021"));
    }
    const char *cut[] = {"05/03/2026\0tail"};
    const Result r(PQexecParams(m_conn.get(), sql.constData(), 1, nullptr, cut, nullptr, nullptr, 0));
    QCOMPARE(QByteArray(PQgetvalue(r.get(), 0, 0)), QByteArray("2026-03-05"));
}

QTEST_GUILESS_MAIN(TestPgDayKey)
#include "tst_pg_day_key.moc"
