#pragma once

#include "entry_windows/entry_boxes.h"
#include "ledger/record_source.h"
#include "ledger/services/services.h"

#include <QDialog>

#include <memory>
#include <optional>

namespace Ui {
class NOVO;
}

// Creates one entry.
class NOVO : public QDialog {
    Q_OBJECT
public:
    NOVO(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner);
    ~NOVO() override;

    // What was typed or chosen since the window opened; nothing when it is
    // as it opened.
    std::optional<entry_windows::TypedText> typed() const;
    // Text kept from an earlier session, back in the boxes.
    void restore(const entry_windows::TypedText &text);

private:
    void load();
    void store();
    entry_windows::TypedText current() const;

    std::unique_ptr<Ui::NOVO> ui;
    ledger::DataControl &m_data1;
    ledger::Services m_services;
    entry_windows::EntryBoxes m_boxes;
    entry_windows::TypedText m_opened;
};
