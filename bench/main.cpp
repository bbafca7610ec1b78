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
#include "bench/program_run.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

struct Figures {
    QHash<QString, double> program;
    QHash<QString, double> floor;
    QList<double> startups;
};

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

QString thousands(qint64 n)
{
    QString s = QString::number(n);
    for (int i = int(s.size()) - 3; i > 0; i -= 3)
        s.insert(i, u',');
    return s;
}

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
    bool command;   // a command the 100,000-entry goals apply to
};

QList<Row> tableRows(QDate today)
{
    QList<Row> rows{{QStringLiteral("start-up to first rows"), QStringLiteral("startup"), false}};
    for (const Step &s : commandSteps(today, {}))
        rows.append({s.label, s.key, true});
    rows.append({QStringLiteral("Ctrl+End to the last row"), QStringLiteral("scroll"), true});
    rows.append({QStringLiteral("new entry"), QStringLiteral("new"), true});
    rows.append({QStringLiteral("edit entry"), QStringLiteral("edit"), true});
    rows.append({QStringLiteral("settle entry"), QStringLiteral("settle"), true});
    rows.append({QStringLiteral("delete entry"), QStringLiteral("delete"), true});
    return rows;
}

QString cell(double v, int decimals = 1) { return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', decimals); }

int orchestrate(const QList<qint64> &sizes, int repeats, const QString &dirArg, bool keep)
{
    const QDate today = QDate::currentDate();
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
        std::vector<Generated> outs(size_t(all.size()));
        std::vector<double> times(size_t(all.size()));
        std::vector<QString> errors(size_t(all.size()));
        for (int i = 0; i < all.size(); ++i) {
            const QString folder = QStringLiteral("%1/%2").arg(dir).arg(all[i]);
            QDir().mkpath(folder);
            paths.insert(all[i], folder + QStringLiteral("/DADOS.mdb"));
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
    QHash<qint64, double> firstOpen;
    auto commonArgs = [&](qint64 n) {
        const Generated &g = made.value(n);
        return QStringList{QStringLiteral("--file"), paths.value(n), QStringLiteral("--today"),
                           today.toString(Qt::ISODate), QStringLiteral("--repeats"), QString::number(repeats),
                           QStringLiteral("--description"), g.someDescription, QStringLiteral("--due"),
                           g.someDueDate, QStringLiteral("--launch"), g.someLaunchDate};
    };
    for (const qint64 n : all) {
        const QStringList common = commonArgs(n);
        std::fprintf(stderr, "measuring %s entries...\n", qPrintable(thousands(n)));
        Figures &f = figures[n];
        firstOpen.insert(n, runChild(QStringList{QStringLiteral("--child"), QStringLiteral("firstopen")} + common)
                                .value(QStringLiteral("firstopen"), -1));
        if (n > 0) {
            f.floor = runChild(QStringList{QStringLiteral("--child"), QStringLiteral("floor")} + common);
            f.program = runChild(QStringList{QStringLiteral("--child"), QStringLiteral("program")} + common);
        } else {
            f.floor = runChild(QStringList{QStringLiteral("--child"), QStringLiteral("floor"),
                                           QStringLiteral("--startup-only")}
                               + common);
        }
    }
    // Start-ups in rounds over every size, so that whatever else the machine
    // does at some moment weighs on all sizes alike.
    std::fprintf(stderr, "start-ups...\n");
    for (int round = 0; round < StartupRuns; ++round)
        for (const qint64 n : all) {
            const auto s = runChild(QStringList{QStringLiteral("--child"), QStringLiteral("startup")} + commonArgs(n));
            figures[n].startups.append(s.value(QStringLiteral("startup")));
            figures[n].program.insert(QStringLiteral("window"), s.value(QStringLiteral("window")));
        }
    for (const qint64 n : all) {
        Figures &f = figures[n];
        f.program.insert(QStringLiteral("startup"), median(f.startups));
        std::fprintf(stderr, "  start-ups at %s (ms):", qPrintable(thousands(n)));
        for (const double t : f.startups)
            std::fprintf(stderr, " %.1f", t);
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
    std::printf("%-9s  %-30s  %9s  %10s  %10s  %6s  %s\n", "entries", "measure", "rows", "quitarel", "bare SQLite",
                "ratio", "goal");
    std::printf("%-9s  %-30s  %9s  %10.1f  %10.1f  %6.2f\n", "0", "start-up to first rows", "0", empty,
                figures.value(0).floor.value(QStringLiteral("startup")),
                empty / std::max(0.001, figures.value(0).floor.value(QStringLiteral("startup"))));
    QStringList missed;
    for (const qint64 n : sizes) {
        const Figures &f = figures.value(n);
        for (const Row &row : tableRows(today)) {
            const double ours = f.program.value(row.key, -1);
            const double bare = f.floor.value(row.key, -1);
            const double ratio = bare > 0 ? ours / bare : -1;
            const double rows = f.floor.value(QStringLiteral("rows:") + row.key, -1);
            QString goal;
            if (n == 100000 && row.command) {
                const bool ok = ours >= 0 && ours <= 100 && ratio <= 2;
                goal = ok ? QStringLiteral("met (<=100 ms, <=2x)") : QStringLiteral("MISSED (<=100 ms, <=2x)");
                if (!ok)
                    missed.append(QStringLiteral("%1 at %2").arg(row.label, thousands(n)));
            } else if (row.key == QStringLiteral("startup") && n == 1000000) {
                const bool ok = ours <= 1.5 * empty;
                goal = QStringLiteral("%1 (%2x empty, <=1.5x)").arg(ok ? "met" : "MISSED").arg(ours / empty, 0, 'f', 2);
                if (!ok)
                    missed.append(QStringLiteral("start-up at 1,000,000"));
            }
            std::printf("%-9s  %-30s  %9s  %10s  %10s  %6s  %s\n", qPrintable(thousands(n)), qPrintable(row.label),
                        rows >= 0 ? qPrintable(thousands(qint64(rows))) : "", qPrintable(cell(ours)),
                        qPrintable(cell(bare)), qPrintable(cell(ratio, 2)), qPrintable(goal));
        }
        const double mem = f.program.value(QStringLiteral("memory"), -1);
        const double memFloor = f.floor.value(QStringLiteral("memory"), -1);
        QString goal;
        if (n == 1000000) {
            const bool ok = mem < 150;
            goal = QStringLiteral("%1 (<150 MB)").arg(ok ? "met" : "MISSED");
            if (!ok)
                missed.append(QStringLiteral("peak memory at 1,000,000"));
        }
        std::printf("%-9s  %-30s  %9s  %10s  %10s  %6s  %s\n", qPrintable(thousands(n)), "peak memory (MB)", "",
                    qPrintable(cell(mem)), qPrintable(cell(memFloor)), qPrintable(cell(mem / memFloor, 2)),
                    qPrintable(goal));
        std::printf("%-9s  %-30s  %9s  %10s\n", qPrintable(thousands(n)), "grid repaint alone", "",
                    qPrintable(cell(f.program.value(QStringLiteral("repaint"), -1))));
        std::printf("%-9s  %-30s  %9s  %10s\n", qPrintable(thousands(n)), "first open (makes the indexes)", "",
                    qPrintable(cell(firstOpen.value(n))));
        std::printf("%-9s  %-30s  %9s  %10s\n", qPrintable(thousands(n)), "first new entry after start-up", "",
                    qPrintable(cell(f.program.value(QStringLiteral("new:first"), -1))));
        if (f.program.value(QStringLiteral("scrollok"), 1) < 1)
            missed.append(QStringLiteral("scroll did not reach the last row at %1").arg(thousands(n)));
        std::printf("\n");
    }
    std::printf("ledgers generated in %s ms (%s entries, bare SQLite, one transaction, in parallel)\n",
                qPrintable(cell(genTimes.value(sizes.last()), 0)), qPrintable(thousands(sizes.last())));
    std::printf("times in ms; ratio = quitarel / bare SQLite; goals at 100,000 entries for every command\n");
    if (!sizes.contains(100000) || !sizes.contains(1000000))
        std::printf("the goals are read at 100,000 and 1,000,000 entries\n");
    if (missed.isEmpty())
        std::printf("no goal missed\n");
    else
        std::printf("short of the goal: %s\n", qPrintable(missed.join(QStringLiteral("; "))));
    std::printf("\n");
    reportHugeCell(dir, today, repeats, runChild);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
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
        {QStringLiteral("child"), QStringLiteral("(internal)"), QStringLiteral("kind")},
        {QStringLiteral("file"), QStringLiteral("(internal)"), QStringLiteral("path")},
        {QStringLiteral("today"), QStringLiteral("(internal)"), QStringLiteral("date")},
        {QStringLiteral("description"), QStringLiteral("(internal)"), QStringLiteral("text")},
        {QStringLiteral("due"), QStringLiteral("(internal)"), QStringLiteral("text")},
        {QStringLiteral("launch"), QStringLiteral("(internal)"), QStringLiteral("text")},
        {QStringLiteral("startup-only"), QStringLiteral("(internal)")},
    });
    parser.addHelpOption();
    parser.process(args);

    const QString kind = parser.value(QStringLiteral("child"));
    const int repeats = std::max(1, parser.value(QStringLiteral("repeats")).toInt());
    if (kind.isEmpty()) {
        QCoreApplication app(argc, argv);
        QList<qint64> sizes;
        for (const QString &s : parser.value(QStringLiteral("sizes")).split(u',', Qt::SkipEmptyParts))
            sizes.append(s.toLongLong());
        if (sizes.isEmpty())
            return 2;
        try {
            if (const int rc = orchestrate(sizes, repeats, parser.value(QStringLiteral("dir")),
                                           parser.isSet(QStringLiteral("keep"))))
                return rc;
            std::printf("\n");
            return measureDesks(8, 500);
        } catch (const ChildFailed &) {
            return 1;
        }
    }

    const QString file = parser.value(QStringLiteral("file"));
    const QDate today = QDate::fromString(parser.value(QStringLiteral("today")), Qt::ISODate);
    const Targets targets{parser.value(QStringLiteral("description")), parser.value(QStringLiteral("due")),
                          parser.value(QStringLiteral("launch"))};
    if (kind == QStringLiteral("floor")) {
        QCoreApplication app(argc, argv);
        return runFloor(file, today, targets, repeats, parser.isSet(QStringLiteral("startup-only")));
    }
    if (kind == QStringLiteral("firstopen")) {
        QCoreApplication app(argc, argv);
        return runFirstOpen(file, today);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (kind == QStringLiteral("startup"))
        return runStartup(file, today);
    if (kind == QStringLiteral("hugecell"))
        return runHugeCell(file, today, repeats);
    return runProgram(file, today, targets, repeats);
}
