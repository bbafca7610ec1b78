/*
 * Builds a two-size icon from compiled-in resources, registering them first through a static
 * initialiser whose body runs only once.
 */
#include "window_services/program_icon.h"

void initProgramResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)done;
}

QIcon programIcon()
{
    initProgramResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/quitarel-32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icons/quitarel-16.png"), QSize(16, 16));
    return icon;
}
