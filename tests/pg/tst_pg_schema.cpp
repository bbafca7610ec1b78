// The ledger's shape on the real server (ledger/pg/schema.h), each case in
// a database of its own: made twice it changes nothing and its indexes
// answer the statements' comparisons; each deviation of a table made by
// hand is found with its column; and a desks' role given exactly the
// printed GRANTs can do what a desk does and nothing more.

#include "pg_cluster.h"

#include "ledger/pg/connection.h"
#include "ledger/pg/day_key.h"
#include "ledger/pg/schema.h"

#include <QtTest/QTest>

using namespace ledger::pg;
using ledger::Column;
using pgtest::Cluster;
using pgtest::ScratchDatabase;
using pgtest::Via;
using K = Finding::Kind;

// The test table's columns travel through QVariant, so their type has to be known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(QList<Finding>)

class TestPgSchema : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void madeTwiceChangesNothing();
    void indexesAnswerTheComparisons();
    void deviationsFound_data();
    void deviationsFound();
    void desksRoleHasExactlyItsRights();

private:
    QByteArray role(const char *fact) const { return m_cluster.factBytes(fact); }
    // A session on db as role; fails the test when it cannot be had.
    std::unique_ptr<Connection> open(const ScratchDatabase &db, const char *roleFact, Via via = Via::Socket) const
    {
        auto c = std::make_unique<Connection>(db.params(role(roleFact), via).conninfo());
        const StartupFailure f = c->open();
        if (f.failed())
            qWarning("no session as %s: %s", roleFact, qPrintable(f.detail));
        return c;
    }
    static bool make(Connection &c, const ledger::DateRule &rule)
    {
        // All steps share one transaction. PostgreSQL's DDL is transactional, so a step refused
        // halfway returns before the commit and none of the earlier steps is committed.
        Transaction t(c);
        for (const SchemaStep &step : schemaSteps(rule))
            if (const Result r = c.exec(step.sql); !r.ok()) {
                qWarning("%s: %s", step.sql.constData(), qPrintable(r.refusal().detail));
                return false;
            }
        return !t.commit().refused();
    }
    // What the catalog holds of the ledger: every relation's name, kind and
    // storage, and the sequence's position.
    static QStringList catalog(Connection &c)
    {
        QStringList out;
        // The name and kind alone would not show an index dropped and made again under its old
        // name; relfilenode changes when a relation is recreated or rewritten. The order by name
        // makes two lists comparable with one QCOMPARE.
        const Result r = c.exec("SELECT relname || ' ' || relkind || ' ' || relfilenode FROM pg_class "
                                "WHERE relnamespace = 'public'::regnamespace ORDER BY relname");
        for (int i = 0; i < r.rowCount(); ++i)
            out.append(r.text(i, 0));
        // Both values together tell the next number: last_value 1 with is_called false gives 1
        // next, with true it gives 2. A second run that drew a number or reset the sequence would
        // show here.
        const Result s = c.exec("SELECT last_value || ' ' || is_called FROM public.\"a_pagar_ID_seq\"");
        out.append(s.text(0, 0));
        return out;
    }

    Cluster m_cluster;
    // The same rule must make the indexes, check them and spell the comparisons, because the day
    // expression and the day index's name both depend on it.
    const ledger::DateRule m_rule{QLocale(QLocale::Portuguese, QLocale::Brazil)};
};

void TestPgSchema::initTestCase()
{
    m_cluster = Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
}

void TestPgSchema::madeTwiceChangesNothing()
{
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    const auto admin = open(db, "QPG_ADMIN");
    QVERIFY(make(*admin, m_rule));
    // Taken between the two runs, so the comparison below covers the second run alone.
    const QStringList first = catalog(*admin);
    QVERIFY(make(*admin, m_rule));
    QCOMPARE(catalog(*admin), first);

    const ShapeCheck shape = checkTable(*admin);
    // Looked at before the findings: a check the server refused could also come back with no
    // findings, and would then pass for a table in order.
    QVERIFY(!shape.refusal.refused());
    QCOMPARE(shape.findings, QList<Finding>());
    const IndexCheck indexes = checkIndexes(*admin, m_rule);
    QCOMPARE(indexes.missing, QStringList());
    // The ledger has eight columns besides the ID, and the next test expects an index for each of
    // them.
    QCOMPARE(indexes.present.size(), 8);
    // As the file names them.
    QVERIFY(indexes.present.contains(QStringLiteral("a_pagar_texto_descricao")));
    QVERIFY(indexes.present.contains(dayIndexName(m_rule, Column::DataVencimento)));
}

