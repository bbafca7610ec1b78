/*
 * A delete window working on the caller's data control, on whichever row is current at the click.
 */
#pragma once

#include "entry_windows/entry_boxes.h"
#include "ledger/record_source.h"
#include "window_services/services.h"

#include <QDialog>

#include <memory>

namespace Ui {
class EXCLUIR;
}

// Shows the current entry and deletes it.
class EXCLUIR : public QDialog {
    Q_OBJECT
public:
    EXCLUIR(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner);
    ~EXCLUIR() override;

private:
    void remove();

    std::unique_ptr<Ui::EXCLUIR> ui;
    // Held by reference, so the data control must outlive the window.
    ledger::DataControl &m_data1;
    ledger::Services m_services;
    entry_windows::EntryBoxes m_boxes;
};
