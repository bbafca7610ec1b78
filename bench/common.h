#pragma once

#include "ledger/date_rule.h"
#include "ledger/entry.h"
#include "window_services/messages.h"
#include "ledger/statement.h"

#include <QDate>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <chrono>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(QList<double> values);

// The dates the program writes and reads, pinned so that every run reads
// the generated dates alike.
const ledger::DateRule &benchRule();

// One figure of the table: what the program does, and the statement it
// sets on Data1 for it (empty for the writes and memory).
struct Step {
    QString key;
    QString label;
    QString statement;
    QVariantList params;
};

// The rows a window shows at once; the floor reads this many.
inline constexpr int Screenful = 16;

// What the searches look for in a generated ledger.
struct Targets {
    QString description;     // many rows hold it
    QString fewDescription;  // a few rows hold it, in the middle of the ledger
    QString dueDate;      // as typed, dd/mm/yyyy
    QString launchDate;   // as typed, dd/mm/yyyy
};

// The commands measured, in the order they run.
QList<Step> commandSteps(QDate today, const Targets &targets);

// The statements the main window's filters and the search window give.
QString filterStatement(const QString &item, QDate today);
QString searchStatement(ledger::Column column);

// The statement of a step as the program sets it on SQLite; a step that
// does not translate ends the child.
ledger::Translation translated(const Step &step);

// Every box answered at once with Yes (or OK), as a user in a hurry would.
class YesMessages final : public ledger::MessageService {
public:
    ledger::Answer show(QWidget *, const QString &, ledger::Icon, ledger::Buttons buttons, const QString &) override
    {
        return buttons == ledger::Buttons::YesNo ? ledger::Answer::Yes : ledger::Answer::Ok;
    }
};

// Counts the paints of the widget it is installed on.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// One "key<TAB>value" line per figure on stdout, read back by the parent.
void emitFigure(const QString &key, double value);
// The process's peak memory so far, in MB.
void emitPeakMemory(const QString &key);
// The medians of the four writes, then the process's peak memory: the last
// figures of a child.
void emitWritesAndMemory(const QList<double> &added, const QList<double> &edited,
                         const QList<double> &settled, const QList<double> &deleted);

} // namespace bench
