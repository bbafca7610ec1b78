#include "bench/program_run.h"

#include "app/startup.h"

#include "window_services/messages.h"
#include "ledger/record_source.h"
#include "window_services/services.h"
#include "ledger/store.h"
#include "main_window/index.h"
#include "main_window/status_filters.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

#include <memory>

namespace bench {

namespace {

// The running program: its store, services and main window.
class Program {
public:
    Program(const QString &path, QDate today) : m_clock(today), m_services{m_messages, m_clock, benchRule()}
    {
        {
            // As the program opens its file: a large one's first open shows
            // its progress.
            const app::StartupProgress progress(m_store);
            if (const ledger::Status s = m_store.open(path); !s)
                qFatal("open: %s", qPrintable(s.reason()));
        }
        m_window = std::make_unique<INDEX>(m_store, m_services);
        m_grid = m_window->findChild<QTableView *>(QStringLiteral("DBGrid1"));
        m_combo = m_window->findChild<QComboBox *>(QStringLiteral("Combo1"));
        m_removeFilter = m_window->findChild<QPushButton *>(QStringLiteral("Command6"));
        if (m_grid)
            m_grid->viewport()->installEventFilter(&m_paints);
        m_window->show();
        app::checkPagesWhenIdle(m_store, m_window.get());
    }

    ledger::DataControl &data1() { return m_window->data1(); }
    QTableView *grid() const { return m_grid; }
    const ledger::Services &services() const { return m_services; }

    // Until the grid has painted what the last command left it (a command
    // whose rows are off screen may leave nothing to paint; start-up must
    // paint); without a grid (an early main window), the first screenful
    // read from Data1.
    void shown(bool mustPaint = false)
    {
        if (!m_grid) {
            readScreenful(0);
            return;
        }
        const int before = m_paints.paints;
        const auto start = Clock::now();
        for (int pass = 0; m_paints.paints == before; ++pass) {
            if (!mustPaint && pass == 8)
                return;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (msSince(start) > 10000)
                qFatal("the grid did not paint within 10 s");
        }
    }

    // Untimed, between figures: whatever the last command left queued (the
    // reading of the rest of its rows in the background, a second paint, a
    // deferred layout) is done before the next starts, as when a user takes
    // a moment between two commands.
    void idle()
    {
        restRead();
        for (int quiet = 0; quiet < 4;) {
            const int before = m_paints.paints;
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            quiet = m_paints.paints == before ? quiet + 1 : 0;
        }
    }

    // The grid painted again with nothing changed: what any command that
    // shows rows pays on top of its query.
    void repaint()
    {
        if (!m_grid)
            return;
        m_grid->viewport()->update();
        shown(true);
    }

    void readScreenful(int first)
    {
        ledger::DataControl &d = data1();
        for (int row = first; row < std::min(d.rowCount(), first + Screenful); ++row)
            for (int c = 0; c < ledger::ColumnCount; ++c)
                (void)d.value(row, ledger::columnAt(c));
    }

    void pickFilter(const Step &step)
    {
        const QString item = step.key.mid(QStringLiteral("filter:").size());
        if (m_combo) {
            const int at = m_combo->findText(item, Qt::MatchExactly);
            if (at < 0)
                qFatal("Combo1 has no item %s", qPrintable(item));
            m_combo->setCurrentIndex(at);
            emit m_combo->activated(at);
        } else {
            refresh(step.statement, {});
        }
    }

    void pressRemoveFilter()
    {
        if (m_removeFilter)
            m_removeFilter->click();
        else
            refresh(status_filters::removeFilterStatement(), {});
    }

    // What the search window does with the typed value.
    void search(const Step &step)
    {
        refresh(step.statement, step.params);
        if (data1().recordset().Eof())
            qFatal("search found nothing: %s", qPrintable(step.statement));
    }

    void refresh(const QString &statement, const QVariantList &params)
    {
        data1().setRecordSource(statement, params);
        if (const ledger::Status s = data1().Refresh(); !s)
            qFatal("refresh: %s", qPrintable(s.reason()));
    }

