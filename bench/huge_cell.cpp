/*
 * Measures what one very large text costs the grid, by running the same actions on two ledgers
 * that differ in one cell. reportHugeCell makes both files with makeLedger and starts a child on
 * each; in the child, runHugeCell drives the real window and emits one figure per action. The
 * parent then looks those figures up by the keys in the actions table, so a name passed to timed
 * and a key in that table must stay the same.
 */
#include "bench/huge_cell.h"

#include "bench/common.h"
#include "bench/generate.h"
#include "ledger/entry.h"
#include "ledger/sqlite/dialect.h"
#include "window_services/messages.h"
#include "ledger/record_source.h"
#include "window_services/services.h"
#include "ledger/store.h"
#include "main_window/index.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>

#include <sqlite3.h>

#include <cstdio>

namespace bench {

namespace {

constexpr int Entries = 1000;
constexpr qint64 HugeId = 2;   // among the first rows on screen
constexpr int HugeBytes = 10 * 1024 * 1024;

// Both ledgers come from the same arguments and so have the same rows; the huge one then has a
// single description overwritten.
bool makeLedger(const QString &path, QDate today, bool huge, QString &error)
{
    Generated g;
    if (!generateLedger(path, Entries, today, g, error))
        return false;
    if (!huge)
        return true;
    QByteArray text;
    text.reserve(HugeBytes);
    while (text.size() < HugeBytes)
        text += "Descrição colada de um relatório inteiro, linha após linha. ";
    // The loop adds whole phrases and overshoots; the cut brings the text to exactly 10,485,760
    // bytes.
    text.truncate(HugeBytes);
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    const QByteArray update = ledger::sqlite::dialect().update({ledger::Column::Descricao}).toUtf8();
    // The chain stops at the first step that fails, and the message is read before finalize and
    // close, which could replace it. Both of those accept a null pointer, so one path cleans up
    // whatever was reached. The text may be bound without a copy since it outlives the step.
    const bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
                    && sqlite3_prepare_v2(db, update.constData(), -1, &st, nullptr) == SQLITE_OK
                    && sqlite3_bind_text(st, 1, text.constData(), int(text.size()), SQLITE_STATIC) == SQLITE_OK
                    && sqlite3_bind_int64(st, 2, HugeId) == SQLITE_OK && sqlite3_step(st) == SQLITE_DONE;
    if (!ok)
        error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

struct Action {
    const char *key;
    const char *label;
};

const Action actions[] = {
    {"startup", "start-up to first rows"},
    {"repaint", "grid repaint"},
    {"select", "select the huge cell"},
    {"down", "Down and Up across its row"},
    {"page", "Page Down and Page Up"},
    {"end", "Ctrl+End and Ctrl+Home"},
    {"fit", "fit the column to its contents"},
    {"widen", "widen the column"},
    {"x", "\"X\" (remove filter)"},
    {"edit", "edit another cell of its row"},
    {"editor", "open and close its editor"},
};

} // namespace

int runHugeCell(const QString &path, QDate today, int repeats)
{
    // Taken before the store is opened, so "startup" covers opening the file, building the window
    // and the first paint.
    const auto t0 = Clock::now();
    YesMessages messages;
    const ledger::FixedClock clock(today);
    const ledger::Services services{messages, clock, benchRule()};
    ledger::Store store;
    if (const ledger::Status s = store.open(path); !s)
        qFatal("open: %s", qPrintable(s.reason()));
    INDEX window(store, services);
    auto *grid = window.findChild<QTableView *>(QStringLiteral("DBGrid1"));
    if (!grid)
        qFatal("no grid");
    PaintCounter paints;
    grid->viewport()->installEventFilter(&paints);
    window.show();

    // Runs the event loop until the paint count moves, or for 50 passes when an action leaves
    // nothing to paint. More than 10 s in the loop ends the child, and with it the whole run.
    const auto painted = [&] {
        const int before = paints.paints;
        const auto start = Clock::now();
        for (int pass = 0; paints.paints == before && pass < 50; ++pass)
            QCoreApplication::processEvents();
        if (msSince(start) > 10000)
            qFatal("the grid did not paint within 10 s");
    };
    // Lets events left by the previous round run out before the clock starts, so that they are not
    // charged to the next one.
    const auto idle = [&] {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    };
    // sendEvent delivers straight to the grid and returns once the key is handled, whatever window
    // has the focus.
    const auto key = [&](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, k, m);
        QCoreApplication::sendEvent(grid, &press);
        QKeyEvent release(QEvent::KeyRelease, k, m);
        QCoreApplication::sendEvent(grid, &release);
    };
    painted();
    emitFigure(QStringLiteral("startup"), msSince(t0));

    QAbstractItemModel *model = grid->model();
    const int description = ledger::index(ledger::Column::Descricao);
    int hugeRow = 0;
    for (int r = 0; r < 16; ++r)
        if (window.data1().idAt(r) == HugeId)
            hugeRow = r;
    const QModelIndex huge = model->index(hugeRow, description);