// The planner uses an expression index only for the very expression: each
// index answers the comparison as the statements spell it.
void TestPgSchema::indexesAnswerTheComparisons()
{
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    const auto admin = open(db, "QPG_ADMIN");
    QVERIFY(make(*admin, m_rule));
    // The table is empty, so the planner would rather read it whole than use an index. With
    // sequential scans discouraged it takes an index wherever one matches, and a plan without the
    // index means that the expressions differ.
    QVERIFY(admin->exec("SET enable_seqscan = off").ok());
    for (const Column c : ledger::columnsFrom(Column::NroDocumento)) {
        // A date column is compared by its day key, the others as text under the C collation. The
        // COLLATE is part of what must match: an index built under another collation cannot answer
        // the comparison.
        const QString key = ledger::isDateColumn(c) ? dayKeySql(m_rule, ledger::quotedName(c))
                                                    : u'(' + ledger::quotedName(c) + QStringLiteral(" COLLATE \"C\")");
        // EXPLAIN plans the statement without running it, so the same 'x' serves for the date
        // columns too, though it is no date.
        const Result plan = admin->exec(
            QStringLiteral("EXPLAIN SELECT \"ID\" FROM a_pagar WHERE %1 = $1").arg(key).toUtf8(), {QStringLiteral("x")});
        QVERIFY2(plan.ok(), qPrintable(plan.refusal().detail));
        QString text;
        for (int i = 0; i < plan.rowCount(); ++i)
            text += plan.text(i, 0) + u'\n';
        // The plan must name this column's own index; finding just some index in it would not do.
        const QString name = ledger::isDateColumn(c) ? dayIndexName(m_rule, c) : textIndexName(c);
        QVERIFY2(text.contains(name), qPrintable(ledger::columnName(c) + u'\n' + text));
    }
}

