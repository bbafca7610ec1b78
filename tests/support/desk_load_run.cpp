/*
 * Starts several desk processes on one ledger, turns the lines they print into the values each
 * entry must hold, and compares those with the rows really stored. runDesks comes first and fills
 * a DeskLoad; checkLedger then takes that same object and adds to its faults. A desk's output is
 * replayed in the order it was printed, one desk after another, so nothing that depends on two
 * desks is judged until all outputs are read. Problems are gathered as texts and do not stop the
 * run, and summary formats the counts and waits.
 */
#include "support/desk_load_run.h"

#include "support/writer_entries.h"

#include <QProcess>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Counted from 0 in a list without the ID; in a ledger row, where the ID comes first, the same
// value is at 8.
constexpr int PaidAt = 7;   // data_pagamento among the eight

} // namespace

qint64 DeskLoad::longest() const { return waits.isEmpty() ? 0 : *std::max_element(waits.begin(), waits.end()); }

// Takes the nearest rank, so the result is a wait that really happened and never a mean of two.
qint64 DeskLoad::percentile(double p) const
{
    if (waits.isEmpty())
        return 0;
    // Sorts a copy, as the method is const and waits keeps the order in which the lines were read.
    QList<qint64> sorted = waits;
    std::sort(sorted.begin(), sorted.end());
    // With 10 waits, p = 50 gives ceil(5) - 1 = 4, the fifth shortest, and p = 99 gives ceil(9.9)
    // - 1 = 9, the longest. p = 0 would give -1, which the clamp below turns into 0.
    const qsizetype at = qsizetype(std::ceil(p / 100.0 * double(sorted.size()))) - 1;
    return sorted.at(std::clamp<qsizetype>(at, 0, sorted.size() - 1));
}

QString DeskLoad::summary() const
{
    qint64 refused = 0;
    QStringList reasons;
    for (auto it = refusals.cbegin(); it != refusals.cend(); ++it) {
        refused += it.value();
        reasons.append(QStringLiteral("    %1 x %2").arg(it.value()).arg(it.key()));
    }
    QString s = QStringLiteral("%1 writes in %2 s (%3 a second): %4 stored, %5 settles lost to another desk (told "
                               "the stored day), %6 refused\n"
                               "  wait for one write: median %7 ms, 99th percentile %8 ms, longest %9 ms")
                    .arg(writes)
                    .arg(double(elapsedMs) / 1000.0, 0, 'f', 1)
                    .arg(elapsedMs > 0 ? double(writes) * 1000.0 / double(elapsedMs) : 0.0, 0, 'f', 0)
                    .arg(stored)
                    .arg(taken)
                    .arg(refused)
                    .arg(percentile(50))
                    .arg(percentile(99))
                    .arg(longest());
    if (!reasons.isEmpty())
        s += QStringLiteral("\n  refused, by reason:\n") + reasons.join(u'\n');
    return s;
}

QVariantList sharedBill(qint64 n)
{
    QVariantList v = writer_entries::values(n);
    // The null is what marks the bill as unpaid: runDesks accepts a settle only while this value
    // is null.
    v[PaidAt] = QVariant();
    return v;
}

