/*
 * Copies the rows of a_pagar to the server and back. sendRows() locks the table, finds it empty,
 * notes the sequence, inserts in batches, asks the caller, moves the sequence and commits, in that
 * order. The rows follow the transaction but the sequence does not, so it has to be put back
 * separately: sendRows() does it after a refused commit, undoSend() after a successful one.
 * Reading is done by readRowsWithin() through a cursor, which needs a transaction under way;
 * readRows() supplies one.
 */
#include "ledger/pg/transfer.h"

#include <QStringList>

namespace ledger::pg {

namespace {

// The nine columns in their order, as every statement here names them.
QString columnList()
{
    QStringList names;
    for (int c = 0; c < ColumnCount; ++c)
        names.append(quotedName(columnAt(c)));
    return names.join(QStringLiteral(", "));
}

// Rows per INSERT: nine values each, well under the protocol's 65,535.
constexpr int RowsPerInsert = 500;
// Also the sign of the end: a page with fewer rows than this is the last.
constexpr int RowsPerFetch = 2000;

QByteArray insertOf(int rows)
{
    QStringList tuples;
    for (int r = 0; r < rows; ++r) {
        QStringList marks;
        // Parameters are numbered straight through the rows: with nine columns, the second row (r
        // = 1) takes $10 to $18, and 500 rows end at $4500. The values must be bound in this same
        // order, row by row with the ID first.
        for (int c = 0; c < ColumnCount; ++c)
            marks.append(QStringLiteral("$%1").arg(r * ColumnCount + c + 1));
        tuples.append(u'(' + marks.join(QStringLiteral(", ")) + u')');
    }
    // OVERRIDING SYSTEM VALUE: the IDs as they are, also under an identity
    // declared ALWAYS.
    return QStringLiteral("INSERT INTO a_pagar (%1) OVERRIDING SYSTEM VALUE VALUES %2")
        .arg(columnList(), tuples.join(QStringLiteral(", ")))
        .toUtf8();
}

// The sequence behind the ID, as the statements below name it.
const char *const IdSequence = "pg_get_serial_sequence('a_pagar', 'ID')";

// The third argument of setval decides what comes next: 7 with true makes the next ID 8, while 1
// with false makes it 1, as on a sequence never used. The change holds at once, whatever becomes
// of a transaction around it.
Refusal setSequence(Connection &connection, const SequenceState &state)
{
    return connection
        .exec(QByteArray("SELECT setval(") + IdSequence + ", $1::bigint, $2::boolean)",
              {QString::number(state.lastValue), state.called ? QStringLiteral("true") : QStringLiteral("false")})
        .refusal();
}

} // namespace

SequenceState sequenceState(Connection &connection)
{
    SequenceState out;
    // pg_sequence_last_value is NULL while the sequence was never used; it
    // then starts at its start value.
    const Result r = connection.exec(QByteArray("SELECT pg_sequence_last_value(s), (SELECT seqstart FROM pg_sequence "
                                                "WHERE seqrelid = s) FROM (SELECT ")
                                     + IdSequence + "::regclass AS s) AS q");
    if (!r.ok()) {
        out.refusal = r.refusal();
        return out;
    }
    // A sequence never used has no value in the first column, so called is false and the start
    // value is taken from the second. Given back to setSequence(), the pair makes the same next ID
    // as before.
    out.called = r.value(0, 0).has_value();
    out.lastValue = (out.called ? r.text(0, 0) : r.text(0, 1)).toLongLong();
    return out;
}

// SHARE mode conflicts with the lock that INSERT, UPDATE and DELETE take, but not with that of a
// plain SELECT. PostgreSQL holds it until the transaction ends and refuses LOCK TABLE outside one.
Refusal holdWrites(Connection &connection)
{
    return connection.exec("LOCK TABLE a_pagar IN SHARE MODE").refusal();
}

Sent sendRows(Connection &connection, const RowSource &next, qint64 total, const Progress &progress,
              const BeforeCommit &beforeCommit, qint64 givenUpTo)
{
    Sent out;
    // Used for each refusal below. Leaving before the commit keeps nothing of what was inserted,
    // so rows goes back to 0 even when some batches had gone through.
    const auto refused = [&](const Refusal &r) {
        out.fault = Sent::Fault::Refused;
        out.refusal = r;
        out.rows = 0;
        return out;
    };
    Transaction t(connection);
    if (!t.ok())
        return refused(t.refusal());
    // Desks may still read; their writes wait (and are refused as busy)
    // until this ends, so no row can come in between the check and the copy.
    if (const Result r = connection.exec("LOCK TABLE a_pagar IN SHARE ROW EXCLUSIVE MODE"); !r.ok())
        return refused(r.refusal());
    const Result any = connection.exec("SELECT EXISTS (SELECT 1 FROM a_pagar)");
    if (!any.ok())
        return refused(any.refusal());
    if (any.text(0, 0) == QLatin1String("t")) {
        out.fault = Sent::Fault::NotEmpty;
        return out;
    }
    // Read before anything moves the sequence, since this is the state that a refused commit here,
    // or undoSend() later, puts back.
    out.sequenceBefore = sequenceState(connection);
    if (out.sequenceBefore.refusal.refused())
        return refused(out.sequenceBefore.refusal);

    QByteArray fullInsert;
    Values batch;
    int inBatch = 0;
    // Sends the rows gathered so far. The statement for a full batch is built once and used again:
    // 1,201 rows go as 500, 500 and 201, with the text built twice. After exactly 1,000 rows the
    // last call finds nothing gathered and does nothing, as an INSERT without tuples would be a
    // syntax error.
    const auto flush = [&]() -> Refusal {
        if (inBatch == 0)
            return {};
        if (inBatch == RowsPerInsert && fullInsert.isEmpty())
            fullInsert = insertOf(RowsPerInsert);
        const Result r = connection.exec(inBatch == RowsPerInsert ? fullInsert : insertOf(inBatch), batch);
        if (!r.ok())
            return r.refusal();
        out.rows += inBatch;
        batch.clear();
        inBatch = 0;
        if (progress)
            progress(out.rows, total);
        return {};
    };
    Row row;
    // The same Row is handed out each time, so next must fill every field: a text it left alone
    // would carry over from the row before.
    while (next(row)) {
        batch.append(QString::number(row.id));
        for (const Value &v : row.texts)
            batch.append(v);
        if (++inBatch == RowsPerInsert)
            if (const Refusal r = flush(); r.refused())
                return refused(r);
    }
    if (const Refusal r = flush(); r.refused())
        return refused(r);

    // Asked before the sequence is moved, so that a no leaves nothing to take back by hand.
    // Without a callback the work goes on.
    if (beforeCommit && !beforeCommit()) {
        out.fault = Sent::Fault::Stopped;
        out.rows = 0;
        return out;
    }
    // A sequence's setval is never rolled back: it comes last, right
    // before the commit, and is taken back if the commit is refused.
    if (out.rows > 0 || givenUpTo > 0) {
        // PostgreSQL's greatest() skips NULL, so an empty table with givenUpTo 42 still sets 42,
        // and a largest ID of 40 with givenUpTo 42 sets 42 too; the next ID is then 43. With
        // neither rows nor a givenUpTo the value would be 0, below the usual minimum of a
        // sequence, hence the condition above.
        const Result set = connection.exec(QByteArray("SELECT setval(") + IdSequence
                                               + ", greatest(max(\"ID\"), $1::bigint)) = greatest(max(\"ID\"), "
                                                 "$1::bigint) FROM a_pagar",
                                           {QString::number(givenUpTo)});
        if (!set.ok())
            return refused(set.refusal());
        // setval gives NULL and no error when the ID has no sequence of its own, and the
        // comparison is then NULL as well. Only a plain "t" proves that the value was set.
        if (set.text(0, 0) != QLatin1String("t"))
            return refused({RefusalKind::Other, {}, QStringLiteral("the sequence was not set")});
    }
    if (const Refusal r = t.commit(); r.refused()) {
        Sent failed = refused(r);
        failed.commitInDoubt = t.commitInDoubt();
        failed.xid = t.xid();
        // With the commit in doubt the rows may be stored, and a sequence put back would give out
        // their IDs again; the caller gets the xid to find out. The result is ignored because the
        // refused commit is what has to be reported.
        if (!failed.commitInDoubt && connection.isOpen())
            (void)setSequence(connection, out.sequenceBefore);
        return failed;
    }
    return out;
}

Refusal undoSend(Connection &connection, const SequenceState &before)
{
    {
        Transaction t(connection);
        if (!t.ok())
            return t.refusal();
        if (const Result r = connection.exec("DELETE FROM a_pagar"); !r.ok())
            return r.refusal();
        if (const Refusal r = t.commit(); r.refused())
            return r;
    }
    // Comes only after the deletion is committed. Put back earlier, the sequence would stay back
    // even if the commit were refused, and would then give out IDs that the remaining rows still
    // hold.
    return setSequence(connection, before);
}

Read readRows(Connection &connection, const RowSink &each, const Progress &progress)
{
    // One snapshot for the count and the cursor, so that the total given to progress matches the
    // rows that follow.
    Transaction t(connection, Transaction::Kind::Snapshot);
    if (!t.ok()) {
        Read out;
        out.refusal = t.refusal();
        return out;
    }
    const Read out = readRowsWithin(connection, each, progress);
    // Nothing was written, so the commit merely ends the transaction and its result does not
    // change what was read.
    if (!out.refusal.refused())
        (void)t.commit();
    return out;
}

Read readRowsWithin(Connection &connection, const RowSink &each, const Progress &progress)
{
    Read out;
    const Result count = connection.exec("SELECT count(*) FROM a_pagar");
    if (!count.ok()) {
        out.refusal = count.refusal();
        return out;
    }
    const qint64 total = count.text(0, 0).toLongLong();
    const Result declared = connection.exec(
        QStringLiteral("DECLARE linhas NO SCROLL CURSOR FOR SELECT %1 FROM a_pagar ORDER BY \"ID\"")
            .arg(columnList())
            .toUtf8());
    if (!declared.ok()) {
        out.refusal = declared.refusal();
        return out;
    }
    const QByteArray fetch = "FETCH " + QByteArray::number(RowsPerFetch) + " FROM linhas";
    for (;;) {
        const Result page = connection.exec(fetch);
        // Returns without closing the cursor: a failed statement aborts the transaction, and a
        // CLOSE inside it would be refused too.
        if (!page.ok()) {
            out.refusal = page.refusal();
            return out;
        }
        for (int i = 0; i < page.rowCount(); ++i) {
            Row row;
            row.id = page.text(i, 0).toLongLong();
            for (int c = 1; c < ColumnCount; ++c)
                row.texts[size_t(c - 1)] = page.value(i, c);
            // Counted before the sink is asked, so the row at which it says stop is included in
            // rows.
            ++out.rows;
            if (!each(row)) {
                out.stopped = true;
                break;
            }
        }
        if (out.stopped)
            break;
        if (progress)
            progress(out.rows, total);
        // 5,000 rows come as 2,000, 2,000 and 1,000. With exactly 4,000 the second page is full,
        // and a third, empty one ends the loop.
        if (page.rowCount() < RowsPerFetch)
            break;
    }
    // Closed, so that the same transaction may read again.
    if (const Result closed = connection.exec("CLOSE linhas"); !closed.ok())
        out.refusal = closed.refusal();
    return out;
}

} // namespace ledger::pg
