#pragma once

#include "ledger/record_source.h"
#include "ledger/services.h"

#include <QWidget>

namespace ledger {
class Store;
}

// The main window: the ledger grid and its commands.
class INDEX : public QWidget {
    Q_OBJECT
public:
    INDEX(ledger::Store &store, const ledger::Services &services, QWidget *parent = nullptr);
    ~INDEX() override;

    ledger::DataControl &data1() { return m_data1; }

private:
    ledger::Store &m_store;
    ledger::Services m_services;
    ledger::DataControl m_data1;
};