DeskLoad runDesks(const QString &ledgerPath, int desks, int seconds, const QHash<qint64, QVariantList> &shared,
                  const QProcessEnvironment &environment)
{
    DeskLoad load;
    // The shared bills are in the ledger before any desk starts, so they are expected even if no
    // desk touches them.
    load.expected = shared;
    // Held by pointer because a QProcess can be neither copied nor moved, which a growing vector
    // would need.
    std::vector<std::unique_ptr<QProcess>> running;
    for (int d = 1; d <= desks; ++d) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(environment);
        // Only standard output is parsed; what a desk writes to standard error goes straight to
        // the test's own.
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // start does not wait for the desk to end, so all of them are launched before the first is
        // waited for and their writes overlap.
        p->start(QStringLiteral(QUITAREL_HELPERS_DIR "/desk_load"),
                 {ledgerPath, QString::number(d), QString::number(seconds), QString::number(shared.size())});
        running.push_back(std::move(p));
    }
    QHash<qint64, QString> takenOn;   // a shared bill, and the day a losing desk was told
    QHash<qint64, int> settles;
    const auto fault = [&](const QString &what) { load.faults.append(what); };
    for (size_t d = 0; d < running.size(); ++d) {
        QProcess &p = *running[d];
        const QString desk = QStringLiteral("desk %1: ").arg(d + 1);
        // The limit counts from this desk's turn in the loop: a run of 10 seconds allows 130000 ms
        // more.
        if (!p.waitForFinished((seconds + 120) * 1000) || p.exitStatus() != QProcess::NormalExit
            || p.exitCode() != 0) {
            // A desk that failed or hung is ended, but its lines are still read below, since what
            // it stored before is in the ledger.
            p.kill();
            p.waitForFinished();
            fault(desk + QStringLiteral("ended with %1, %2").arg(int(p.exitStatus())).arg(p.exitCode()));
        }
        qint64 writes = 0;
        bool done = false;
        for (const QByteArray &raw : p.readAllStandardOutput().split('\n')) {
            const QString line = QString::fromUtf8(raw);
            const QStringList w = line.split(u' ');
            const QString &what = w.first();
            const auto bad = [&] { fault(desk + line); };
            if (what == QLatin1String("add") && w.size() == 4) {
                const qint64 id = w[2].toLongLong();
                // The repeated ID is noted and the newer values replace the older, so the replay
                // can go on.
                if (load.expected.contains(id))
                    bad();   // an ID given twice
                load.expected.insert(id, writer_entries::stored(w[1].toLongLong()));
                load.waits.append(w[3].toLongLong());
                ++load.stored;
            } else if (what == QLatin1String("edit") && w.size() == 5) {
                // The lookup adds an empty list for an unknown ID. That is a fault, and the list
                // is then filled with eight nulls so that the indexes below stay in range.
                QVariantList &v = load.expected[w[2].toLongLong()];
                if (v.isEmpty())
                    bad();
                v = v.isEmpty() ? QVariantList(8) : v;
                const qint64 step = w[3].toLongLong();
                // Column numbers count the ID, the eight values do not, hence the 1 taken off.
                v[ledger::index(ledger::Column::Descricao) - 1] =
                    writer_entries::editedDescription(w[1].toLongLong() / 100000, step);
                v[ledger::index(ledger::Column::ValorDocumento) - 1] = writer_entries::editedAmount(step);
                load.waits.append(w[4].toLongLong());
                ++load.stored;
            } else if (what == QLatin1String("settle") && w.size() == 4) {
                const qint64 id = w[1].toLongLong();
                // Emptiness is tested first because an empty list has no value at PaidAt. The
                // count in settles rises only when the entry is known and still unpaid.
                QVariantList &v = load.expected[id];
                // Settled once, and only an unpaid one.
                if (v.isEmpty() || !v[PaidAt].isNull() || ++settles[id] > 1)
                    bad();
                v = v.isEmpty() ? QVariantList(8) : v;
                // From here on the entry counts as paid, so a second settle of it, by whichever
                // desk, is a fault.
                v[PaidAt] = w[2];
                load.waits.append(w[3].toLongLong());
                ++load.stored;
            } else if (what == QLatin1String("taken") && w.size() == 4) {
                // Only a shared bill can be settled by another desk.
                if (!shared.contains(w[1].toLongLong()))
                    bad();
                takenOn.insert(w[1].toLongLong(), w[2]);
                load.waits.append(w[3].toLongLong());
                ++load.taken;
            } else if (what == QLatin1String("refused") && w.size() >= 5 && line.contains(QLatin1String(": "))) {
                // Said, with the reason.
                const QString reason = line.section(QLatin1String(": "), 1).trimmed();
                if (reason.isEmpty())
                    bad();
                // The reason is all that follows the first colon and blank, so one with a further
                // colon in it stays whole.
                ++load.refusals[reason];
                // The wait may have a colon attached: "15:" would convert to 0, so the part before
                // it is taken and gives 15.
                load.waits.append(w[3].section(u':', 0, 0).toLongLong());
            } else if (what == QLatin1String("done") && w.size() == 4) {
                // The desk's own count must match the lines read, which shows a line that was lost
                // or garbled.
                if (w[1].toLongLong() != writes)
                    bad();
                // The desks run side by side, so the longest time is the run's time; a sum would
                // make the rate too low.
                load.elapsedMs = std::max(load.elapsedMs, w[3].toLongLong());
                done = true;
                continue;
            } else {
                // Splitting output that ends in a line break leaves an empty last piece, which is
                // no fault.
                if (!line.isEmpty())
                    bad();
                continue;
            }
            ++writes;
        }
        if (!done)
            fault(desk + QStringLiteral("did not say it was done"));
        load.writes += writes;
    }
    // A desk that lost a race was told the day the winner stored.
    for (auto it = takenOn.cbegin(); it != takenOn.cend(); ++it)
        if (settles.value(it.key()) != 1 || load.expected.value(it.key()).value(PaidAt) != it.value())
            fault(QStringLiteral("bill %1 told as settled on %2 by another desk, which did not say so")
                      .arg(it.key())
                      .arg(it.value()));
    return load;
}

void checkLedger(DeskLoad &load, const QList<QVariantList> &rows)
{
    if (rows.size() != load.expected.size())
        load.faults.append(
            QStringLiteral("%1 rows stored, the desks said %2").arg(rows.size()).arg(load.expected.size()));
    // Rows that share an ID merge into one here; the comparison of sizes above has already counted
    // them singly.
    QHash<qint64, QVariantList> byId;
    for (const QVariantList &row : rows)
        byId.insert(row.value(0).toLongLong(), row);
    for (auto it = load.expected.cbegin(); it != load.expected.cend(); ++it) {
        // An entry that is not in the ledger gives an empty list, which differs from its eight
        // values and is reported as "nothing".
        const QVariantList row = byId.value(it.key());
        if (row.mid(1) != it.value())
            load.faults.append(QStringLiteral("entry %1 holds %2, its desk stored %3")
                                   .arg(it.key())
                                   .arg(row.isEmpty() ? QStringLiteral("nothing")
                                                      : QVariant(row.mid(1)).toStringList().join(u'|'))
                                   .arg(QVariant(it.value()).toStringList().join(u'|')));
        // Faults from runDesks count towards this limit too, so a badly failed run does not flood
        // the output.
        if (load.faults.size() > 20)
            return;
    }
}
