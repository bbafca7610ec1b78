#include "entry_windows/alterar.h"

ALTERAR::ALTERAR(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner)
    : QDialog(owner), m_data1(data1), m_services(services)
{
    setObjectName(QStringLiteral("ALTERAR"));
}