    // Each run is timed from the call to the paint that follows it. An action that calls painted()
    // itself, such as "down", holds two moves and two waits in one figure.
    const auto timed = [&](const char *figure, const std::function<void()> &run) {
        QList<double> times;
        for (int r = 0; r < repeats; ++r) {
            idle();
            const auto s0 = Clock::now();
            run();
            painted();
            times.append(msSince(s0));
        }
        emitFigure(QString::fromLatin1(figure), median(times));
    };
    timed("repaint", [&] { grid->viewport()->update(); });
    // The current cell is first moved one row down, so that selecting the huge cell is a real
    // change in each round; both moves are timed.
    timed("select", [&] {
        grid->setCurrentIndex(model->index(hugeRow + 1, description));
        painted();
        grid->setCurrentIndex(huge);
    });
    timed("down", [&] {
        key(Qt::Key_Down);
        painted();
        key(Qt::Key_Up);
    });
    timed("page", [&] {
        key(Qt::Key_PageDown);
        painted();
        key(Qt::Key_PageUp);
    });
    timed("end", [&] {
        key(Qt::Key_End, Qt::ControlModifier);
        painted();
        key(Qt::Key_Home, Qt::ControlModifier);
    });
    timed("fit", [&] { grid->resizeColumnToContents(description); });
    // Each round adds 40 pixels to the present width, 200 over five rounds, so the size differs
    // each time and the grid has something to repaint.
    timed("widen", [&] { grid->horizontalHeader()->resizeSection(description, grid->columnWidth(description) + 40); });
    timed("x", [&] {
        window.data1().setRecordSource(QStringLiteral("a_pagar"));
        (void)window.data1().Refresh();
    });
    // Numbers the new text, "NF 1", "NF 2" and so on, so that each round changes the cell.
    int round = 0;
    timed("edit", [&] {
        grid->setCurrentIndex(model->index(hugeRow, description));
        model->setData(model->index(hugeRow, ledger::index(ledger::Column::NroDocumento)),
                       QStringLiteral("NF %1").arg(++round));
        key(Qt::Key_Down);   // the row is stored as the current row moves
        painted();
        key(Qt::Key_Up);
    });
    // Peak memory of every grid action but the editor's, which holds (and
    // lays out) the whole text.
    emitPeakMemory(QStringLiteral("memory"));

    // Comes after the first memory figure because peak memory can only grow: run earlier, the
    // editor's copy of the text would count against the other actions. Escape goes to the editor
    // widget itself, which closes it without storing anything.
    timed("editor", [&] {
        grid->setCurrentIndex(huge);
        grid->edit(huge);
        painted();
        if (QWidget *editor = grid->indexWidget(huge)) {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(editor, &escape);
        }
    });

    emitPeakMemory(QStringLiteral("memory:editor"));
    return 0;
}

void reportHugeCell(const QString &dir, QDate today, int repeats,
                    const std::function<QHash<QString, double>(const QStringList &)> &runChild)
{
    // Indexed by the flag of the loop below: 0 is the plain ledger, 1 the one with the huge text.
    QHash<QString, double> figures[2];
    for (const bool huge : {false, true}) {
        const QString folder = QStringLiteral("%1/cell-%2").arg(dir, huge ? QStringLiteral("huge") : QStringLiteral("plain"));
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/DADOS.mdb");
        QString error;
        if (!makeLedger(path, today, huge, error)) {
            std::fprintf(stderr, "quitarel_bench: %s\n", qPrintable(error));
            return;
        }
        std::fprintf(stderr, "measuring a ledger %s a 10 MB cell...\n", huge ? "with" : "without");
        figures[huge] = runChild({QStringLiteral("--child"), QStringLiteral("hugecell"), QStringLiteral("--file"), path,
                                  QStringLiteral("--today"), today.toString(Qt::ISODate), QStringLiteral("--repeats"),
                                  QString::number(repeats)});
    }
    std::printf("%s entries, one with a 10 MB Descrição (beside the same ledger without it)\n",
                qPrintable(QString::number(Entries)));
    QStringList missed;
    for (const Action &a : actions) {
        // A figure the child did not print reads as -1, which fails the test below and counts as
        // missed.
        const double ours = figures[1].value(QString::fromLatin1(a.key), -1);
        // The goal is the grid's: start-up reads the text once, as any
        // program would, and is shown for comparison.
        const bool gridAction = qstrcmp(a.key, "startup") != 0;
        const bool ok = ours >= 0 && ours < 100;
        if (gridAction && !ok)
            missed.append(QString::fromLatin1(a.label));
        std::printf("%-9s  %-30s  %9s  %10.1f  %10.1f  %6s  %s\n", "10 MB", a.label, "", ours,
                    figures[0].value(QString::fromLatin1(a.key), -1), "",
                    !gridAction ? "" : ok ? "met (<100 ms)" : "MISSED (<100 ms)");
    }
    // The goal is on the difference, not on the peak: 180 MB against 100 MB is 80 MB more and
    // meets it. The editor's peak is printed further down but not judged.
    const double more = figures[1].value(QStringLiteral("memory")) - figures[0].value(QStringLiteral("memory"));
    std::printf("%-9s  %-30s  %9s  %10.1f  %10.1f  %6s  %s\n", "10 MB", "peak memory (MB)", "",
                figures[1].value(QStringLiteral("memory")), figures[0].value(QStringLiteral("memory")), "",
                qPrintable(QStringLiteral("%1 (%2 MB more, <100 MB)").arg(more < 100 ? "met" : "MISSED").arg(more, 0, 'f', 1)));
    std::printf("%-9s  %-30s  %9s  %10.1f  %10.1f\n", "10 MB", "peak memory with the editor (MB)", "",
                figures[1].value(QStringLiteral("memory:editor")), figures[0].value(QStringLiteral("memory:editor")));
    std::printf("times in ms; the second figure is the same action without the huge text\n");
    if (!missed.isEmpty() || more >= 100)
        std::printf("short of the goal with a 10 MB cell: %s\n",
                    qPrintable((missed + (more >= 100 ? QStringList{QStringLiteral("memory")} : QStringList()))
                                   .join(QStringLiteral("; "))));
    std::printf("\n");
}

} // namespace bench
