/*
 * Builds, in memory, files that cannot serve as a ledger, each paired with a name and a piece of
 * the reason expected for refusing it. The images come from three sources: plain bytes, real
 * databases written by SQLite from given statements, and such databases with bytes overwritten or
 * cut off. The schema cases start from one list of eight text columns or from the program's own
 * table and change a single thing, so the reason can only be that change. A separate function puts
 * an image on disk.
 */
#include "support/bad_files.h"

#include "ledger/entry.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/store.h"

#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

namespace {

// A real SQLite file made with the given statements.
QByteArray sqliteFile(const QStringList &statements)
{
    // The directory and the database in it are removed on return, so the bytes are read out before
    // that.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.db"));
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // A statement that fails ends the program: a half-made file would still be refused, but for
    // another reason than the one its case is about.
    for (const QString &s : statements)
        if (sqlite3_exec(db, s.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("%s: %s", qPrintable(s), sqlite3_errmsg(db));
    // Closed before the file is read, so that what SQLite still holds is on disk.
    sqlite3_close(db);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// A ledger of several pages.
QByteArray fullLedger()
{
    // 400 short rows take more than one page, which the cases that spare the first page depend on.
    return sqliteFile({ledger::sqlite::dialect().createTable(),
                       QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 400) "
                                      "INSERT INTO a_pagar (nro_documento, \"Descrição\") "
                                      "SELECT i, 'Lançamento de teste número ' || i FROM k")});
}

// Over the size checked page by page at open: only its length tells a cut.
QByteArray largeLedger()
{
    // hex(zeroblob(500)) is a text of 1000 zeros, so 9000 rows come to about 9 MB.
    return sqliteFile({ledger::sqlite::dialect().createTable(),
                       QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 9000) "
                                      "INSERT INTO a_pagar (nro_documento, \"Descrição\") "
                                      "SELECT i, hex(zeroblob(500)) FROM k")});
}

// The kind must be 15 characters long, as "Standard ACE DB" is, because it replaces exactly 15
// bytes from offset 4.
QByteArray accessHeader(const char *kind)
{
    QByteArray b(2048, '\0');
    b[1] = '\x01';
    b.replace(4, 15, kind);
    return b;
}

QString table(const QString &columns) { return QStringLiteral("CREATE TABLE a_pagar (%1)").arg(columns); }

// Has no ID, which each case puts in front in its own form. Cases also change columns by replacing
// exact pieces of this text; if the spacing or quoting changes, a replacement finds nothing and
// the table silently stays correct.
const char *eightTextColumns = "\"nro_documento\" TEXT, \"data_vencimento\" TEXT, \"valor_documento\" TEXT, "
                               "\"cod_fornecedor\" TEXT, \"tipo_documento\" TEXT, \"Descrição\" TEXT, "
                               "\"data_lançamento\" TEXT, \"data_pagamento\" TEXT";

} // namespace

