// Converts the old Access DADOS.mdb named on the command line the way an
// ordinary user's program would. Started as root, it first becomes "nobody",
// for whom folder permissions hold (root writes into any folder). Prints "OK"
// or the refusal, and exits 0 on success, 1 on refusal, 3 when it cannot
// drop root, 4 when the file is out of the ordinary user's reach.
//
// With --pause first it stays who it is, prints "gravando" when it starts
// writing the new file and waits there for a line on its standard input:
// another copy of the program caught in the middle of a conversion.
#include "ledger/access/conversion.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool pause = argc == 3 && qstrcmp(argv[1], "--pause") == 0;
    if (argc != 2 && !pause)
        return 2;
    const char *file = argv[argc - 1];
    if (::geteuid() == 0 && !pause) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0
            || ::setuid(nobody->pw_uid) != 0 || ::geteuid() == 0)
            return 3;
    }
    if (::access(file, R_OK) != 0)
        return 4;
    QTextStream out(stdout);
    bool paused = false;
    ledger::AccessImport::Progress progress;
    if (pause)
        progress = [&](ledger::AccessImport::Stage stage, qint64, qint64) {
            if (stage == ledger::AccessImport::Stage::Writing && !paused) {
                paused = true;
                out << "gravando" << Qt::endl;
                char line[16];
                return std::fgets(line, sizeof line, stdin) != nullptr;
            }
            return true;
        };
    ledger::AccessImport::Result result;
    const ledger::Status s = ledger::AccessImport::convert(QString::fromLocal8Bit(file), result, progress);
    out << (s ? QStringLiteral("OK") : s.reason()) << Qt::endl;
    return s ? 0 : 1;
}
