/*
 * Times a bare QTableView over a QSqlQueryModel on the SQLite file, from the query to the painted
 * rows. A Floor owns the connection, model, view and paint counter; its show() runs one statement,
 * then turns the event loop until the viewport has painted. runQtFloor builds a fresh Floor for
 * each start-up round, then one more that serves every step. They share one connection name, so a
 * Floor must be gone before that name is removed and taken again.
 */
#include "bench/qt_floor.h"

#include "ledger/entry.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/statement.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTableView>

#include <memory>

namespace bench {

namespace {

// The view and its model, as small as Qt makes them: every column as text,
// the statement as SQLite takes it (no ORDER BY, as the bare floor).
class Floor {
public:
    explicit Floor(const QString &path)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("qtfloor"));
        m_db.setDatabaseName(path);
        if (!m_db.open())
            qFatal("cannot open %s", qPrintable(path));
        m_view.setModel(&m_model);
        m_view.resize(880, 266);   // the grid's size
        m_view.viewport()->installEventFilter(&m_paints);
    }
    // The model's query must let go of the connection before it closes, so the view is detached
    // and the model cleared first.
    ~Floor()
    {
        m_view.setModel(nullptr);
        m_model.clear();
        m_db.close();
    }

    void show(const ledger::Translation &t)
    {
        QSqlQuery q(m_db);
        const QString where = t.condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + t.condition;
        // Both places are filled in one pass, so a % inside the condition is not taken for a place
        // marker.
        if (!q.prepare(QStringLiteral("SELECT %1 FROM a_pagar%2").arg(ledger::sqlite::dialect().selectList(), where)))
            qFatal("prepare: %s", qPrintable(q.lastError().text()));
        for (const QVariant &b : t.binds)
            q.addBindValue(b);
        if (!q.exec())
            qFatal("exec: %s", qPrintable(q.lastError().text()));
        // Read before the query is set, so that a paint the new rows cause at once still ends the
        // wait below.
        const int before = m_paints.paints;
        m_model.setQuery(std::move(q));
        m_view.show();
        while (m_paints.paints == before)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    void idle()
    {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

private:
    QSqlDatabase m_db;
    QSqlQueryModel m_model;
    QTableView m_view;
    PaintCounter m_paints;
};

} // namespace

int showQtView(const QString &path)
{
    Floor floor(path);
    floor.show(ledger::Translation{});
    return QCoreApplication::exec();
}

int runQtFloor(const QString &path, QDate today, const Targets &targets, int repeats, bool startupOnly)
{
    const ledger::Translation everything;
    QList<double> times;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = Clock::now();
        {
            Floor floor(path);
            floor.show(everything);
            // Taken while the Floor still lives: the figure covers opening, querying and the first
            // paint, but not the teardown.
            times.append(msSince(t0));
        }
        // Outside the block above, because Qt wants no copy of the connection left when its name
        // is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("qtfloor"));
    }
    emitFigure(QStringLiteral("startup"), median(times));
    if (startupOnly)
        return 0;

    Floor floor(path);
    for (const Step &step : commandSteps(today, targets)) {
        const ledger::Translation t = translated(step);
        times.clear();
        for (int r = 0; r < repeats; ++r) {
            floor.idle();
            const auto t0 = Clock::now();
            floor.show(t);
            times.append(msSince(t0));
        }
        emitFigure(step.key, median(times));
    }
    emitPeakMemory(QStringLiteral("memory"));
    return 0;
}

} // namespace bench
