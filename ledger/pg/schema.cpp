/*
 * Builds the SQL that makes the ledger's table, indexes and grants, and reads PostgreSQL's
 * catalogs to tell how a server's table compares with it. The functions that ask the server share
 * no state: each takes a connection, fills a result struct and returns early with the refusal set
 * when a query fails. They find the table through to_regclass, so by the session's search path.
 * The index names that checkIndexes looks for come from indexNames, and checkRights asks about the
 * quoted names that findLedger read.
 */
#include "ledger/pg/schema.h"

#include "ledger/pg/day_key.h"
#include "ledger/pg/dialect.h"


namespace ledger::pg {

namespace {

// Starts one past ID in the column order, so ID gets no name in indexNames.
QList<Column> textColumns() { return columnsFrom(columnAt(index(Column::ID) + 1)); }

// Types that keep a text as it is sent: text, and varchar without a length.
bool keepsText(const QString &typeOid, int typmod)
{
    // A varchar with a length carries it in typmod: varchar(50) gives 54 and is turned down, plain
    // varchar gives -1 and passes.
    return typeOid == QLatin1String("25") || (typeOid == QLatin1String("1043") && typmod < 0);
}

} // namespace

QString quoteIdentifier(const QString &name)
{
    QString inner = name;
    // Inner quotes are doubled before the outer pair is added, or that pair would be doubled too:
    // a"b becomes "a""b".
    inner.replace(u'"', QStringLiteral("\"\""));
    return u'"' + inner + u'"';
}

QString dayIndexName(const DateRule &rule, Column column) { return dialect().dayIndexName(rule, column); }

QString textIndexName(Column column) { return Dialect::textIndexName(column); }

QStringList indexNames(const DateRule &rule)
{
    QStringList out;
    for (const Column c : textColumns())
        out.append(isDateColumn(c) ? dayIndexName(rule, c) : textIndexName(c));
    return out;
}

QList<SchemaStep> schemaSteps(const DateRule &rule)
{
    // The table goes first, since the index statements need it to exist.
    QList<SchemaStep> steps{{QStringLiteral("a_pagar"), dialect().createTable(true).toUtf8()}};
    for (const db::Dialect::Index &index : dialect().indexes(rule))
        steps.append({index.name, index.sql.toUtf8()});
    return steps;
}

Place findLedger(Connection &connection)
{
    Place p;
    // to_regclass gives null for an unknown name instead of an error, so a missing table comes
    // back as no row. The column name 'ID' is taken by pg_get_serial_sequence with its case kept,
    // while its table argument is parsed as an identifier, hence the regclass text.
    const Result r = connection.exec(
        "SELECT quote_ident(n.nspname), quote_ident(n.nspname) || '.' || quote_ident(c.relname), "
        "pg_get_serial_sequence(c.oid::regclass::text, 'ID') "
        "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = to_regclass('a_pagar')");
    if (!r.ok()) {
        p.refusal = r.refusal();
        return p;
    }
    // No table is not a refusal: found stays false and refusal empty, so a caller has to look at
    // both.
    if (r.rowCount() != 1)
        return p;
    p.found = true;
    p.schema = r.text(0, 0);
    p.table = r.text(0, 1);
    p.sequence = r.text(0, 2);
    return p;
}

QStringList grantStatements(const Place &place, const QString &role)
{
    // Only the role is quoted here. The names in place come quoted from findLedger, and quoting
    // them again would name something else.
    const QString who = quoteIdentifier(role);
    QStringList out;
    // The comparison works on the quoted name because quote_ident leaves public bare.
    if (place.schema != QLatin1String("public"))
        out.append(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2;").arg(place.schema, who));
    out.append(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE %1 TO %2;").arg(place.table, who));
    if (!place.sequence.isEmpty())
        out.append(QStringLiteral("GRANT USAGE ON SEQUENCE %1 TO %2;").arg(place.sequence, who));
    return out;
}

// Findings are gathered in a fixed order: table, columns, the ID's key, triggers, rules, row
// security. ServerLedger::open() reports only the first, so moving a test changes what the user is
// told.
ShapeCheck checkTable(Connection &connection)
{
    ShapeCheck out;
    using K = Finding::Kind;
    const Result table = connection.exec("SELECT c.oid::text, c.relkind::text, c.relrowsecurity FROM pg_class c "
                                         "WHERE c.oid = to_regclass('a_pagar')");
    if (!table.ok()) {
        out.refusal = table.refusal();
        return out;
    }
    if (table.rowCount() != 1) {
        out.findings.append({K::NoTable, QStringLiteral("a_pagar"), {}});
        return out;
    }
    // The later queries go by this oid, so they all look at the same table. Kind "r" is an
    // ordinary table; a view gives "v", a partitioned table "p".
    const QString oid = table.text(0, 0), kind = table.text(0, 1);
    if (kind != QLatin1String("r")) {
        out.findings.append({K::NotATable, QStringLiteral("a_pagar"), kind});
        return out;
    }

    // System columns have an attnum below 1, and dropped ones keep their row in pg_attribute, so
    // both are filtered out. The loop below goes over the ledger's own columns: an extra one on
    // the server gives no finding.
    const Result columns = connection.exec(
        "SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.atttypid::text, a.atttypmod, "
        "a.attidentity::text, a.attgenerated::text, coalesce(pg_get_expr(d.adbin, d.adrelid), ''), a.attnum "
        "FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
        "WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped",
        {oid});
    if (!columns.ok()) {
        out.refusal = columns.refusal();
        return out;
    }
    // Stays empty when the table has no ID, which skips the key query below; MissingColumn has
    // then been reported.
    QString idNumber;
    for (const auto &ci : ledger::columns()) {
        const QString name = QString::fromUtf8(ci.name);
        int row = -1;
        for (int i = 0; i < columns.rowCount(); ++i)
            if (columns.text(i, 0) == name)   // exact, case included
                row = i;
        if (row < 0) {
            out.findings.append({K::MissingColumn, name, {}});
            continue;
        }
        const QString type = columns.text(row, 1), typeOid = columns.text(row, 2);
        const bool generated = !columns.text(row, 5).isEmpty();
        if (ci.column == Column::ID) {
            // Kept as the attnum, since pg_index lists its columns by number. The types let
            // through are int4 (23) and int8 (20); a smallint ID is a finding.
            idNumber = columns.text(row, 7);
            if (typeOid != QLatin1String("23") && typeOid != QLatin1String("20"))
                out.findings.append({K::IdNotInteger, name, type});
            else if (columns.text(row, 4).isEmpty() && !columns.text(row, 6).startsWith(QLatin1String("nextval(")))
                out.findings.append({K::IdNotNumbered, name, {}});
            continue;
        }
        // At most one finding a column: a generated one is not also reported for its type.
        if (generated)
            out.findings.append({K::Generated, name, {}});
        else if (!keepsText(typeOid, columns.text(row, 3).toInt()))
            out.findings.append({K::NotText, name, type});
    }

    // Only a unique index on ID alone and over all rows counts. One on ID plus another column, or
    // with a WHERE, would still let two rows share an ID.
    if (!idNumber.isEmpty()) {
        // Every write names its row by ID: a second row with the same ID
        // would be changed with it.
        const Result key = connection.exec("SELECT count(*) FROM pg_index WHERE indrelid = $1::oid AND indisunique "
                                           "AND indnatts = 1 AND indkey[0] = $2::smallint AND indpred IS NULL "
                                           "AND indexprs IS NULL",
                                           {oid, idNumber});
        if (!key.ok()) {
            out.refusal = key.refusal();
            return out;
        }
        if (key.text(0, 0) == QLatin1String("0"))
            out.findings.append({K::IdNotKey, QStringLiteral("ID"), {}});
    }

    // Code of the server's own that would run behind every write, and
    // rewrite or hide rows: the grid would show what is not stored.
    const Result triggers = connection.exec(
        "SELECT tgname FROM pg_trigger WHERE tgrelid = $1::oid AND NOT tgisinternal ORDER BY tgname", {oid});
    const Result rules = connection.exec(
        "SELECT rulename FROM pg_rewrite WHERE ev_class = $1::oid AND rulename <> '_RETURN' ORDER BY rulename", {oid});
    // The address tells which of the two results is being read, and so which kind its names get.
    for (const Result *r : {&triggers, &rules}) {
        if (!r->ok()) {
            out.refusal = r->refusal();
            return out;
        }
        for (int i = 0; i < r->rowCount(); ++i)
            out.findings.append({r == &triggers ? K::Trigger : K::Rule, r->text(i, 0), {}});
    }
    if (table.text(0, 2) == QLatin1String("t"))
        out.findings.append({K::RowSecurity, QStringLiteral("a_pagar"), {}});
    return out;
}

IndexCheck checkIndexes(Connection &connection, const DateRule &rule)
{
    IndexCheck out;
    // Without a table this yields no rows and no refusal, so every name ends up in missing.
    const Result r = connection.exec("SELECT c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                                     "WHERE i.indrelid = to_regclass('a_pagar')");
    if (!r.ok()) {
        out.refusal = r.refusal();
        return out;
    }
    QStringList there;
    for (int i = 0; i < r.rowCount(); ++i)
        there.append(r.text(i, 0));
    // Compared by name alone: an index of the right name counts as present whatever it is built
    // on, and others on the table are left out of both lists.
    for (const QString &name : indexNames(rule))
        (there.contains(name) ? out.present : out.missing).append(name);
    return out;
}

Rights checkRights(Connection &connection)
{
    Rights out;
    const Place place = findLedger(connection);
    // With no table found, refusal stays empty and every right false, so deskRights() is false as
    // well.
    if (place.refusal.refused() || !place.found) {
        out.refusal = place.refusal;
        return out;
    }
    // A missing sequence is sent as null, not as an empty name, which would be an error: the
    // privilege function then returns null and coalesce makes it false. The ownership test also
    // holds for a role that inherits the owner's rights.
    const Result r = connection.exec(
        "SELECT has_table_privilege($1::text, 'SELECT'), has_table_privilege($1::text, 'INSERT'), "
        "has_table_privilege($1::text, 'UPDATE'), has_table_privilege($1::text, 'DELETE'), "
        "coalesce(has_sequence_privilege($2::text, 'USAGE'), false), "
        "pg_has_role((SELECT relowner FROM pg_class WHERE oid = $1::regclass), 'USAGE'), "
        "has_table_privilege($1::text, 'TRUNCATE'), has_table_privilege($1::text, 'REFERENCES'), "
        "has_table_privilege($1::text, 'TRIGGER'), coalesce(has_sequence_privilege($2::text, 'UPDATE'), false)",
        {place.table, place.sequence.isEmpty() ? Value() : Value(place.sequence)});
    if (!r.ok()) {
        out.refusal = r.refusal();
        return out;
    }
    // Reads the server's text form of a boolean. The numbers below follow the order of the SELECT
    // list, so the two must change together.
    const auto yes = [&](int column) { return r.text(0, column) == QLatin1String("t"); };
    out.select = yes(0);
    out.insert = yes(1);
    out.update = yes(2);
    out.remove = yes(3);
    out.sequenceUsage = yes(4);
    out.owner = yes(5);
    out.truncate = yes(6);
    out.references = yes(7);
    out.trigger = yes(8);
    out.sequenceUpdate = yes(9);
    return out;
}

} // namespace ledger::pg