QList<BadFile> badFiles()
{
    const QString damaged = QStringLiteral("danificado");
    QList<BadFile> out;
    out.append({"text", "Contas a pagar\nID;nro_documento;data_vencimento\n1;123;05/03/2026\n",
                "não é um banco de dados"});
    // SQLite itself takes a file of zero bytes for a new, empty database, so this refusal cannot
    // come from SQLite.
    out.append({"empty", QByteArray(), "vazio"});
    // A Jet header is offered for conversion first: tst_access_import.
    out.append({"ACE header", accessHeader("Standard ACE DB"), "Access"});

    // Length 16 takes in the literal's closing NUL, which is part of SQLite's signature. With the
    // 4080 bytes below that makes 4096, and the formula gives the same garbage on every run.
    QByteArray garbage("SQLite format 3", 16);
    for (int i = 0; i < 4080; ++i)
        garbage.append(char((i * 37 + 11) & 0xff));
    out.append({"SQLite header, garbage after", garbage, damaged});

    QByteArray overwritten = fullLedger();
    // Starts at 4096 to leave the header and the schema on the first page readable, so the damage
    // shows only when the later pages are read.
    for (qsizetype i = 4096; i < overwritten.size(); ++i)
        overwritten[i] = char(0xa5);
    out.append({"pages overwritten", overwritten, damaged});

    const QByteArray whole = fullLedger();
    out.append({"truncated in the first page", whole.left(1000), damaged});
    // 5596 bytes: the first page is whole and the second breaks off partway.
    out.append({"truncated after the first page", whole.left(4096 + 1500), damaged});

    out.append({"column missing",
                sqliteFile({table(QString::fromUtf8(eightTextColumns)
                                      .replace(QStringLiteral(", \"data_pagamento\" TEXT"), QString())
                                      .prepend(QStringLiteral("\"ID\" INTEGER PRIMARY KEY, ")))}),
                "data_pagamento"});
    // SQLite ignores the case of ASCII letters in column names and would accept this one, so only
    // a comparison of the exact spelling refuses it.
    out.append({"column renamed in small letters",
                sqliteFile({table(QString::fromUtf8(eightTextColumns)
                                      .replace(QStringLiteral("Descrição"), QStringLiteral("descrição"))
                                      .prepend(QStringLiteral("\"ID\" INTEGER PRIMARY KEY, ")))}),
                "Descrição"});
    out.append({"ID not numbered by the file",
                sqliteFile({table(QString::fromUtf8(eightTextColumns).prepend(QStringLiteral("\"ID\" TEXT PRIMARY KEY, ")))}),
                "INTEGER PRIMARY KEY"});
    // In SQLite only the exact type INTEGER makes a primary key the rowid that is numbered by
    // itself; INT does not.
    out.append({"ID as INT PRIMARY KEY",
                sqliteFile({table(QString::fromUtf8(eightTextColumns).prepend(QStringLiteral("\"ID\" INT PRIMARY KEY, ")))}),
                "INTEGER PRIMARY KEY"});
    const QByteArray large = largeLedger();
    // The cut of 4096 removes a whole page at that page size, so the length still looks regular
    // and only the page count in the header disagrees.
    for (const int cut : {1, 10, 4096}) {
        out.append({QStringLiteral("small ledger cut by %1 bytes").arg(cut), whole.chopped(cut), damaged});
        out.append({QStringLiteral("large ledger cut by %1 bytes").arg(cut), large.chopped(cut), damaged});
    }

    const QString ours = ledger::sqlite::dialect().createTable();
    // Each one sits beside the program's own, correct table, so the trigger is the only ground for
    // refusal. The last is attached to another table and counts because its body writes to
    // a_pagar.
    const struct {
        const char *name;
        const char *sql;
    } triggers[] = {
        {"trigger deleting after an insert",
         "CREATE TRIGGER apaga AFTER INSERT ON a_pagar BEGIN DELETE FROM a_pagar WHERE ID <> new.ID; END"},
        {"trigger changing the amount after an update",
         "CREATE TRIGGER valor AFTER UPDATE ON a_pagar BEGIN UPDATE a_pagar SET valor_documento = '0,01' "
         "WHERE ID = new.ID; END"},
        {"trigger ignoring an insert", "CREATE TRIGGER ignora BEFORE INSERT ON a_pagar BEGIN SELECT RAISE(IGNORE); END"},
        {"trigger of another table writing a_pagar",
         "CREATE TABLE log (x); CREATE TRIGGER limpa AFTER INSERT ON log BEGIN DELETE FROM a_pagar; END"},
    };
    for (const auto &t : triggers)
        out.append({t.name, sqliteFile({ours, QString::fromUtf8(t.sql)}), "gatilho"});
    // Uses the first and third triggers by position, and the expected text has their names, so
    // reordering the array breaks this case.
    out.append({"two triggers", sqliteFile({ours, QString::fromUtf8(triggers[0].sql), QString::fromUtf8(triggers[2].sql)}),
                "os gatilhos (triggers) \"apaga\", \"ignora\", que agem"});

    // Types whose affinity is not TEXT, each in one of the eight columns.
    const struct {
        const char *column;
        const char *type;
    } types[] = {
        {"nro_documento", "INTEGER"}, {"valor_documento", "REAL"}, {"data_vencimento", "NUMERIC"},
        {"data_pagamento", "DATE"},   {"tipo_documento", "BLOB"},  {"cod_fornecedor", ""},
        {"Descrição", "POINT"},
    };
    // SQLite derives the affinity from the declared type's name: DATE falls through to NUMERIC,
    // POINT contains INT and becomes INTEGER, and no type at all counts as BLOB.
    for (const auto &t : types) {
        const QString column = QString::fromUtf8(t.column);
        QString columns = QString::fromUtf8(eightTextColumns);
        // The quotes are part of the search, so only the column of exactly that name gets the new
        // type.
        columns.replace(u'"' + column + QStringLiteral("\" TEXT"), u'"' + column + QStringLiteral("\" ") + QLatin1String(t.type));
        out.append({QStringLiteral("%1 declared %2").arg(column, *t.type ? QLatin1String(t.type) : QLatin1String("without type")),
                    sqliteFile({table(columns.prepend(QStringLiteral("\"ID\" INTEGER PRIMARY KEY, ")))}), column});
    }
    // A quirk of SQLite: with DESC in the column's declaration the key is no longer the rowid.
    out.append({"ID as INTEGER PRIMARY KEY DESC",
                sqliteFile({table(QString::fromUtf8(eightTextColumns).prepend(QStringLiteral("\"ID\" INTEGER PRIMARY KEY DESC, ")))}),
                "INTEGER PRIMARY KEY"});
    out.append({"table without rowid",
                sqliteFile({table(QString::fromUtf8(eightTextColumns).prepend(QStringLiteral("\"ID\" INTEGER PRIMARY KEY, ")))
                            + QStringLiteral(" WITHOUT ROWID")}),
                "INTEGER PRIMARY KEY"});

    // The same table under another name, seen through a view: the columns all match, and only the
    // kind of object is wrong.
    out.append({"a_pagar is a view",
                sqliteFile({ledger::sqlite::dialect().createTable().replace(QStringLiteral("a_pagar"), QStringLiteral("contas")),
                            QStringLiteral("CREATE VIEW a_pagar AS SELECT * FROM contas")}),
                "não é uma tabela"});
    return out;
}

// Replaces what the path held before and reports a short write as failure. An empty image
// succeeds, since zero bytes written equals its size.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
