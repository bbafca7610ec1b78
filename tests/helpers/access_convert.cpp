// Converts the old Access DADOS.mdb named on the command line the way an
// ordinary user's program would. Started as root, it first becomes "nobody",
// for whom folder permissions hold (root writes into any folder). Prints "OK"
// or the refusal, and exits 0 on success, 1 on refusal, 3 when it cannot
// drop root, 4 when the file is out of the ordinary user's reach.
#include "ledger/access/conversion.h"

#include <QCoreApplication>
#include <QTextStream>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0
            || ::setuid(nobody->pw_uid) != 0 || ::geteuid() == 0)
            return 3;
    }
    if (::access(argv[1], R_OK) != 0)
        return 4;
    ledger::AccessImport::Result result;
    const ledger::Status s = ledger::AccessImport::convert(QString::fromLocal8Bit(argv[1]), result);
    QTextStream(stdout) << (s ? QStringLiteral("OK") : s.reason()) << Qt::endl;
    return s ? 0 : 1;
}
