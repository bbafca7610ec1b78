#include "bench/desks.h"

#include "ledger/store.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace bench {

int measureDesks(int desks, int count)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(ledger::Store::fileName());
    {
        ledger::Store store;
        if (const ledger::Status s = store.create(path); !s) {
            std::fprintf(stderr, "quitarel_bench: %s\n", qPrintable(s.reason()));
            return 1;
        }
    }
    std::vector<std::unique_ptr<QProcess>> running;
    QElapsedTimer all;
    all.start();
    for (int d = 1; d <= desks; ++d) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(QUITAREL_DESK_HELPER), {path, QString::number(d), QString::number(count)});
        running.push_back(std::move(p));
    }
    qint64 writes = 0, refused = 0, longest = 0;
    for (auto &p : running) {
        if (!p->waitForFinished(-1) || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
            std::fprintf(stderr, "quitarel_bench: a desk failed\n");
            return 1;
        }
        for (const QByteArray &line : p->readAllStandardOutput().split('\n')) {
            if (line.startsWith("refused "))
                ++refused;
            if (line.startsWith("done ")) {
                const QList<QByteArray> w = line.split(' ');
                writes += w.value(1).toLongLong();
                longest = std::max(longest, w.value(2).toLongLong());
            }
        }
    }
    const double seconds = double(all.elapsed()) / 1000.0;
    std::printf("%d desks on one ledger at once: %d new entries and %d edits each, through the record source,\n"
                "with random pauses of up to 2 ms between writes\n",
                desks, count, count);
    std::printf("  writes                       %lld (%lld stored, %lld refused as busy)\n", writes,
                writes - refused, refused);
    std::printf("  writes per second            %.1f\n", seconds > 0 ? double(writes) / seconds : 0.0);
    std::printf("  longest wait for one write   %lld ms (a write is refused after 5000 ms)\n", longest);
    return 0;
}

} // namespace bench
