#include "entry_windows/novo.h"

NOVO::NOVO(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner)
    : QDialog(owner), m_data1(data1), m_services(services)
{
    setObjectName(QStringLiteral("NOVO"));
}
