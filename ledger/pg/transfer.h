#pragma once

#include "ledger/entry.h"
#include "ledger/pg/connection.h"

#include <array>
#include <functional>

// The server's half of bringing a ledger to the server and back: every row
// written in one transaction with its ID kept, and every row read back in
// ID order from one consistent view, for the row-by-row check.
namespace ledger::pg {

struct Row {
    qint64 id = 0;
    // The eight text columns in column order, NULL as no value.
    std::array<Value, ColumnCount - 1> texts;
    friend bool operator==(const Row &, const Row &) = default;
};

// Fills the next row; false at the end.
using RowSource = std::function<bool(Row &row)>;
// Takes one row; false stops the reading.
using RowSink = std::function<bool(const Row &row)>;
// How far the work has gone, in rows.
using Progress = std::function<void(qint64 done, qint64 total)>;

// The ID sequence as it stands: its last value, and whether that value
// was given out already (is_called; false on a sequence never used).
struct SequenceState {
    Refusal refusal;
    qint64 lastValue = 0;
    bool called = false;
};
SequenceState sequenceState(Connection &connection);

// Asked inside the transaction once every row is written and the sequence
// set, before the commit: false rolls everything back.
using BeforeCommit = std::function<bool()>;

struct Sent {
    enum class Fault {
        None,
        NotEmpty,   // the server's a_pagar already holds rows: nothing written
        Refused,    // the server refused (refusal): nothing written, unless commitInDoubt
        Stopped,    // beforeCommit said no: nothing written
    };
    Fault fault = Fault::None;
    Refusal refusal;
    qint64 rows = 0;
    // The connection went while COMMIT was on its way: Connection::committed(xid) tells.
    bool commitInDoubt = false;
    QByteArray xid;
    // The sequence as it was before, for undoSend().
    SequenceState sequenceBefore;
};

// Writes every row that next gives into the server's empty a_pagar, IDs as
// they are, in one transaction, and sets the ID's sequence past the largest
// ID, so that the desks' next entry follows. New rows of other sessions are
// kept out meanwhile (a lock on the table) and the table is found empty
// under that lock, or nothing is written. Needs the table's owner, for the
// sequence. total is for progress only. givenUpTo: the largest ID ever given
// where the rows come from (a deleted last entry's too), which the sequence
// is then set past as well, so that no ID is given twice.
Sent sendRows(Connection &connection, const RowSource &next, qint64 total, const Progress &progress = {},
             const BeforeCommit &beforeCommit = {}, qint64 givenUpTo = 0);

// Takes back what a committed sendRows wrote, when what was to follow it
// failed: every row goes, and the sequence is put back as it was, in one
// transaction.
Refusal undoSend(Connection &connection, const SequenceState &before);

struct Read {
    Refusal refusal;
    qint64 rows = 0;
    bool stopped = false;   // the sink said stop
};

// Gives every row of the server's a_pagar to each, in ID order, read from
// one snapshot in pages of a cursor, so a large ledger is never held whole.
Read readRows(Connection &connection, const RowSink &each, const Progress &progress = {});
// The same inside the transaction under way (its own rows included), as
// often as needed.
Read readRowsWithin(Connection &connection, const RowSink &each, const Progress &progress = {});

// Inside the transaction under way: the desks' writes wait (and are
// refused as busy) until it ends, while reading goes on; what the
// transaction reads from then on is one state of the ledger.
Refusal holdWrites(Connection &connection);

} // namespace ledger::pg
