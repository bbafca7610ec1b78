// Fuzz target for the date rule and the statement translation.
//
// First byte: which date rule (locale) and which check; the rest is text.
// Checks, besides "no crash, no sanitizer report":
//  - a day read from a text is a real day, and its date as text and its
//    "dd/mm/yyyy" form read back as the same day;
//  - the SQL day key, evaluated by SQLite, agrees with read() on every text;
//  - a day made from the input bytes survives the same round trip;
//  - a statement that translates gives SQL that SQLite prepares, with one
//    bound value per marker, and that runs.

#include "ledger/date_rule.h"
#include "ledger/entry.h"
#include "ledger/sqlite/day_key.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/statement.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sqlite3.h>

using ledger::DateRule;

namespace {

[[noreturn]] void fail(const char *what, const QString &text, const QString &detail = {})
{
    std::fprintf(stderr, "property failed: %s\n  text: \"%s\"\n  %s\n", what, text.toUtf8().constData(),
                 detail.toUtf8().constData());
    std::abort();
}

const DateRule &ruleFor(uint8_t which)
{
    // Separators "/" (pt_BR), "." (de_DE), "-" (nl_NL); en_US and C fall back.
    static const DateRule rules[] = {
        DateRule(QLocale(QLocale::Portuguese, QLocale::Brazil)),
        DateRule(QLocale(QLocale::German, QLocale::Germany)),
        DateRule(QLocale(QLocale::Dutch, QLocale::Netherlands)),
        DateRule(QLocale(QLocale::English, QLocale::UnitedStates)),
        DateRule(QLocale::c()),
    };
    return rules[which % (sizeof rules / sizeof rules[0])];
}

sqlite3 *database()
{
    static sqlite3 *db = [] {
        sqlite3 *h = nullptr;
        if (sqlite3_open(":memory:", &h) != SQLITE_OK)
            std::abort();
        using ledger::Column;
        QStringList names;
        for (const Column c : {Column::NroDocumento, Column::DataVencimento, Column::Descricao, Column::DataLancamento,
                               Column::DataPagamento})
            names.append(ledger::quotedName(c));
        const QByteArray setup =
            (ledger::sqlite::dialect().createTable() + QStringLiteral(";INSERT INTO a_pagar (%1) VALUES ").arg(names.join(u','))
             + QStringLiteral("('1', '05/03/2026', 'a''b', '5/3/2026', NULL), "
                              "('2', '__/__/____', '', '31/02/2026', '06/03/2026'), ('3', NULL, NULL, '01/01/0001', '')"))
                .toUtf8();
        if (sqlite3_exec(h, setup.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        return h;
    }();
    return db;
}

struct Statement {
    sqlite3_stmt *st = nullptr;
    ~Statement() { sqlite3_finalize(st); }
};

void bindText(sqlite3_stmt *st, int at, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(st, at, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// The SQL key for one text, or a null QString for SQL NULL.
QString sqlKey(const DateRule &rule, const QString &text)
{
    // One prepared statement per rule would be faster; the expression is
    // small enough that preparing it each time keeps the target simple.
    const QByteArray sql = ("SELECT " + ledger::sqlite::dayKeySql(rule, QStringLiteral("?1"))).toUtf8();
    Statement s;
    if (sqlite3_prepare_v2(database(), sql.constData(), int(sql.size()), &s.st, nullptr) != SQLITE_OK)
        fail("the day key does not prepare", text, QString::fromUtf8(sqlite3_errmsg(database())));
    bindText(s.st, 1, text);
    if (sqlite3_step(s.st) != SQLITE_ROW)
        fail("the day key does not run", text, QString::fromUtf8(sqlite3_errmsg(database())));
    if (sqlite3_column_type(s.st, 0) == SQLITE_NULL)
        return QString();
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s.st, 0)),
                             sqlite3_column_bytes(s.st, 0));
}

void roundTrip(const DateRule &rule, QDate day, const QString &from)
{
    const QString asText = rule.toText(day);
    if (rule.read(asText) != day)
        fail("date as text does not read back as the same day", from, asText);
    const QString pattern = DateRule::ddmmyyyy(day);
    if (rule.read(pattern) != day)
        fail("dd/mm/yyyy does not read back as the same day", from, pattern);
    if (sqlKey(rule, asText) != DateRule::dayKey(day))
        fail("the SQL key of the date as text is another day", from, asText);
}

void checkDate(const DateRule &rule, const QString &text)
{
    const auto day = rule.read(text);
    const QString key = sqlKey(rule, text);
    if (day) {
        if (!day->isValid() || day->year() < 1 || day->year() > 9999)
            fail("read() gave an impossible day", text, day->toString(Qt::ISODate));
        if (key != DateRule::dayKey(*day))
            fail("read() and the SQL key disagree", text,
                 QStringLiteral("read %1, SQL %2").arg(DateRule::dayKey(*day), key.isNull() ? "NULL" : key));
        roundTrip(rule, *day, text);
    } else if (!key.isNull()) {
        fail("the SQL key finds a day that read() does not", text, key);
    }
}

void checkStatement(const DateRule &rule, const QString &statement, const QVariantList &params)
{
    ledger::Translation t;
    if (!ledger::Statement::translate(statement, params, rule, ledger::sqlite::dialect(), t)) {
        return;
    }
    const QByteArray sql =
        (QStringLiteral("SELECT \"ID\" FROM a_pagar") + (t.condition.isEmpty() ? QString() : " WHERE " + t.condition))
            .toUtf8();
    Statement s;
    if (sqlite3_prepare_v2(database(), sql.constData(), int(sql.size()), &s.st, nullptr) != SQLITE_OK)
        fail("a translated statement does not prepare", statement,
             QString::fromUtf8(sql) + " : " + QString::fromUtf8(sqlite3_errmsg(database())));
    if (sqlite3_bind_parameter_count(s.st) != int(t.binds.size()))
        fail("the translation's values do not match its markers", statement, QString::fromUtf8(sql));
    for (int i = 0; i < int(t.binds.size()); ++i)
        bindText(s.st, i + 1, t.binds[i].toString());
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail("a translated statement does not run", statement, QString::fromUtf8(sqlite3_errmsg(database())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const DateRule &rule = ruleFor(control & 0x0f);
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    switch ((control >> 4) % 4) {
    case 0:
    case 1:
        checkDate(rule, QString::fromUtf8(rest));
        // The same bytes as Latin-1 reach characters UTF-8 decoding never gives.
        checkDate(rule, QString::fromLatin1(rest));
        break;
    case 2: {
        // A day from the bytes: every day from 0001-01-01 to 9999-12-31.
        if (rest.size() < 4)
            return 0;
        uint32_t n = 0;
        std::memcpy(&n, rest.constData(), 4);
        const qint64 first = QDate(1, 1, 1).toJulianDay();
        const qint64 span = QDate(9999, 12, 31).toJulianDay() - first + 1;
        const QDate day = QDate::fromJulianDay(first + qint64(n % uint32_t(span)));
        roundTrip(rule, day, day.toString(Qt::ISODate));
        break;
    }
    case 3: {
        // statement, then after the first newline the one parameter's text.
        const qsizetype cut = rest.indexOf('\n');
        const QString statement = QString::fromUtf8(cut < 0 ? rest : rest.left(cut));
        const QString value = cut < 0 ? QString() : QString::fromUtf8(rest.mid(cut + 1));
        checkStatement(rule, statement, {});
        checkStatement(rule, statement, {value});
        if (const auto day = rule.read(value))
            checkStatement(rule, statement, {QVariant(*day)});
        break;
    }
    }
    return 0;
}
