// The large-ledger benchmark. Without arguments it generates ledgers of
// several sizes, measures each in child processes of its own (so that peak
// memory does not mix) and prints a plain table: the program's figure, the
// same statement through the bare SQLite API on the same file, and their
// ratio.
#include "bench/common.h"
#include "bench/desks.h"
#include "bench/floor.h"
#include "bench/generate.h"
#include "bench/huge_cell.h"
#include "bench/outside.h"
#include "bench/program_run.h"
#include "bench/qt_floor.h"
#include "bench/server.h"

#include "engine_ledger.h"
#include "pg_cluster.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

// Start-up is timed once per process.
constexpr int StartupRuns = 7;

// What was measured for one ledger size. The maps hold figures under the names the children print.
// The lists gather one value per round of start-ups; their medians are later put into the maps,
// under "startup", "scroll:start" and "outside", so that the tables can look up each row in the
// same way.
struct Figures {
    QHash<QString, double> program;
    QHash<QString, double> floor;
    QHash<QString, double> qt;   // a bare QTableView over a QSqlQueryModel
    QHash<QString, double> firstOpen;
    QList<double> startups;
    QList<double> scrollsAtStart;   // Ctrl+End right after each start-up
    QList<double> outside;       // the program's start-up seen from outside
    QList<double> outsideView;   // the bare view's, started the same way
};

// A figure is a line of name, tab and number, such as "edit" and 3.2. Lines without a tab are
// passed over, so a child may print other text. A name printed twice keeps its last value, and a
// number that cannot be read becomes 0.
bool readFigures(const QByteArray &out, QHash<QString, double> &into)
{
    bool any = false;
    for (const QByteArray &line : out.split('\n')) {
        const int tab = line.indexOf('\t');
        if (tab < 0)
            continue;
        into.insert(QString::fromUtf8(line.left(tab)), line.mid(tab + 1).toDouble());
        any = true;
    }
    return any;
}

// A child that failed; its own message went to standard error.
struct ChildFailed {};

// Starts this same executable again and reads its standard output as figures. It waits without a
// time limit, since a large ledger may take long. A child that cannot start, crashes or returns
// other than 0 ends the whole benchmark: the exception is caught in main, which then returns 1.
QHash<QString, double> runChild(const QStringList &args)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "quitarel_bench: child %s failed\n", qPrintable(args.join(u' ')));
        throw ChildFailed{};
    }
    QHash<QString, double> figures;
    readFigures(child.readAllStandardOutput(), figures);
    return figures;
}

// Commas go in from the right, so that earlier positions stay valid: 1000000 becomes "1000,000" at
// 4 and "1,000,000" at 1. Meant for zero or more; a minus sign would be counted as a digit.
QString thousands(qint64 n)
{
    QString s = QString::number(n);
    for (int i = int(s.size()) - 3; i > 0; i -= 3)
        s.insert(i, u',');
    return s;
}

// Takes the first processor's line. A system without this file, or whose file has no "model name",
// gives the fallback text.
QString cpuModel()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown CPU");
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("model name")) {
            const int colon = line.indexOf(':');
            return QString::fromUtf8(line.mid(colon + 1).trimmed());
        }
    return QStringLiteral("unknown CPU");
}

struct Row {
    QString label;
    QString key;
    bool command;       // a command the 1,000,000-entry goals apply to
    QString floorKey;   // the floors' figure, when not under key
};

// The rows of both the file's table and the server's, in printing order. Only labels and keys of
// the steps are used here, so empty targets will do. A key must be the name under which the
// children print the figure.
QList<Row> tableRows(QDate today)
{
    QList<Row> rows{{QStringLiteral("start-up to first rows"), QStringLiteral("startup"), false, {}}};
    for (const Step &s : commandSteps(today, {}))
        rows.append({s.label, s.key, true, {}});
    // The floors have no figure for a scroll straight after start-up, so this row is set beside
    // their plain "scroll".
    rows.append({QStringLiteral("Ctrl+End right after start-up"), QStringLiteral("scroll:start"), true,
                 QStringLiteral("scroll")});
    rows.append({QStringLiteral("Ctrl+End, the rest read"), QStringLiteral("scroll"), true, {}});
    rows.append({QStringLiteral("new entry"), QStringLiteral("new"), true, {}});
    rows.append({QStringLiteral("edit entry"), QStringLiteral("edit"), true, {}});
    rows.append({QStringLiteral("settle entry"), QStringLiteral("settle"), true, {}});
    rows.append({QStringLiteral("delete entry"), QStringLiteral("delete"), true, {}});
    return rows;
}

