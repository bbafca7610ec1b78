#pragma once

#include "ledger/date_rule.h"
#include "ledger/entry.h"
#include "ledger/pg/connection.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The ledger's shape on the server: the SQL that makes a_pagar, its
// sequence and its indexes, the rights of the desks' role, and the check of
// a server's table as the file's is checked.
namespace ledger::pg {

// One statement of the making of the ledger, with the name of what it makes.
struct SchemaStep {
    QString name;
    QByteArray sql;
};

// a_pagar (ID an integer identity, so numbered by its own sequence; the
// eight columns text), then its day indexes (on day_key.h's expression, as
// the statements spell it) and the plain text indexes collated "C" (as a
// search compares bytes). Every statement may run again and changes
// nothing then.
QList<SchemaStep> schemaSteps(const DateRule &rule);
// The index names, as the SQLite file names them, the day indexes after
// the expression they are on.
QString dayIndexName(const DateRule &rule, Column column);
QString textIndexName(Column column);
QStringList indexNames(const DateRule &rule);

// A name as an SQL identifier: in double quotes, exactly as given.
QString quoteIdentifier(const QString &name);

// Where the server keeps the ledger, as the session's search path finds
// a_pagar: its schema and the name of its ID's sequence, both quoted.
struct Place {
    Refusal refusal;
    bool found = false;
    QString schema;     // quoted
    QString table;      // schema.a_pagar, quoted
    QString sequence;   // as pg_get_serial_sequence names it, quoted; empty when none
};
Place findLedger(Connection &connection);

// What a desks' role needs and nothing more: to read, add, change and
// remove entries, and to take new IDs from the sequence (USAGE lets it call
// nextval, not setval). USAGE on the schema too, when it is not public.
QStringList grantStatements(const Place &place, const QString &role);

// A deviation of the server's a_pagar from the ledger's shape.
struct Finding {
    enum class Kind {
        NoTable,        // no a_pagar in the search path
        NotATable,      // a view, a foreign or partitioned table... (detail: what)
        MissingColumn,  // column
        NotText,        // column, detail: its type
        Generated,      // column: computed by the server, so never written
        IdNotInteger,   // detail: its type
        IdNotNumbered,  // neither an identity nor a sequence's default
        IdNotKey,       // neither the primary key nor unique on its own
        Trigger,        // name
        Rule,           // name
        RowSecurity,    // row level security: rows a role cannot see or change
    };
    Kind kind;
    QString name;
    QString detail;
    friend bool operator==(const Finding &, const Finding &) = default;
};

struct ShapeCheck {
    Refusal refusal;   // the check itself could not run
    QList<Finding> findings;
};
ShapeCheck checkTable(Connection &connection);

struct IndexCheck {
    Refusal refusal;
    QStringList present;
    QStringList missing;
};
IndexCheck checkIndexes(Connection &connection, const DateRule &rule);

// The connecting role's rights on the ledger.
struct Rights {
    Refusal refusal;
    bool select = false, insert = false, update = false, remove = false;
    bool sequenceUsage = false;
    // Beyond what a desk needs.
    bool owner = false, truncate = false, references = false, trigger = false, sequenceUpdate = false;
    bool deskRights() const { return select && insert && update && remove && sequenceUsage; }
    bool beyondDesk() const { return owner || truncate || references || trigger || sequenceUpdate; }
};
Rights checkRights(Connection &connection);

} // namespace ledger::pg
