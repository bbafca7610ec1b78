#pragma once

// The entries the ledger_writer and desk_load helpers store, numbered, so
// that a test can tell from the number alone what the file must hold for
// each one; and what the helpers share.

#include "ledger/date_rule.h"
#include "ledger/entry.h"
#include "ledger/record_source.h"
#include "ledger/store.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstdio>

namespace writer_entries {

// The eight values nro_documento .. data_pagamento, as the helper sets them.
inline QVariantList values(qint64 n)
{
    const QDate due = QDate(2020, 1, 1).addDays(n % 3650);
    static const QStringList kinds{QStringLiteral("Boleto"), QStringLiteral("Nota Fiscal"),
                                   QStringLiteral("Cheque"), QStringLiteral("Promissória"),
                                   QStringLiteral("Vale")};
    QString description = QStringLiteral("Conta nº %1 d'água — \"São João\"").arg(n);
    // Some entries span several pages of the file, so a kill can land in the
    // middle of a write that touches more than one page.
    if (n % 5 == 0)
        description += QString(int(1000 + (n * 37) % 6000), QChar(u'a' + int(n % 26)));
    return {QString::number(n),
            ledger::DateRule::ddmmyyyy(due),
            QStringLiteral("%1,%2").arg(n).arg(n % 100, 2, 10, QChar(u'0')),
            QStringLiteral("F%1").arg(n % 50),
            kinds.at(int(n % kinds.size())),
            description,
            ledger::DateRule::ddmmyyyy(due.addDays(-10)),
            n % 3 == 0 ? ledger::DateRule::ddmmyyyy(due) : QString(QLatin1String(""))};
}

// What the file holds for entry n: the empty payment date is no value.
inline QVariantList stored(qint64 n)
{
    QVariantList v = values(n);
    if (v.last().toString().isEmpty())
        v.last() = QVariant();
    return v;
}

// Stores entry n through Data1, as a window would: AddNew, the eight
// columns, Update.
inline ledger::Status store(ledger::DataControl &data, qint64 n)
{
    ledger::Recordset &rs = data.recordset();
    if (const ledger::Status s = rs.AddNew(); !s)
        return s;
    const QVariantList v = values(n);
    for (int i = 0; i < v.size(); ++i)
        if (const ledger::Status s = rs.Fields(ledger::columnName(ledger::columnAt(i + 1))).setValue(v[i]); !s)
            return s;
    return rs.Update();
}

// What desk_load's edit at `step` of a desk's own entry sets.
inline QString editedDescription(qint64 desk, qint64 step)
{
    return QStringLiteral("Editada na mesa %1, passo %2").arg(desk).arg(step);
}
inline QString editedAmount(qint64 step) { return QStringLiteral("%1,00").arg(step); }

// A line on stdout for the test that started the helper, at once.
inline void say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Opens the file and runs Data1's statement, as a copy of the program does
// at start; says why not.
inline bool openLedger(const QString &path, ledger::Store &file, ledger::DataControl &data)
{
    if (const ledger::Status s = file.open(path); !s) {
        say(QStringLiteral("refused open: %1").arg(s.reason()));
        return false;
    }
    if (const ledger::Status s = data.Refresh(); !s) {
        say(QStringLiteral("refused refresh: %1").arg(s.reason()));
        return false;
    }
    return true;
}

} // namespace writer_entries
