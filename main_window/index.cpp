#include "main_window/index.h"

INDEX::INDEX(ledger::Store &store, const ledger::Services &services, QWidget *parent)
    : QWidget(parent), m_store(store), m_services(services), m_data1(store, services.dates)
{
    setObjectName(QStringLiteral("INDEX"));
    setWindowTitle(QStringLiteral("Quitarel"));
    (void)m_data1.Refresh();
}

INDEX::~INDEX() = default;