    void key(int key, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(m_grid, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QCoreApplication::sendEvent(m_grid, &release);
    }

    // Ctrl+End on the grid until the last row is painted; false when it is
    // not the last row that shows.
    bool toTheEnd()
    {
        if (!m_grid) {
            ledger::DataControl &d = data1();
            readScreenful(std::max(0, d.rowCount() - Screenful));
            return true;
        }
        key(Qt::Key_End, Qt::ControlModifier);
        shown();
        return lastRowShown();
    }

    // Until the reader of the rest of the rows has brought them.
    void restRead()
    {
        const auto start = Clock::now();
        while (data1().hasMoreRows()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (msSince(start) > 60000)
                qFatal("the rest of the rows did not arrive within a minute");
        }
    }

    // Whether the grid's last row is on screen.
    bool lastRowShown() const
    {
        const QAbstractItemModel *model = m_grid->model();
        if (model->canFetchMore({}))
            return false;
        const int bottom = m_grid->rowAt(m_grid->viewport()->height() - 2);
        const int last = model->rowCount() - 1;
        return bottom == last || (bottom < 0 && m_grid->rowAt(0) >= 0 && last >= m_grid->rowAt(0));
    }

private:
    YesMessages m_messages;
    ledger::FixedClock m_clock;
    ledger::Services m_services;
    ledger::Store m_store;
    std::unique_ptr<INDEX> m_window;
    QTableView *m_grid = nullptr;
    QComboBox *m_combo = nullptr;
    QPushButton *m_removeFilter = nullptr;
    PaintCounter m_paints;
};

void check(const ledger::Status &s, const char *what)
{
    if (!s)
        qFatal("%s: %s", what, qPrintable(s.reason()));
}

template <class F>
double timed(Program &program, int repeats, F &&run)
{
    QList<double> times;
    for (int r = 0; r < repeats; ++r) {
        program.idle();
        const auto t0 = Clock::now();
        run();
        times.append(msSince(t0));
    }
    program.idle();
    return median(times);
}

} // namespace

namespace {

// The moment the first window of the process is shown.
class FirstWindow : public QObject {
public:
    explicit FirstWindow(Clock::time_point start) : m_start(start) {}
    double at = -1;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (at < 0 && event->type() == QEvent::Show && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow())
            at = msSince(m_start);
        return false;
    }

private:
    Clock::time_point m_start;
};

} // namespace

int runFirstOpen(const QString &path, QDate today, Clock::time_point processStart)
{
    FirstWindow first(processStart);
    qApp->installEventFilter(&first);
    Program program(path, today);
    program.shown(true);
    emitFigure(QStringLiteral("firstopen"), msSince(processStart));
    emitFigure(QStringLiteral("firstwindow"), first.at);
    qApp->removeEventFilter(&first);
    return 0;
}

int runStartup(const QString &path, QDate today)
{
    const auto t0 = Clock::now();
    Program program(path, today);
    program.shown(true);
    emitFigure(QStringLiteral("startup"), msSince(t0));
    emitFigure(QStringLiteral("window"), program.grid() ? 1 : 0);
    // Ctrl+End at once, before the rest of the rows has been read.
    const auto s0 = Clock::now();
    const bool reached = program.toTheEnd();
    emitFigure(QStringLiteral("scroll:start"), msSince(s0));
    emitFigure(QStringLiteral("scrollok"), reached ? 1 : 0);
    return 0;
}

int runProgram(const QString &path, QDate today, const Targets &targets, int repeats)
{
    const auto t0 = Clock::now();
    Program program(path, today);
    program.shown(true);
    emitFigure(QStringLiteral("startup"), msSince(t0));
    emitFigure(QStringLiteral("window"), program.grid() ? 1 : 0);

    for (const Step &step : commandSteps(today, targets)) {
        double ms = 0;
        if (step.key.startsWith(QStringLiteral("filter:")))
            ms = timed(program, repeats, [&] {
                program.pickFilter(step);
                program.shown();
            });
        else if (step.key == QStringLiteral("x"))
            ms = timed(program, repeats, [&] {
                program.pressRemoveFilter();
                program.shown();
            });
        else
            ms = timed(program, repeats, [&] {
                program.search(step);
                program.shown();
            });
        emitFigure(step.key, ms);
    }

    emitFigure(QStringLiteral("repaint"), timed(program, repeats, [&] { program.repaint(); }));

    // From every entry just shown, once the reader of the rest has brought
    // them, to the last row, as Ctrl+End does (right after start-up, before
    // the rest is read, is timed by the start-up's own processes).
    bool reached = true;
    QList<double> scrolls;
    for (int r = 0; r < repeats; ++r) {
        program.pressRemoveFilter();
        program.shown();
        program.restRead();
        program.idle();
        const auto s0 = Clock::now();
        reached = program.toTheEnd() && reached;
        scrolls.append(msSince(s0));
        program.idle();
    }
    emitFigure(QStringLiteral("scroll"), median(scrolls));
    emitFigure(QStringLiteral("scrollok"), reached ? 1 : 0);
    if (program.grid()) {
        program.key(Qt::Key_Home, Qt::ControlModifier);
        program.shown();
    }

    // The first new entry after start-up reads the IDs past the first rows,
    // and on a large file checks its pages: timed on its own.
    program.pressRemoveFilter();
    program.shown();
    program.idle();

    // One new, edit, settle and delete, as the windows make them.
    ledger::DataControl &d = program.data1();
    ledger::Recordset &rs = d.recordset();
    const QString day = ledger::DateRule::ddmmyyyy(today);
    using ledger::Column;
    auto set = [&](Column column, const QVariant &value) {
        check(rs.Fields(ledger::columnName(column)).setValue(value), ledger::columnName(column).toUtf8().constData());
    };
    QList<double> added, edited, settled, deleted;
    for (int r = 0; r < repeats + 1; ++r) {
        program.idle();
        auto s0 = Clock::now();
        check(rs.AddNew(), "AddNew");
        set(Column::NroDocumento, QStringLiteral("990001-1"));
        set(Column::DataVencimento, day);
        set(Column::ValorDocumento, QStringLiteral("1.234,56"));
        set(Column::CodFornecedor, QStringLiteral("F1001"));
        set(Column::TipoDocumento, QStringLiteral("Boleto"));
        set(Column::Descricao, QStringLiteral("Conta de água e esgoto"));
        set(Column::DataLancamento, day);
        set(Column::DataPagamento, QString());
        check(rs.Update(), "Update (new)");
        program.shown();
        added.append(msSince(s0));

        program.idle();
        s0 = Clock::now();
        check(rs.Edit(), "Edit");
        set(Column::NroDocumento, QStringLiteral("990002-1"));
        set(Column::DataVencimento, day);
        set(Column::ValorDocumento, QStringLiteral("2.345,67"));
        set(Column::CodFornecedor, QStringLiteral("F1002"));
        set(Column::TipoDocumento, QStringLiteral("Duplicata"));
        set(Column::Descricao, QStringLiteral("Aluguel do galpão"));
        check(rs.Update(), "Update (edit)");
        program.shown();
        edited.append(msSince(s0));

        program.idle();
        s0 = Clock::now();
        check(rs.Edit(), "Edit (settle)");
        set(Column::DataPagamento, today);
        check(rs.Update(), "Update (settle)");
        program.shown();
        settled.append(msSince(s0));

        program.idle();
        s0 = Clock::now();
        check(rs.Delete(), "Delete");
        program.shown();
        deleted.append(msSince(s0));
    }
    // The first round apart: the figures are those of the rounds after it.
    emitFigure(QStringLiteral("new:first"), added.takeFirst());
    edited.removeFirst();
    settled.removeFirst();
    deleted.removeFirst();
    emitWritesAndMemory(added, edited, settled, deleted);
    return 0;
}

} // namespace bench
