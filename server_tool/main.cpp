// quitarel-servidor: the admin tool that prepares and checks the ledger on
// a PostgreSQL server. Its work is in commands.cpp; see --help.

#include "server_tool/commands.h"

#include <QString>
#include <QStringList>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return server_tool::run(arguments);
}
