#pragma once

#include <QDate>
#include <QString>

namespace bench {

// What a generated ledger holds, for the searches that follow.
struct Generated {
    qint64 rows = 0;
    QString someDescription;   // a whole description that some hundred rows hold at a million
    QString fewDescription;    // one that only a few rows hold, in the middle of the ledger
    QString someDueDate;       // a due date that some rows hold, as typed
    QString someLaunchDate;    // a launch date that some rows hold
};

// Writes a DADOS.mdb of `rows` entries at path (replacing it), through the
// bare SQLite API in one transaction. Values as users type them: due dates
// over ten years around `today` as dd/mm/yyyy with some d/m/yyyy and some
// blank masks, launch dates before them, most past entries paid, amounts as
// "1.234,56", Portuguese descriptions. Same rows for the same arguments.
bool generateLedger(const QString &path, qint64 rows, QDate today, Generated &out, QString &error);

} // namespace bench
