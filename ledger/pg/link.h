#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A DADOS.mdb that is a link: a small SQLite file naming the server's
// ledger instead of holding one. It has the one-row table
//
//   vinculo_servidor (unico INTEGER PRIMARY KEY CHECK (unico = 1),
//                     formato INTEGER NOT NULL, conexao TEXT NOT NULL)
//
// with formato 1 and conexao a libpq connection string (never a password),
// and a view named a_pagar that shows that string. An older copy of the
// program, which makes an empty a_pagar in an SQLite file without one,
// refuses a file whose a_pagar is not a table, and leaves it untouched.
namespace ledger::pg {

// The link file's table, its one row's format, and the largest file and
// connection string read as one.
inline constexpr const char *LinkTable = "vinculo_servidor";
inline constexpr int LinkFormat = 1;
inline constexpr qint64 LinkMaxBytes = 64 * 1024;
inline constexpr qsizetype LinkMaxConninfoBytes = 4096;

struct LinkRefusal {
    enum class Kind {
        Unreadable,      // the file cannot be opened or read (systemError)
        NotRegular,      // a folder, a pipe, a device...
        NotOurShape,     // the link table is there, but not as this program writes it
        WithLedger,      // the file has both the link and a table a_pagar
        RowCount,        // the link table holds no row, or several (rows)
        NewerFormat,     // written by a later version of the program (format)
        BadText,         // the connection string is empty, not UTF-8 or too long
        BadConninfo,     // libpq cannot read it (detail: libpq's words)
        ForbiddenKey,    // a keyword no link may hold (key, why)
        ForbiddenValue,  // a keyword whose value no link may hold (key)
        WriteFailed,     // the link could not be written (systemError)
    };
    // Why a keyword is refused.
    enum class Why {
        Secret,          // a password: never stored in a file
        SetByProgram,    // a session setting the program makes itself
        NotForALedger,   // anything else outside what a link names
    };
    Kind kind = Kind::Unreadable;
    QByteArray key;
    Why why = Why::NotForALedger;
    int systemError = 0;
    qint64 rows = 0;
    qint64 format = 0;
    QString detail;
};

struct LinkRead {
    enum class Kind {
        NotALink,   // anything else: the file engine judges it
        Link,
        Refused,
    };
    Kind kind = Kind::NotALink;
    QByteArray conninfo;
    LinkRefusal refusal;
};

// Reads the file at path as a link: only a regular file, only up to
// LinkMaxBytes (a larger file is no link), read whole into memory and
// never written to. A file without the link table is NotALink.
LinkRead readLink(const QString &path);

// A connection string as a link may hold it: one that libpq reads, naming
// where the ledger is (host, hostaddr, port, dbname, user, service) and how
// TLS and authentication are checked, and nothing else: no password, no
// session setting, no password file, no OpenSSL engine.
std::optional<LinkRefusal> checkConninfo(const QByteArray &conninfo);

// Writes a link at path, replacing what is there, atomically: the whole
// file under a temporary name in the same folder, synced, then renamed
// over path, and the folder synced. It takes the replaced file's
// permissions (else the usual ones for a new file).
std::optional<LinkRefusal> writeLink(const QString &path, const QByteArray &conninfo);

} // namespace ledger::pg
