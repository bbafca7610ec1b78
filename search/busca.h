#pragma once

#include "ledger/record_source.h"
#include "window_services/services.h"

#include <QDialog>

#include <memory>

namespace Ui {
class BuscaForm;
}

// "Localizador de Registros": narrows the main window's ledger to the
// entries whose chosen column equals the typed value.
class BUSCA : public QDialog {
    Q_OBJECT
public:
    BUSCA(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner);
    ~BUSCA() override;

private:
    void Command2_Click();
    ledger::Status showEveryEntry();
    void report(const QString &reason);

    std::unique_ptr<Ui::BuscaForm> ui;
    ledger::DataControl &m_data1;
    ledger::Services m_services;
};
