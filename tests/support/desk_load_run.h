#pragma once

// Desks at once on one ledger, each a process of tests/helpers/desk_load
// (the program's own record source, on a file or a link), and what they
// said they stored: for a test to check the ledger against, and for the
// figures of the waits.

#include <QHash>
#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantList>

struct DeskLoad {
    // What was not as it must be: a desk that failed, a line that does not
    // add up, a row that differs from what its desk stored.
    QStringList faults;
    // The eight values each entry must hold, by ID.
    QHash<qint64, QVariantList> expected;
    qint64 writes = 0;
    qint64 stored = 0;
    qint64 taken = 0;   // shared bills another desk had settled first
    QMap<QString, int> refusals;   // by reason
    QList<qint64> waits;           // every write's, in ms
    qint64 elapsedMs = 0;

    qint64 longest() const;
    qint64 percentile(double p) const;
    // The figures in a few lines, for the test's output or the benchmark.
    QString summary() const;
};

// Runs `desks` desks on the ledger for `seconds` and reads what they said.
// shared: the entries there before (ID → eight values, unpaid) that every
// desk tries to settle; the first `shared.size()` rows the desks read.
DeskLoad runDesks(const QString &ledgerPath, int desks, int seconds, const QHash<qint64, QVariantList> &shared,
                  const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Compares the ledger's rows (nine values each, ID first) with what the
// desks said.
void checkLedger(DeskLoad &load, const QList<QVariantList> &rows);

// The values the shared bills are made with: entry n of writer_entries, unpaid.
QVariantList sharedBill(qint64 n);
