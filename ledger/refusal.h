#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace ledger {

// Why the ledger turned an operation down, as data: what happened, the
// engine's (or the system's) own code, what became of the file, and what
// the message needs to name. ledger/reasons.cpp says it in Portuguese; no
// other code reads or makes its words.
struct Refusal {
    enum class Kind {
        // What an engine reports of a statement (engine-neutral; the code
        // says which engine and what exactly).
        Busy,            // another copy (or desk) holds what the statement needs
        ReadOnly,
        Full,
        IdsExhausted,    // full of IDs rather than of bytes
        Damaged,
        DiskError,
        CannotOpen,
        NoPermission,
        NotAuthorized,   // refused by the engine's authorizer
        NoMemory,
        TooBig,
        NotNull,         // a rule of the table: a column that takes no null
        Duplicate,       // ... a unique column
        CheckFailed,     // ... a CHECK
        ForeignKey,
        TriggerRefused,
        RuleRefused,     // ... another rule
        WrongType,
        Interrupted,
        SchemaChanged,
        Incompatible,    // another program uses the file in a way that does not fit
        FileTooLarge,
        BadStatement,
        UnknownFormat,
        ConnectionLost,  // the server's connection went (stopped, restarted, cut)
        TimedOut,        // the server's limit on one statement ran out
        Conflict,        // another desk changed the same rows at once
        BadText,         // a text the server will not take (a NUL, bad UTF-8)
        EarlierStored,   // a write whose commit went unanswered was stored: this one is not made
        EngineRefused,   // any other code, or none

        // What the checks of the file find.
        Missing,           // at the open: not there
        Gone,              // since the open: deleted, moved or renamed
        Replaced,          // since the open: another file under its name
        NotOpen,
        Empty,
        NotSQLite,
        OldAccess,         // a file of the old program's Access (Jet)
        NewAccess,         // Access 2007 and later (ACE)
        DanglingLink,      // names: where it points
        LinkLoop,
        Unreadable,
        FolderNotWritable, // names: the folder
        NotATable,         // not our shape: a_pagar is no table
        ColumnsMissing,    // ... names: the columns
        IdNotInteger,      // ... ID not INTEGER PRIMARY KEY
        Triggers,          // ... names: the triggers, quoted
        NotText,           // ... names: each column and its declared type, in turn
        IdNotAscending,    // ... ID not numbered by the file (DESC, WITHOUT ROWID)
        NotShared,         // the rollback journal could not be set
        ForeignJournal,    // names: the journal, its name; from another version of the file
        UnprovenJournal,   // names: the same; not shown to be the file's own
        RecoveringElsewhere,
        CopyAsideFailed,   // names: the journal; code: the system's
        Exists,
        CannotCreate,      // code: the system's

        // A ledger on a server (server: where): its start-up, its table and
        // the link file that names it.
        ServerRefused,        // nothing listens there, or the server is stopped
        ServerUnreachable,    // no route to it
        ServerTimedOut,       // no answer in time
        ServerUnknown,        // the name does not resolve
        PasswordNeeded,
        PasswordRefused,      // wrong password, or no such role
        DatabaseMissing,
        CertificateRefused,
        StartupFailed,        // anything else; code.state, text: libpq's words
        ServerTable,          // a_pagar not as a ledger's: number: which finding, names: name, detail
        LinkRefused,          // the link file: number: which refusal, text: its key, names: why, detail; total: rows or format

        // The record source's own.
        NoCurrentRow,
        UnknownColumn,     // text: the name
        NoRowOpen,         // act SetValue: a value for no open row; Write: Update with none
        RowGone,
        IdNotWritable,
        InvalidDate,       // text: the column
        NotTextOrDate,     // text: the column
        Refused,           // nothing more is known

        // Statements of the program's own dialect.
        StatementUnknown,  // text: the statement
        ValuesMismatch,    // number: values asked, total: given, text: the statement
        BadDateLiteral,    // text: the literal
        NotADate,          // text: the value
        NoDateGiven,
        TextColumnDate,    // text: the column
        TextNotGiven,      // text: the column

        // Bringing an old Access file over.
        ConversionCancelled,
        LockNotMade,          // names: the lock's name, the folder; code: the system's
        NewFileNotMade,       // names: the folder; code: the system's
        NewFileNotWritten,    // code: the system's, or cause: the engine's
        CheckNotRead,         // the new file read back: code or cause as above
        CheckNotSound,
        CheckExtraRows,
        CheckRowMissing,      // number: the ID
        CheckValueDiffers,    // text: the column, quoted; number: the ID
        CheckCount,           // number: rows found, total: rows read
        CheckNumbering,
        NewFileRefused,       // cause: why the program refused it
        OriginalNotKept,      // text: the name it was to keep; code: the system's
        NoFreeName,
        NotPutInPlace,        // code: the system's; left: what became of the two files