// Goals at a million entries.
constexpr double CommandMs = 15;          // every command, inside the program
// A command that takes 4 ms at 1,000 entries may take 1.5 * 4 + 3 = 9 ms at a million. The added 3
// ms matter for very quick commands: 0.2 ms would otherwise allow only 0.3 ms, less than the noise
// of a timer.
constexpr double ToThousand = 1.5;        // ... and against the same at 1,000 entries,
constexpr double ToThousandPlusMs = 3;    // ... give or take this much
constexpr double MemoryToView = 1.3;      // peak memory against the bare view's
constexpr double OutsideToView = 1.1;     // start-up seen from outside against the bare view's

// Where the rows are in each window, the first row (current, and coloured
// as such once the window is active) and the scroll bar left out.
const QRect programRows(30, 96, 820, 56);
// Left, top, width and height in pixels. Both rectangles depend on the layout of their window: a
// change to its margins, toolbar or row height means measuring them again.
const QRect viewRows(40, 50, 790, 56);

// One round of the start-up seen from outside: the program and the bare
// view on the same ledger, in the order given.
std::pair<double, double> startedFromOutside(VirtualDisplay &screen, const QString &program, const QString &path,
                                             bool viewFirst)
{
    // The program is given no path, just the folder the ledger lies in, which is why each ledger
    // has a folder of its own and the same file name. The bare view is this executable started as
    // a "qtview" child, with the path as an argument.
    const QString folder = QFileInfo(path).path();
    const auto ours = [&] { return screen.timeToRows(program, {}, folder, programRows); };
    const auto view = [&] {
        return screen.timeToRows(QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("--child"), QStringLiteral("qtview"), QStringLiteral("--file"), path},
                                 folder, viewRows);
    };
    // The pair holds the program's time first and the view's second, in whichever order they ran.
    if (viewFirst) {
        const double v = view();
        return {ours(), v};
    }
    const double o = ours();
    return {o, view()};
}

