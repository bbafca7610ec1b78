#pragma once

#include "entry_windows/entry_boxes.h"
#include "ledger/record_source.h"
#include "ledger/services/services.h"

#include <QDialog>

#include <memory>

namespace Ui {
class NOVO;
}

// Creates one entry.
class NOVO : public QDialog {
    Q_OBJECT
public:
    NOVO(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner);
    ~NOVO() override;

private:
    void load();
    void store();

    std::unique_ptr<Ui::NOVO> ui;
    ledger::DataControl &m_data1;
    ledger::Services m_services;
    entry_windows::EntryBoxes m_boxes;
};
