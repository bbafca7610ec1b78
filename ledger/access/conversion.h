#pragma once

#include "ledger/access/table.h"
#include "ledger/status.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <functional>

namespace ledger {

// Brings the ledger of an old Access file (Jet 3 or Jet 4, as the old program
// wrote DADOS.mdb) over to the program's own file, once. The Access file is
// only ever read: whatever goes wrong, it stays as it was.
class AccessImport {
public:
    using Row = ImportedRow;
    using Table = ImportedTable;

    using Stage = ImportStage;
    using Progress = ImportProgress;

    // The steps of convert() that touch the folder.
    enum class Step {
        CreateFile,      // the new file beside the old one
        WriteRows,       // the rows into it
        Check,           // reading it back
        LinkOriginal,    // the old file's second name, DADOS-access.mdb
        RenameOriginal,  // the same by renaming, where the disk has no links
        PutInPlace,      // the new file becomes DADOS.mdb
    };
    // For tests: a nonzero errno makes that step fail as if the system had
    // refused it.
    using Fault = std::function<int(Step)>;

    struct Result {
        int count = 0;              // entries brought over
        QString backupPath;         // where the old file is kept
        QStringList extraColumns;   // left behind in the old file
        bool cancelled = false;
        // Another copy of the program converted the file meanwhile (or it is
        // no longer an Access file): nothing was done here.
        bool convertedElsewhere = false;
    };

    // Reads a_pagar from the Access file at path, every value as text the way
    // the old program showed it. Refuses, saying why, a file
    // that cannot be read, is truncated or damaged, has no table a_pagar, lacks
    // one of the nine columns (named in the reason), or holds a value that
    // cannot be shown as text.
    // libmdb does the reading in a child process, so that a file that makes
    // it crash or loop is refused as damaged; the child is stopped when the
    // reading is cancelled, or when it has sent nothing for stallLimitMs.
    static Status read(const QString &path, Table &out, const Progress &progress = {},
                       int stallLimitMs = 60000);

    // Writes rows into the empty file at path (made beforehand, e.g. by
    // QTemporaryFile) as the ledger table, keeping each ID.
    static Status write(const QString &path, const Table &table, const Progress &progress = {},
                        const Fault &fault = {});

    // Reads the file at path back: same rows, every value equal to table's,
    // and new rows numbered after the largest ID.
    static Status check(const QString &path, const Table &table, const Progress &progress = {},
                        const Fault &fault = {});

    // The whole conversion of the Access file at path (a DADOS.mdb), in turn
    // with any other copy of the program converting in the same folder: read,
    // write a new file beside it, check it, keep the old file as
    // DADOS-access.mdb (or DADOS-access-2.mdb, ... if that name is taken) and
    // put the new one in its place. On any refusal or cancel the old file is
    // left as it was under its own name and the new file is removed.
    static Status convert(const QString &path, Result &result, const Progress &progress = {},
                          const Fault &fault = {});

    // Removes what a conversion that was killed left in folder: its new
    // file (DADOS-convertendo-XXXXXX.tmp), that file's journals and its lock
    // (DADOS-convertendo.lock). Nothing else, whatever its name, and nothing
    // while a conversion runs in another copy of the program.
    static void removeLeftovers(const QString &folder);

    // The first of DADOS-access.mdb, DADOS-access-2.mdb, ... not in folder.
    static QString freeBackupName(const QString &folder);

    // Values as the old program showed them.
    // Currency, in ten-thousandths: decimal comma, no thousands separator,
    // no trailing zeros ("1234,56", "10", "-0,5").
    static QString currencyText(qint64 tenThousandths);
    // Date/Time, days since 30/12/1899: "dd/mm/yyyy", with " hh:mm:ss" when it
    // is not midnight. A null QString for a value outside years 100-9999.
    static QString dateTimeText(double days);
};

} // namespace ledger
