#pragma once

#include "entry_windows/entry_boxes.h"
#include "ledger/record_source.h"
#include "ledger/services/services.h"

#include <QDialog>

#include <memory>
#include <optional>

namespace Ui {
class ALTERAR;
}

// Changes the current entry.
class ALTERAR : public QDialog {
    Q_OBJECT
public:
    ALTERAR(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner);
    ~ALTERAR() override;

    // What was typed since the window opened; nothing when the boxes still
    // show the entry as it was read.
    std::optional<entry_windows::TypedText> typed() const;
    // Text kept from an earlier session, back in the boxes.
    void restore(const entry_windows::TypedText &text);

private:
    void store();

    std::unique_ptr<Ui::ALTERAR> ui;
    ledger::DataControl &m_data1;
    ledger::Services m_services;
    entry_windows::EntryBoxes m_boxes;
    QHash<ledger::Column, QString> m_opened;
    // Why the entry could not be read when the window opened, if it could not.
    ledger::Status m_loaded = ledger::Status::success();
};