// Missing figures travel as -1 and are printed as a dash, so a lookup with that default can go
// straight into a table.
QString cell(double v, int decimals = 1) { return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', decimals); }

// What the indexes of the text columns cost the file, and each write.
template <class Run, class Args>
void reportIndexCost(const QList<qint64> &sizes, const Run &run, const Args &commonArgs)
{
    std::printf("What the indexes of the five text columns cost (bare SQLite, the same writes on the file and on a "
                "copy without them, in turns)\n");
    const char *format = "%-9s  %-30s  %10s  %10s  %s\n";
    std::printf(format, "entries", "measure", "with them", "without", "");
    for (const qint64 n : sizes) {
        const auto f = run(QStringList{QStringLiteral("--child"), QStringLiteral("indexcost")} + commonArgs(n));
        const double table = f.value(QStringLiteral("size:table"), 0);
        const double day = f.value(QStringLiteral("size:day"), 0);
        const double text = f.value(QStringLiteral("size:text"), 0);
        // The file without text indexes is worked out from its parts. With a table of 60 MB, day
        // indexes of 20 and text indexes of 40, the line reads 120 against 80 and "+50 %".
        const double without = table + day;
        std::printf(format, qPrintable(thousands(n)), "file (MB)", qPrintable(cell(without + text)),
                    qPrintable(cell(without)),
                    qPrintable(QStringLiteral("+%1 %: table %2, day indexes %3, text indexes %4 MB")
                                   .arg(without > 0 ? 100 * text / without : 0, 0, 'f', 0)
                                   .arg(cell(table), cell(day), cell(text))));
        for (const auto &[key, label] : {std::pair{"new", "new entry (ms)"}, {"edit", "edit entry (ms)"},
                                         {"settle", "settle entry (ms)"}, {"delete", "delete entry (ms)"}}) {
            const double with = f.value(QStringLiteral("with:") + QLatin1String(key), -1);
            const double no = f.value(QStringLiteral("without:") + QLatin1String(key), -1);
            // qPrintable points into a temporary string that lives until the end of this
            // statement. Kept in a variable for a later printf, the pointer would dangle; the same
            // holds for the other tables here.
            std::printf(format, qPrintable(thousands(n)), label, qPrintable(cell(with)), qPrintable(cell(no)),
                        with >= 0 && no > 0 ? qPrintable(QStringLiteral("%1x").arg(with / no, 0, 'f', 2)) : "");
        }
    }
    std::printf("\n");
}

// The goals a table missed, or that it missed none; then a blank line.
void printMissed(const QStringList &missed)
{
    if (missed.isEmpty())
        std::printf("no goal missed\n");
    else
        std::printf("short of the goal: %s\n", qPrintable(missed.join(QStringLiteral("; "))));
    std::printf("\n");
}

// Goals at a million entries on a local server.
constexpr double ServerToFile = 2;     // every command against the same on the file
// The stricter of the two bounds holds: 10 ms on the file allows 20 ms on the server, while 40 ms
// on the file allows 50 and not 80.
constexpr double ServerCommandMs = 50;

// The same ledgers on the server, measured by the program's own windows on
// a link, beside the file's figures of the same run.
void reportServer(const pgtest::Cluster &cluster, const QList<qint64> &sizes, const QHash<qint64, QString> &paths,
                  const QHash<qint64, Figures> &file, const std::function<QStringList(qint64)> &commonArgs,
                  QDate today, int repeats)
{
    // The ledgers are all sent before the first one is measured, and the vector holds them until
    // this function returns, because the children open them through the paths stored in args.
    QHash<qint64, Figures> figures;
    QHash<qint64, double> sendTimes;
    std::vector<std::unique_ptr<EngineLedger>> ledgers;
    QHash<qint64, QStringList> args;
    for (const qint64 n : sizes) {
        std::fprintf(stderr, "sending %s entries to the server...\n", qPrintable(thousands(n)));
        const auto t0 = Clock::now();
        QString error;
        auto server = sendLedger(cluster, paths.value(n), error);
        if (!server) {
            // No child is involved here, but the same exception takes the failure to main's
            // handler and its exit code.
            std::fprintf(stderr, "quitarel_bench: %s\n", qPrintable(error));
            throw ChildFailed{};
        }
        sendTimes.insert(n, msSince(t0));
        QStringList a = commonArgs(n);
        // The server's children get the file's arguments with only the value after "--file"
        // replaced, so they search for the same descriptions and dates. This relies on commonArgs
        // holding that option; without it, indexOf would give -1 and the first argument would be
        // overwritten.
        a[a.indexOf(QStringLiteral("--file")) + 1] = server->path();
        args.insert(n, a);
        ledgers.push_back(std::move(server));
    }
    for (const qint64 n : sizes) {
        std::fprintf(stderr, "measuring %s entries on the server...\n", qPrintable(thousands(n)));
        // This replaces the whole map, so it has to come before the start-up rounds, which add
        // "scrollok" to it.
        figures[n].program = runChild(QStringList{QStringLiteral("--child"), QStringLiteral("program")} + args.value(n));
    }
    for (int round = 0; round < StartupRuns; ++round)
        for (const qint64 n : sizes) {
            const auto s = runChild(QStringList{QStringLiteral("--child"), QStringLiteral("startup")} + args.value(n));
            figures[n].startups.append(s.value(QStringLiteral("startup")));
            figures[n].scrollsAtStart.append(s.value(QStringLiteral("scroll:start")));
            // A child that prints no "scrollok" counts as having scrolled well. One round that did
            // not reach the last row is enough to set the 0, and later rounds do not clear it.
            if (s.value(QStringLiteral("scrollok"), 1) < 1)
                figures[n].program.insert(QStringLiteral("scrollok"), 0);
        }

    std::printf("The same ledgers on a PostgreSQL server, through a link DADOS.mdb\n");
    std::printf("server: %s; median of %d runs (start-up: of %d processes)\n\n", qPrintable(serverLine(cluster)),
                repeats, StartupRuns);
    const char *format = "%-9s  %-30s  %10s  %10s  %6s  %s\n";
    std::printf(format, "entries", "measure", "PostgreSQL", "SQLite", "ratio", "goal");
    QStringList missed;
    for (const qint64 n : sizes) {
        Figures &f = figures[n];
        // The medians go in under the keys of tableRows, in place of any single value the program
        // child printed under the same name.
        f.program.insert(QStringLiteral("startup"), median(f.startups));
        f.program.insert(QStringLiteral("scroll:start"), median(f.scrollsAtStart));
        // value() returns a copy; binding it to a const reference keeps it alive to the end of
        // this turn.
        const Figures &onFile = file.value(n);
        const bool goals = n == 1000000;
        // Prints one row of the table and, for a command at a million entries, judges it. Rows
        // passed with false, such as the memory, are shown without a goal.
        const auto line = [&](const QString &label, const QString &key, bool command) {
            const double ours = f.program.value(key, -1);
            const double theirs = onFile.program.value(key, -1);
            QString goal;
            if (goals && command) {
                // If the file's figure is missing, theirs is -1 and the bound comes out as -2; the
                // test on theirs then makes the row a missed goal.
                const double bound = std::min(ServerCommandMs, ServerToFile * theirs);
                const bool ok = ours >= 0 && theirs > 0 && ours <= bound;
                if (!ok)
                    missed.append(QStringLiteral("%1 at 1,000,000").arg(label));
                goal = QStringLiteral("%1 (<=%2 ms: %3x SQLite's, at most %4 ms)")
                           .arg(ok ? QStringLiteral("met") : QStringLiteral("MISSED"))
                           .arg(bound, 0, 'f', 1)
                           .arg(ServerToFile)
                           .arg(ServerCommandMs);
            }
            std::printf(format, qPrintable(thousands(n)), qPrintable(label), qPrintable(cell(ours)),
                        qPrintable(cell(theirs)), qPrintable(cell(theirs > 0 && ours >= 0 ? ours / theirs : -1, 2)),
                        qPrintable(goal));
        };
        for (const Row &row : tableRows(today))
            line(row.label, row.key, row.command);
        line(QStringLiteral("peak memory (MB)"), QStringLiteral("memory"), false);
        line(QStringLiteral("first new entry of a session"), QStringLiteral("new:first"), false);
        if (f.program.value(QStringLiteral("scrollok"), 1) < 1)
            missed.append(QStringLiteral("Ctrl+End did not show the last row at %1").arg(thousands(n)));
        std::printf("\n");
    }
    std::printf("ledgers sent to the server in %s ms (%s entries: multi-row INSERTs in one transaction through the "
                "admin's connection into a_pagar with its indexes, then VACUUM (ANALYZE))\n",
                qPrintable(cell(sendTimes.value(sizes.last()), 0)), qPrintable(thousands(sizes.last())));
    std::printf("times in ms; ratio = on the server / on the file; goals at 1,000,000 entries\n");
    printMissed(missed);
}

// Runs the whole benchmark in phases that build on each other. It makes the ledgers, measures each
// in child processes, times start-ups in rounds, prints the main table, and then adds the server,
// the index cost and the huge cell. Files, figures and arguments are all held by ledger size. Only
// ledgers that cannot be made give a return of 1; a failing child leaves by exception. The "sizes"
// list must not be empty, as its last entry is read for the closing lines.
int orchestrate(const QList<qint64> &sizes, int repeats, const QString &dirArg, bool keep, const QString &programPath,
                const pgtest::Cluster *cluster)
{
    const QDate today = QDate::currentDate();
    // Lives as long as this function, because every later phase reads the files, and removes the
    // folder on leaving unless they are to be kept. A folder named by the caller is used as it is
    // and not removed.
    std::optional<QTemporaryDir> temp;
    QString dir = dirArg;
    if (dir.isEmpty()) {
        temp.emplace(QDir::tempPath() + QStringLiteral("/quitarel-bench-XXXXXX"));
        temp->setAutoRemove(!keep);
        dir = temp->path();
        if (keep)
            std::fprintf(stderr, "ledgers kept in %s\n", qPrintable(dir));
    }
    QDir().mkpath(dir);

    // Ledgers are made in parallel, one thread each; the measuring runs
    // one process at a time so that figures do not disturb each other.
    QList<qint64> all{0};
    all.append(sizes);
    QHash<qint64, Generated> made;
    QHash<qint64, QString> paths;
    QHash<qint64, double> genTimes;
    {
        std::vector<std::thread> threads;
        // Sized before the first thread starts, so that the elements do not move. Each thread
        // writes just its own element and needs no lock; the hashes are filled by this thread
        // alone.
        std::vector<Generated> outs(size_t(all.size()));
        std::vector<double> times(size_t(all.size()));
        std::vector<QString> errors(size_t(all.size()));
        for (int i = 0; i < all.size(); ++i) {
            const QString folder = QStringLiteral("%1/%2").arg(dir).arg(all[i]);
            QDir().mkpath(folder);
            paths.insert(all[i], folder + QStringLiteral("/DADOS.mdb"));
            // The index and the path are taken by value, since the loop goes on changing i and
            // inserting into paths while the threads run. The rest is taken by reference and
            // outlives them, as they are joined below.
            threads.emplace_back([&, i, path = paths.value(all[i])] {
                const auto t0 = Clock::now();
                if (!generateLedger(path, all[i], today, outs[size_t(i)], errors[size_t(i)]))
                    return;
                times[size_t(i)] = msSince(t0);
            });
        }
        for (auto &t : threads)
            t.join();
        for (int i = 0; i < all.size(); ++i) {
            if (!errors[size_t(i)].isEmpty()) {
                std::fprintf(stderr, "quitarel_bench: %s\n", qPrintable(errors[size_t(i)]));
                return 1;
            }
            made.insert(all[i], outs[size_t(i)]);
            genTimes.insert(all[i], times[size_t(i)]);
        }
    }
    // The new files were written without syncing; get them onto the disk
    // now, or the first measured write would wait for all of it.
    ::sync();

    QHash<qint64, Figures> figures;
    // The arguments that the measuring children share. The searched values come from the generated
    // ledger itself, so they are known to occur in it; the empty ledger has none and passes empty
    // texts.
    auto commonArgs = [&](qint64 n) {
        const Generated &g = made.value(n);
        return QStringList{QStringLiteral("--file"), paths.value(n), QStringLiteral("--today"),
                           today.toString(Qt::ISODate), QStringLiteral("--repeats"), QString::number(repeats),
                           QStringLiteral("--description"), g.someDescription, QStringLiteral("--few"),
                           g.fewDescription, QStringLiteral("--due"),
                           g.someDueDate, QStringLiteral("--launch"), g.someLaunchDate};
    };
    for (const qint64 n : all) {
        const QStringList common = commonArgs(n);
        std::fprintf(stderr, "measuring %s entries...\n", qPrintable(thousands(n)));
        Figures &f = figures[n];
        // Runs before any other measuring child has opened this file.
        f.firstOpen = runChild(QStringList{QStringLiteral("--child"), QStringLiteral("firstopen")} + common);
        // An empty ledger has nothing to search or change, so the floors measure only their
        // start-up there, and the program's child is left out.
        const QStringList only = n > 0 ? QStringList() : QStringList{QStringLiteral("--startup-only")};
        f.floor = runChild(QStringList{QStringLiteral("--child"), QStringLiteral("floor")} + only + common);
        f.qt = runChild(QStringList{QStringLiteral("--child"), QStringLiteral("qtfloor")} + only + common);
        if (n > 0)
            f.program = runChild(QStringList{QStringLiteral("--child"), QStringLiteral("program")} + common);
    }
    // Start-ups in rounds over every size, so that whatever else the machine
    // does at some moment weighs on all sizes alike.
    std::fprintf(stderr, "start-ups...\n");
    for (int round = 0; round < StartupRuns; ++round)
        for (const qint64 n : all) {
            const auto s = runChild(QStringList{QStringLiteral("--child"), QStringLiteral("startup")} + commonArgs(n));
            figures[n].startups.append(s.value(QStringLiteral("startup")));
            figures[n].scrollsAtStart.append(s.value(QStringLiteral("scroll:start")));
            // Overwritten in each round, so the last start-up decides. It picks the sentence
            // printed above the table.
            figures[n].program.insert(QStringLiteral("window"), s.value(QStringLiteral("window")));
            if (s.value(QStringLiteral("scrollok"), 1) < 1)
                figures[n].program.insert(QStringLiteral("scrollok"), 0);
        }
    for (const qint64 n : all) {
        Figures &f = figures[n];
        // Insertion replaces a "startup" that the program child may have printed: the table shows
        // the median over separate processes instead.
        f.program.insert(QStringLiteral("startup"), median(f.startups));
        f.program.insert(QStringLiteral("scroll:start"), median(f.scrollsAtStart));
        std::fprintf(stderr, "  start-ups at %s (ms):", qPrintable(thousands(n)));
        for (const double t : f.startups)
            std::fprintf(stderr, " %.1f", t);
        std::fprintf(stderr, "\n");
    }

    // Start-up as a user sees it: the program and the bare view started as
    // processes on an X display, in rounds, the order turned each round.
    std::fprintf(stderr, "start-ups seen from outside...\n");
    // The display is optional. Without it the rounds below do not run, the lists stay empty, the
    // table shows a dash and the goal for this measure is not judged.
    VirtualDisplay screen;
    if (!screen.ok())
        std::fprintf(stderr, "  not measured: %s\n", qPrintable(screen.why()));
    // The program starts first in even rounds and the view in odd ones, so that neither gains from
    // files the other has just brought into the cache.
    for (int round = 0; screen.ok() && round < StartupRuns; ++round)
        for (const qint64 n : sizes) {
            const auto [ours, view] = startedFromOutside(screen, programPath, paths.value(n), round % 2 == 1);
            figures[n].outside.append(ours);
            figures[n].outsideView.append(view);
        }
    for (const qint64 n : sizes) {
        Figures &f = figures[n];
        if (f.outside.isEmpty())
            continue;
        f.program.insert(QStringLiteral("outside"), median(f.outside));
        f.qt.insert(QStringLiteral("outside"), median(f.outsideView));
        std::fprintf(stderr, "  at %s (ms), program / bare view:", qPrintable(thousands(n)));
        for (int i = 0; i < f.outside.size(); ++i)
            std::fprintf(stderr, " %.1f/%.1f", f.outside[i], f.outsideView[i]);
        std::fprintf(stderr, "\n");
    }

    // The table.
    const QString nproc = QString::number(sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("Quitarel large-ledger benchmark, %s\n", qPrintable(today.toString(Qt::ISODate)));
    std::printf("machine: %s, %s cores (nproc); Qt %s, SQLite %s; median of %d runs (start-up: of %d processes)\n",
                qPrintable(cpuModel()), qPrintable(nproc), qVersion(), sqlite3_libversion(), repeats, StartupRuns);
    const bool window = figures.value(sizes.value(0)).program.value(QStringLiteral("window")) > 0;
    std::printf("measured %s\n\n", window ? "in the main window under the offscreen platform, until the grid has painted"
                                         : "through Data1 (the main window has no grid yet)");

    const double empty = figures.value(0).program.value(QStringLiteral("startup"));
    const char *format = "%-9s  %-30s  %9s  %10s  %10s  %6s  %9s  %s\n";
    std::printf(format, "entries", "measure", "rows", "quitarel", "bare SQLite", "ratio", "Qt floor", "goal");
    std::printf(format, "0", "start-up to first rows", "0", qPrintable(cell(empty)),
                qPrintable(cell(figures.value(0).floor.value(QStringLiteral("startup"), -1))), "",
                qPrintable(cell(figures.value(0).qt.value(QStringLiteral("startup"), -1))), "");
    QStringList missed;
    // Gives the text for the goal column and also records a miss in the list printed at the end.
    // Because of that second effect it is called once per goal, and only where the goal applies.
    const auto judge = [&](bool ok, const QString &goal, const QString &what) {
        if (!ok)
            missed.append(what);
        return QStringLiteral("%1 (%2)").arg(ok ? QStringLiteral("met") : QStringLiteral("MISSED"), goal);
    };
    // Without 1,000 among the sizes this is an empty set of figures, and each lookup in it gives
    // the default.
    const Figures small = figures.value(1000);
    for (const qint64 n : sizes) {
        const Figures &f = figures.value(n);
        const bool goals = n == 1000000;
        for (const Row &row : tableRows(today)) {
            const QString floorKey = row.floorKey.isEmpty() ? row.key : row.floorKey;
            const double ours = f.program.value(row.key, -1);
            const double bare = f.floor.value(floorKey, -1);
            const double qt = f.qt.value(floorKey, -1);
            const double ratio = bare > 0 ? ours / bare : -1;
            const double rows = f.floor.value(QStringLiteral("rows:") + row.key, -1);
            QString goal;
            if (goals && row.command) {
                const double thousand = small.program.value(row.key, -1);
                // With 4 ms at 1,000 entries the bound is 9 ms. With 10 ms it would be 18, but the
                // test below also holds the command to 15. When there is no figure at 1,000, the
                // 15 ms stand alone.
                const double bound = thousand > 0 ? ToThousand * thousand + ToThousandPlusMs : CommandMs;
                const bool ok = ours >= 0 && ours <= CommandMs && ours <= bound;
                goal = judge(ok, QStringLiteral("<=%1 ms, <=%2 ms from 1,000's %3").arg(CommandMs).arg(bound, 0, 'f', 1).arg(cell(thousand)),
                             QStringLiteral("%1 at 1,000,000").arg(row.label));
            }
            std::printf(format, qPrintable(thousands(n)), qPrintable(row.label),
                        rows >= 0 ? qPrintable(thousands(qint64(rows))) : "", qPrintable(cell(ours)),
                        qPrintable(cell(bare)), qPrintable(cell(ratio, 2)), qPrintable(cell(qt)), qPrintable(goal));
        }
        const double mem = f.program.value(QStringLiteral("memory"), -1);
        const double memFloor = f.floor.value(QStringLiteral("memory"), -1);
        const double memView = f.qt.value(QStringLiteral("memory"), -1);
        // The ratio column compares with bare SQLite, while the goal compares with the bare view,
        // which also carries a window and a grid: a view of 50 MB allows the program 65.
        std::printf(format, qPrintable(thousands(n)), "peak memory (MB)", "", qPrintable(cell(mem)),
                    qPrintable(cell(memFloor)), qPrintable(cell(mem / memFloor, 2)), qPrintable(cell(memView)),
                    goals ? qPrintable(judge(mem >= 0 && memView > 0 && mem <= MemoryToView * memView,
                                             QStringLiteral("%1x the Qt floor, <=%2x").arg(mem / memView, 0, 'f', 2).arg(MemoryToView),
                                             QStringLiteral("peak memory at 1,000,000")))
                          : "");
        const double outside = f.program.value(QStringLiteral("outside"), -1);
        const double outsideView = f.qt.value(QStringLiteral("outside"), -1);
        std::printf(format, qPrintable(thousands(n)), "start-up seen from outside", "", qPrintable(cell(outside)), "",
                    "", qPrintable(cell(outsideView)),
                    goals && outside >= 0
                        ? qPrintable(judge(outsideView > 0 && outside <= OutsideToView * outsideView,
                                           QStringLiteral("%1x the Qt floor's, <=%2x").arg(outside / outsideView, 0, 'f', 2).arg(OutsideToView),
                                           QStringLiteral("start-up seen from outside at 1,000,000")))
                        : "");
        // The figures of the program alone, with a goal at most.
        const auto alone = [&](const char *label, double value, double goal, const char *what) {
            // A goal of 0 means that the figure is shown but not judged.
            const QString judged = goals && goal > 0
                                       ? judge(value >= 0 && value <= goal, QStringLiteral("<=%1 ms").arg(goal),
                                               QString::fromLatin1(what))
                                       : QString();
            std::printf(format, qPrintable(thousands(n)), label, "", qPrintable(cell(value)), "", "", "",
                        qPrintable(judged));
        };
        alone("grid repaint alone", f.program.value(QStringLiteral("repaint"), -1), 0, "");
        alone("first open: a window shown", f.firstOpen.value(QStringLiteral("firstwindow"), -1), 500,
              "first open at 1,000,000");
        alone("first open: rows painted", f.firstOpen.value(QStringLiteral("firstopen"), -1), 0, "");
        alone("first new entry of a session", f.program.value(QStringLiteral("new:first"), -1), 20,
              "first change at 1,000,000");
        // Judged at every size, unlike the time goals: a fast scroll that did not end on the last
        // row has measured the wrong thing.
        if (f.program.value(QStringLiteral("scrollok"), 1) < 1)
            missed.append(QStringLiteral("Ctrl+End did not show the last row at %1").arg(thousands(n)));
        std::printf("\n");
    }
    std::printf("ledgers generated in %s ms (%s entries, bare SQLite, one transaction, in parallel)\n",
                qPrintable(cell(genTimes.value(sizes.last()), 0)), qPrintable(thousands(sizes.last())));
    std::printf("times in ms; ratio = quitarel / bare SQLite; first open times from the process's start; "
                "seen from outside: from the process's start until its rows are on an X display's screen; "
                "goals at 1,000,000 entries\n");
    if (!sizes.contains(1000) || !sizes.contains(1000000))
        std::printf("the goals are read at 1,000,000 entries, against 1,000\n");
    printMissed(missed);
    // Comes after the medians have been put into figures, which the server's table uses as its
    // SQLite column.
    if (cluster)
        reportServer(*cluster, sizes, paths, figures, commonArgs, today, repeats);
    reportIndexCost(sizes, runChild, commonArgs);
    reportHugeCell(dir, today, repeats, runChild);
    return 0;
}

} // namespace

// One executable plays both parts. Without "--child" it is the parent, which runs the ledger
// tables and then the desks; with it, it measures one thing on one file and prints figures for the
// parent to read. The kinds are tested in an order that matters, because those that need no window
// must return before the QApplication is made.
int main(int argc, char *argv[])
{
    // The first statement, so that the first-open figures include reading the arguments and
    // setting up Qt.
    const auto processStart = Clock::now();
    // Parsed before any application object: the window children need a
    // QApplication, the others not.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("sizes"), QStringLiteral("Ledger sizes, comma-separated."), QStringLiteral("list"),
         QStringLiteral("1000,100000,1000000")},
        {QStringLiteral("repeats"), QStringLiteral("Runs per figure (median)."), QStringLiteral("n"), QStringLiteral("5")},
        {QStringLiteral("dir"), QStringLiteral("Folder for the ledgers (kept)."), QStringLiteral("dir")},
        {QStringLiteral("keep"), QStringLiteral("Keep the generated ledgers.")},
        {QStringLiteral("program"), QStringLiteral("The program started from outside."), QStringLiteral("path"),
         QStringLiteral(QUITAREL_PROGRAM)},
        {QStringLiteral("cluster"), QStringLiteral("A PostgreSQL cluster's facts file (tests/pg/cluster.sh): the same "
                                                   "ledgers and desks on it too."), QStringLiteral("cluster.env")},
        {QStringLiteral("desk-seconds"), QStringLiteral("How long the desks work (0: no desks)."),
         QStringLiteral("s"), QStringLiteral("60")},
        {QStringLiteral("desks-only"), QStringLiteral("Only the desks, no ledger tables.")},
        {QStringLiteral("child"), QStringLiteral("(internal)"), QStringLiteral("kind")},
        {QStringLiteral("file"), QStringLiteral("(internal)"), QStringLiteral("path")},
        {QStringLiteral("today"), QStringLiteral("(internal)"), QStringLiteral("date")},
        {QStringLiteral("description"), QStringLiteral("(internal)"), QStringLiteral("text")},
        {QStringLiteral("few"), QStringLiteral("(internal)"), QStringLiteral("text")},
        {QStringLiteral("due"), QStringLiteral("(internal)"), QStringLiteral("text")},
        {QStringLiteral("launch"), QStringLiteral("(internal)"), QStringLiteral("text")},
        {QStringLiteral("startup-only"), QStringLiteral("(internal)")},
    });
    parser.addHelpOption();
    parser.process(args);

    const QString kind = parser.value(QStringLiteral("child"));
    // Text that is not a number reads as 0 and becomes 1, so at least one run stands behind each
    // median.
    const int repeats = std::max(1, parser.value(QStringLiteral("repeats")).toInt());
    if (kind.isEmpty()) {
        QCoreApplication app(argc, argv);
        QList<qint64> sizes;
        for (const QString &s : parser.value(QStringLiteral("sizes")).split(u',', Qt::SkipEmptyParts))
            sizes.append(s.toLongLong());
        if (sizes.isEmpty())
            return 2;
        // Stays null when no cluster is named; the ledger tables then leave out the server, and
        // the desks are handed the null pointer.
        std::unique_ptr<pgtest::Cluster> cluster;
        if (parser.isSet(QStringLiteral("cluster"))) {
            QString error;
            cluster = loadCluster(parser.value(QStringLiteral("cluster")), error);
            if (!cluster) {
                std::fprintf(stderr, "quitarel_bench: the server: %s\n", qPrintable(error));
                return 1;
            }
        }
        try {
            // A non-zero result of the ledger tables ends the run before the desks start.
            if (!parser.isSet(QStringLiteral("desks-only")))
                if (const int rc = orchestrate(sizes, repeats, parser.value(QStringLiteral("dir")),
                                               parser.isSet(QStringLiteral("keep")),
                                               parser.value(QStringLiteral("program")), cluster.get()))
                    return rc;
            // Text that is not a number gives 0 here, which means no desks, just as an explicit 0
            // does.
            const int deskSeconds = parser.value(QStringLiteral("desk-seconds")).toInt();
            return deskSeconds > 0 ? measureDesks(cluster.get(), deskSeconds) : 0;
        } catch (const ChildFailed &) {
            return 1;
        }
    }

    // Works on an existing file and makes no ledger. It needs only "--file", and takes "--repeats"
    // as its number of rounds; the single times go to standard error, the medians to standard
    // output as figures.
    if (kind == QStringLiteral("outside")) {
        // The start-up seen from outside alone, on a ledger made before.
        QCoreApplication app(argc, argv);
        VirtualDisplay screen;
        if (!screen.ok()) {
            std::fprintf(stderr, "quitarel_bench: %s\n", qPrintable(screen.why()));
            return 1;
        }
        QList<double> ours, view;
        for (int round = 0; round < repeats; ++round) {
            const auto [o, v] = startedFromOutside(screen, parser.value(QStringLiteral("program")),
                                                   parser.value(QStringLiteral("file")), round % 2 == 1);
            ours.append(o);
            view.append(v);
            std::fprintf(stderr, " %.1f/%.1f", o, v);
        }
        std::fprintf(stderr, "\n");
        emitFigure(QStringLiteral("outside"), median(ours));
        emitFigure(QStringLiteral("outside:view"), median(view));
        return 0;
    }
    const QString file = parser.value(QStringLiteral("file"));
    // Not every kind is given a date: "qtview" is started with just the file, which leaves this
    // one invalid, and does not use it.
    const QDate today = QDate::fromString(parser.value(QStringLiteral("today")), Qt::ISODate);
    const Targets targets{parser.value(QStringLiteral("description")), parser.value(QStringLiteral("few")),
                          parser.value(QStringLiteral("due")), parser.value(QStringLiteral("launch"))};
    // This kind and "indexcost" work without a window. A core application keeps the libraries of
    // the graphical side from adding to the memory that is reported as bare SQLite's.
    if (kind == QStringLiteral("floor")) {
        QCoreApplication app(argc, argv);
        return runFloor(file, today, targets, repeats, parser.isSet(QStringLiteral("startup-only")));
    }
    if (kind == QStringLiteral("indexcost")) {
        QCoreApplication app(argc, argv);
        return runIndexCost(file, today, repeats);
    }
    // Must be set before the QApplication is constructed, since that is when Qt loads its platform
    // plugin. A value already in the environment is kept, so a caller can have the window shown on
    // a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (kind == QStringLiteral("firstopen"))
        return runFirstOpen(file, today, processStart);
    if (kind == QStringLiteral("qtview"))
        return showQtView(file);
    if (kind == QStringLiteral("qtfloor"))
        return runQtFloor(file, today, targets, repeats, parser.isSet(QStringLiteral("startup-only")));
    if (kind == QStringLiteral("startup"))
        return runStartup(file, today);
    if (kind == QStringLiteral("hugecell"))
        return runHugeCell(file, today, repeats);
    // Reached by "program" and also by any kind not named above, so a misspelt kind runs the full
    // measurement.
    return runProgram(file, today, targets, repeats);
}
