/*
 * Builds the list of measured commands, turns each one into something SQLite can run, and prints
 * the results. commandSteps() gathers the statements of the filters and searches, and translated()
 * later gives a step's condition and binds. The caller does the timing and hands its samples back
 * to median() and the emit functions.
 */
#include "bench/common.h"

#include "ledger/sqlite/dialect.h"
#include "main_window/status_filters.h"
#include "search/criteria.h"

#include <QLocale>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace bench {

// Works on its own copy, so the sort leaves the caller's samples in order. An even count takes the
// mean of the middle two: 4, 1, 3, 2 gives 2.5.
double median(QList<double> values)
{
    // No timing is negative, so -1 marks a figure without samples.
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

const ledger::DateRule &benchRule()
{
    static const ledger::DateRule rule{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    return rule;
}

QString filterStatement(const QString &item, QDate today)
{
    // An item without a statement of its own falls back to the one that removes the filter, so its
    // step reads the whole ledger.
    return status_filters::statementFor(item, today, benchRule()).value_or(status_filters::removeFilterStatement());
}

QString searchStatement(ledger::Column column) { return search::statementFor(column); }

QList<Step> commandSteps(QDate today, const Targets &targets)
{
    QList<Step> steps;
    for (const QString &text : status_filters::items())
        steps.append({QStringLiteral("filter:") + text, QStringLiteral("filter \"%1\"").arg(text),
                      filterStatement(text, today), {}});
    steps.append({QStringLiteral("x"), QStringLiteral("\"X\" (remove filter)"), status_filters::removeFilterStatement(), {}});
    using ledger::Column;
    steps.append({QStringLiteral("search:text"), QStringLiteral("search Descrição, many found"),
                  searchStatement(Column::Descricao), {targets.description}});
    steps.append({QStringLiteral("search:textfew"), QStringLiteral("search Descrição, few found"),
                  searchStatement(Column::Descricao), {targets.fewDescription}});
    // A target that does not read as a date is bound as the text itself.
    const auto due = benchRule().read(targets.dueDate);
    steps.append({QStringLiteral("search:date"), QStringLiteral("search Data de Vencimento"),
                  searchStatement(Column::DataVencimento), {due ? QVariant(*due) : QVariant(targets.dueDate)}});
    const auto launched = benchRule().read(targets.launchDate);
    steps.append({QStringLiteral("search:launch"), QStringLiteral("search Data de Lançamento"),
                  searchStatement(Column::DataLancamento),
                  {launched ? QVariant(*launched) : QVariant(targets.launchDate)}});
    return steps;
}

ledger::Translation translated(const Step &step)
{
    ledger::Translation t;
    if (const ledger::Status s = ledger::Statement::translate(step.statement, step.params, benchRule(), ledger::sqlite::dialect(), t); !s)
        qFatal("%s: %s", qPrintable(step.statement), qPrintable(s.reason()));
    return t;
}

void emitFigure(const QString &key, double value)
{
    std::printf("%s\t%.3f\n", key.toUtf8().constData(), value);
    // Into a pipe stdout is buffered in blocks, and qFatal() aborts without flushing: figures
    // already measured must be out by then.
    std::fflush(stdout);
}

void emitPeakMemory(const QString &key)
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KB: 204800 prints as 200.000. The peak never falls, so it covers
    // all that ran before.
    emitFigure(key, double(usage.ru_maxrss) / 1024.0);
}

void emitWritesAndMemory(const QList<double> &added, const QList<double> &edited,
                         const QList<double> &settled, const QList<double> &deleted)
{
    emitFigure(QStringLiteral("new"), median(added));
    emitFigure(QStringLiteral("edit"), median(edited));
    emitFigure(QStringLiteral("settle"), median(settled));
    emitFigure(QStringLiteral("delete"), median(deleted));
    emitPeakMemory(QStringLiteral("memory"));
}

} // namespace bench
