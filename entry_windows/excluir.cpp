#include "entry_windows/excluir.h"

EXCLUIR::EXCLUIR(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner)
    : QDialog(owner), m_data1(data1), m_services(services)
{
    setObjectName(QStringLiteral("EXCLUIR"));
}