void TestPgSchema::deviationsFound_data()
{
    QTest::addColumn<QByteArrayList>("sql");   // after the ledger's table is made, or in its place
    QTest::addColumn<bool>("madeFirst");
    QTest::addColumn<QList<Finding>>("findings");
    // An empty list of findings marks a deviation that is accepted, as with varchar without a
    // length, serial and bigint.
    const auto row = [](const char *name, bool madeFirst, const QByteArrayList &sql, const QList<Finding> &f) {
        QTest::newRow(name) << sql << madeFirst << f;
    };
    const QString id = QStringLiteral("ID"), a = QStringLiteral("a_pagar");
    // Neither the ledger's table nor a statement: the check runs on a database that holds no table
    // of the ledger.
    row("no table", false, {}, {{K::NoTable, a, {}}});
    // The detail of this finding is the relation's kind as pg_class writes it: v for a view, and p
    // for the partitioned table below.
    row("a view", false, {"CREATE VIEW a_pagar AS SELECT 1 AS \"ID\""}, {{K::NotATable, a, QStringLiteral("v")}});
    row("a partitioned table", false,
        {"CREATE TABLE a_pagar (\"ID\" integer, nro_documento text) PARTITION BY RANGE (\"ID\")"},
        {{K::NotATable, a, QStringLiteral("p")}});
    row("a column missing", true, {"ALTER TABLE a_pagar DROP COLUMN \"Descrição\""},
        {{K::MissingColumn, QStringLiteral("Descrição"), {}}});
    // Quoted names keep their case in PostgreSQL, so the renamed column is another column. The
    // expected finding names the one that is missing; the extra one gets none.
    row("a column in lower case", true, {"ALTER TABLE a_pagar RENAME COLUMN \"Descrição\" TO \"descrição\""},
        {{K::MissingColumn, QStringLiteral("Descrição"), {}}});
    // PostgreSQL does not turn text into numeric without a USING clause. The table has no rows, so
    // NULL serves as well as a real conversion.
    row("a number for the amount", true, {"ALTER TABLE a_pagar ALTER valor_documento TYPE numeric USING NULL"},
        {{K::NotText, QStringLiteral("valor_documento"), QStringLiteral("numeric")}});
    row("a date for the due date", true, {"ALTER TABLE a_pagar ALTER data_vencimento TYPE date USING NULL"},
        {{K::NotText, QStringLiteral("data_vencimento"), QStringLiteral("date")}});
    // The type is reported in PostgreSQL's own spelling, not as it was typed: varchar(10) comes
    // back as character varying(10).
    row("a text of limited length", true, {"ALTER TABLE a_pagar ALTER nro_documento TYPE varchar(10)"},
        {{K::NotText, QStringLiteral("nro_documento"), QStringLiteral("character varying(10)")}});
    row("blank-padded text", true, {"ALTER TABLE a_pagar ALTER \"data_lançamento\" TYPE char(10)"},
        {{K::NotText, QStringLiteral("data_lançamento"), QStringLiteral("character(10)")}});
    row("varchar without a length is text", true, {"ALTER TABLE a_pagar ALTER tipo_documento TYPE varchar"}, {});
    // A plain column cannot be altered into a generated one, so it is dropped and added again. It
    // then stands last in the table, and since Generated is the one finding expected, its position
    // does not count as a deviation.
    row("a column the server computes", true,
        {"ALTER TABLE a_pagar DROP COLUMN cod_fornecedor",
         "ALTER TABLE a_pagar ADD COLUMN cod_fornecedor text GENERATED ALWAYS AS (nro_documento) STORED"},
        {{K::Generated, QStringLiteral("cod_fornecedor"), {}}});
    // The identity goes first, because PostgreSQL allows an identity column to have an integer
    // type only.
    row("an ID of text", true, {"ALTER TABLE a_pagar ALTER \"ID\" DROP IDENTITY", "ALTER TABLE a_pagar ALTER \"ID\" TYPE text"},
        {{K::IdNotInteger, id, QStringLiteral("text")}});
    row("an ID nobody numbers", true, {"ALTER TABLE a_pagar ALTER \"ID\" DROP IDENTITY"}, {{K::IdNotNumbered, id, {}}});
    // The table is written out in full here, since serial is a default drawn from an owned
    // sequence and not an identity. It has to count as numbered all the same.
    row("an ID of serial", false,
        {"CREATE TABLE a_pagar (\"ID\" serial PRIMARY KEY, nro_documento text, data_vencimento text, "
         "valor_documento text, cod_fornecedor text, tipo_documento text, \"Descrição\" text, "
         "\"data_lançamento\" text, data_pagamento text)"},
        {});
    row("a bigint identity", true, {"ALTER TABLE a_pagar ALTER \"ID\" TYPE bigint"}, {});
    // The identity stays, so the ID is still numbered and the lost key is the only finding.
    row("an ID that is no key", true, {"ALTER TABLE a_pagar DROP CONSTRAINT a_pagar_pkey"}, {{K::IdNotKey, id, {}}});
    // The finding carries the trigger's name, muda_tudo, and not that of the function it calls.
    // The function comes first because CREATE TRIGGER needs it to exist.
    row("a trigger", true,
        {"CREATE FUNCTION muda() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.nro_documento := 'x'; RETURN NEW; END$$",
         "CREATE TRIGGER muda_tudo BEFORE INSERT ON a_pagar FOR EACH ROW EXECUTE FUNCTION muda()"},
        {{K::Trigger, QStringLiteral("muda_tudo"), {}}});
    row("a rule", true, {"CREATE RULE desvia AS ON DELETE TO a_pagar DO INSTEAD NOTHING"},
        {{K::Rule, QStringLiteral("desvia"), {}}});
    row("row level security", true, {"ALTER TABLE a_pagar ENABLE ROW LEVEL SECURITY"}, {{K::RowSecurity, a, {}}});
    // The statements touch data_pagamento first and nro_documento second; the findings are
    // expected the other way round, in the order of the ledger's columns.
    row("two at once, in column order", true,
        {"ALTER TABLE a_pagar ALTER data_pagamento TYPE date USING NULL", "ALTER TABLE a_pagar DROP COLUMN nro_documento"},
        {{K::MissingColumn, QStringLiteral("nro_documento"), {}},
         {K::NotText, QStringLiteral("data_pagamento"), QStringLiteral("date")}});
}