        // What the old Access file holds (where: its name alone).
        AccessNotOpened,
        AccessVersion,
        AccessReadFailed,       // code: the system's
        AccessInterrupted,      // the reading died or said what makes no sense
        AccessStalled,          // the reading stopped moving
        AccessTruncated,
        AccessPagesMissing,     // number: rows read, total: rows the table records
        AccessCatalog,
        AccessTableDef,
        AccessPage,
        AccessRow,
        AccessMovedOutside,     // a moved row's pointer leads out of the file
        AccessMovedElsewhere,   // ... to a page of another table
        AccessMovedNowhere,     // ... to a row that is not its copy
        AccessMovedChain,       // ... to another pointer
        AccessMovedTwice,       // ... to another row's copy
        AccessCountDiffers,     // number: rows read, total: rows the table records
        AccessTextUnreadable,   // text: the column, quoted; number: the ID
        AccessTextsUnreadable,  // a text of a table that is not a_pagar
        AccessNotNumber,        // text: the column, quoted; number: the ID
        AccessDateOutOfRange,   // text: the column, quoted; number: the ID
        AccessNoTable,          // text: the table
        AccessColumnsMissing,   // names: the columns, quoted
        AccessColumnType,       // text: the column, quoted; number: Jet's code of its type
        AccessNoId,
        AccessDuplicateId,      // number: the ID
        AccessNoColumn,         // text: the column (a table that is not a_pagar)
        AccessNotTextColumn,    // text: the column (the same)
    };

    // What was being done when it came.
    enum class Act {
        None,
        Open,      // the file's first checks and set-up
        Check,     // the page check before a write
        Read,
        Write,
        SetValue,  // a value held for a row to store
        Convert,   // an Access file about to be converted
    };

    // What became of the file.
    enum class Left {
        Unsaid,
        Untouched,
        NothingWritten,
        NothingChanged,
        LinkUntouched,
        TableCreated,     // the empty table made, nothing more
        IndexUndone,      // an index begun, and undone
        Restored,         // an interrupted change undone, and the file and journal put back
        CopiesKept,       // ... not put back: kept: the copies
        SecondNameLeft,   // kept: the original's second name, which may go
        OriginalAside,    // kept: the original's name, the new file's
        MayBeWritten,     // lost while the server confirmed it: stored or not, not known
    };

    // The engine's code, or the system's errno.
    struct Code {
        enum class Source { None, System, SQLite, PostgreSQL };
        Source source = Source::None;
        int number = 0;        // errno, or SQLite's result code (extended)
        QByteArray state;      // PostgreSQL's SQLSTATE
        bool operator==(const Code &) const = default;
    };

    // A ledger on a server, as a refusal names it (none for a file): the
    // host (or the folder of a local server's socket), port, database, role.
    struct Server {
        QString host;
        QString port;
        QString database;
        QString user;
        bool named() const { return !database.isEmpty() || !host.isEmpty(); }
        bool local() const { return host.startsWith(u'/') || host.startsWith(u'@'); }
        bool operator==(const Server &) const = default;
    };

    Kind kind = Kind::Refused;
    Act act = Act::None;
    Left left = Left::Unsaid;
    Code code;
    QString where;         // the file as the user reads it
    Server server;         // the server, for a ledger on one
    QStringList names;     // what the message names (see the kinds)
    QStringList kept;      // files left for the user (see Left)
    QString text;
    qint64 number = 0;
    qint64 total = 0;
    std::shared_ptr<const Refusal> cause;   // a refusal inside this one

    bool operator==(const Refusal &other) const;

    // Shorthands for the common shapes.
    static Refusal of(Kind kind, const QString &where = QString(), Act act = Act::None, Left left = Left::Unsaid);
    static Refusal system(Kind kind, int err, const QString &where = QString());
    Refusal &withText(const QString &value) { text = value; return *this; }
    Refusal &withNames(const QStringList &value) { names = value; return *this; }
    Refusal &withNumbers(qint64 n, qint64 of = 0) { number = n; total = of; return *this; }
    Refusal &because(const Refusal &inner) { cause = std::make_shared<const Refusal>(inner); return *this; }
};

} // namespace ledger
