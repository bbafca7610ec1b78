#pragma once

#include "ledger/record_source.h"
#include "ledger/services.h"

#include <QDialog>

class ALTERAR : public QDialog {
    Q_OBJECT
public:
    ALTERAR(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner);

private:
    ledger::DataControl &m_data1;
    ledger::Services m_services;
};
