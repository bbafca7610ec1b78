// Opens DADOS.mdb through the store, as the program starts, and stops still
// (for the test to kill it) once the one-time work on the file has gone a
// given way:
//
//   slow_open <file> <permille>         stops inside the day indexes, at that share of them
//   slow_open <file> <step>:<permille>  stops inside that step of a recovery
//                                       (copy, check or restore); 0: as it starts
//   slow_open <file> done               stops once the file is open
//
// Prints "stopped" or "opened" (flushed) when it stops; SIGUSR1 lets it go on
// from "stopped", and it prints "opened" or "refused: <reason>" when the
// open ends.

#include "ledger/store.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t goOn = 0;

void letGo(int) { goOn = 1; }

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    using Work = ledger::Store::Work;
    const QByteArray how(argv[2]);
    const bool atDone = how == "done";
    const QByteArray step = how.contains(':') ? how.left(how.indexOf(':')) : QByteArray();
    const Work work = step == "copy" ? Work::CopyAside
                      : step == "check" ? Work::Check
                      : step == "restore" ? Work::Restore
                                          : Work::DayIndexes;
    const qint64 stopAt = atDone ? 0 : how.mid(how.indexOf(':') + 1).toLongLong();
    std::signal(SIGUSR1, letGo);
    bool stopped = false;
    ledger::Store store;
    store.setProgress([&](qint64 done, qint64 total) {
        if (!atDone && !stopped && store.work() == work && done < total && done * 1000 >= stopAt * total
            && (done > 0 || stopAt == 0)) {
            stopped = true;
            std::puts("stopped");
            std::fflush(stdout);
            while (!goOn)
                ::pause();
        }
    });
    if (const ledger::Status s = store.open(QString::fromLocal8Bit(argv[1])); !s) {
        std::printf("refused: %s\n", qPrintable(s.reason()));
        std::fflush(stdout);
        return 3;
    }
    std::puts("opened");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
