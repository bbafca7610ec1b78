// Opens DADOS.mdb through the store, as the program starts, and stops still
// (for the test to kill it) once the one-time work on the file has gone a
// given way:
//
//   slow_open <file> <permille>   stops inside the work, at that share of it
//   slow_open <file> done         stops once the file is open
//
// Prints "stopped" or "opened" (flushed) when it stops.

#include "ledger/store.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const bool atDone = qstrcmp(argv[2], "done") == 0;
    const qint64 stopAt = atDone ? 0 : QByteArray(argv[2]).toLongLong();
    ledger::Store store;
    store.setProgress([&](qint64 done, qint64 total) {
        if (!atDone && done < total && done * 1000 >= stopAt * total && done > 0) {
            std::puts("stopped");
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
    });
    if (const ledger::Status s = store.open(QString::fromLocal8Bit(argv[1])); !s) {
        std::printf("refused: %s\n", qPrintable(s.reason()));
        return 3;
    }
    std::puts("opened");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