void TestPgSchema::deviationsFound()
{
    QFETCH(QByteArrayList, sql);
    QFETCH(bool, madeFirst);
    QFETCH(QList<Finding>, findings);
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    const auto admin = open(db, "QPG_ADMIN");
    // The table alone: its indexes would stand in the way of a change of type.
    if (madeFirst)
        QVERIFY(admin->exec(schemaSteps(m_rule).first().sql).ok());
    // Run one at a time, so a failure names its own statement and is not mistaken for a deviation
    // that went unnoticed.
    for (const QByteArray &statement : sql) {
        const Result r = admin->exec(statement);
        QVERIFY2(r.ok(), qPrintable(statement + ": " + r.refusal().detail));
    }
    const ShapeCheck shape = checkTable(*admin);
    QVERIFY2(!shape.refusal.refused(), qPrintable(shape.refusal.detail));
    QCOMPARE(shape.findings, findings);
}

void TestPgSchema::desksRoleHasExactlyItsRights()
{
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    const auto admin = open(db, "QPG_ADMIN");
    QVERIFY(make(*admin, m_rule));
    const Place place = findLedger(*admin);
    QVERIFY(place.found);
    // The statements are built from the place found on the server and then run unchanged, so the
    // test covers the very text an admin would be given.
    const QStringList grants = grantStatements(place, QString::fromUtf8(role("QPG_DESK")));
    QCOMPARE(grants.size(), 2);
    for (const QString &grant : grants) {
        const Result r = admin->exec(grant.toUtf8());
        QVERIFY2(r.ok(), qPrintable(grant + u' ' + r.refusal().detail));
    }

    const auto desk = open(db, "QPG_DESK", Via::Tls);
    QVERIFY(desk->isOpen());
    // What a desk does: a new entry numbered by the sequence, read, changed,
    // settled, removed.
    const Result added = desk->exec("INSERT INTO a_pagar (nro_documento, \"Descrição\") VALUES ($1, $2) RETURNING \"ID\"",
                                    {QStringLiteral("1"), QStringLiteral("Conta de luz")});
    QVERIFY2(added.ok(), qPrintable(added.refusal().detail));
    // The table is new and the sequence untouched, so the first entry gets 1. Drawing it also
    // proves the right to use the sequence.
    QCOMPARE(added.text(0, 0), QStringLiteral("1"));
    QVERIFY(desk->exec("SELECT * FROM a_pagar WHERE \"ID\" = $1", {added.text(0, 0)}).ok());
    // The insert left data_pagamento NULL, which coalesce turns into the empty text, so the
    // condition holds and one row changes. An entry already settled would not match, and the count
    // would be 0.
    const Result settled = desk->exec("UPDATE a_pagar SET data_pagamento = $1 WHERE \"ID\" = $2 AND "
                                      "coalesce(data_pagamento, '') = ''",
                                      {QStringLiteral("24/12/2026"), added.text(0, 0)});
    QCOMPARE(settled.affected(), 1);
    QCOMPARE(desk->exec("DELETE FROM a_pagar WHERE \"ID\" = $1", {added.text(0, 0)}).affected(), 1);

    // And nothing more.
    for (const QByteArray &beyond : QByteArrayList{
             "ALTER TABLE a_pagar ADD COLUMN extra text",
             "CREATE INDEX ON a_pagar (nro_documento)",
             "TRUNCATE a_pagar",
             "SELECT setval(pg_get_serial_sequence('a_pagar', 'ID'), 1000)",
             "CREATE TABLE da_mesa (x text)",
             "DROP TABLE a_pagar",
         }) {
        const Result r = desk->exec(beyond);
        // The kind of refusal matters: a statement that failed for another reason, such as a wrong
        // name, would say nothing about the role's rights.
        QVERIFY2(r.refusal().kind == RefusalKind::InsufficientPrivilege, qPrintable(beyond + ": " + r.refusal().detail));
    }

    // The same check is asked of three roles: the desk has what it needs and no more, the owner
    // has more, and the role without grants has none of the five rights.
    const Rights deskRights = checkRights(*desk);
    QVERIFY(deskRights.deskRights());
    QVERIFY(!deskRights.beyondDesk());
    const Rights owner = checkRights(*admin);
    QVERIFY(owner.deskRights());
    QVERIFY(owner.owner && owner.sequenceUpdate && owner.truncate);
    const auto none = open(db, "QPG_NORIGHTS");
    const Rights nothing = checkRights(*none);
    // Having no rights is an answer and not an error, so the check itself must succeed for this
    // role.
    QVERIFY(!nothing.refusal.refused());
    QVERIFY(!nothing.select && !nothing.insert && !nothing.update && !nothing.remove && !nothing.sequenceUsage);
}

QTEST_GUILESS_MAIN(TestPgSchema)
#include "tst_pg_schema.moc"
