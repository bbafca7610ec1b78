#pragma once

#include "ledger/entry.h"
#include "ledger/record_source.h"
#include "ledger/services/services.h"
#include "ledger/status.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class QComboBox;
class QDialog;
class QLineEdit;
class QWidget;

namespace ledger {
class MaskedDateBox;
}

namespace entry_windows {

// What the entry windows share as windows: a tool border with only a close
// box and no taskbar button, the client size fixed at the form's size,
// centred on the screen, Enter and Esc starting nothing, labels sized to
// their text, the document type box keeping typed text exactly as typed.
void prepareWindow(QDialog *window);

// What the user typed or chose in an entry window, for when the session ends
// with it open: its boxes by column, and in NOVO the situation.
struct TypedText {
    QHash<ledger::Column, QString> boxes;
    QString situation;   // "Pago" or "A pagar"; NOVO only
    bool operator==(const TypedText &) const = default;
};

// Which box of a window holds which column of the entry, in the order the
// window reads and writes them.
class EntryBoxes {
public:
    // A plain text box or a masked date box.
    void bind(ledger::Column column, QLineEdit *box);
    void bind(ledger::Column column, QComboBox *box);
    // The entry windows name their boxes after the columns: Text1 holds
    // the first column after ID, Text2 the next, and so on up to `last`.
    void bindNumbered(QWidget *window, ledger::Column last);

    // Copies the current entry into the boxes one column at a time. Each copy
    // stands alone: no current entry, no value, or a due date that the mask
    // does not take leaves that box as designed, and the next copy runs.
    // Gives the first refusal of the file itself (say, held busy by another
    // copy), so that the window can say the boxes do not show the entry.
    ledger::Status load(ledger::DataControl &data);

    // The box's text as it would be written: a masked date box's whole Text.
    QString text(ledger::Column column) const;
    // Every box's text, by column.
    QHash<ledger::Column, QString> texts() const;
    // Puts kept texts back; a date box takes only a text that fits its mask.
    void setTexts(const QHash<ledger::Column, QString> &texts);

    // Whether load() had a stored value that the box could not show (a date
    // the mask refuses), so the box hides what the entry holds.
    bool hidesStoredValue(ledger::Column column) const;

    // Sets each bound column of the pending row to its box's text, in order,
    // leaving out the columns in `keep`; stops at the first refusal.
    ledger::Status write(ledger::Recordset &recordset, const QList<ledger::Column> &keep = {}) const;

private:
    struct Box {
        ledger::Column column;
        QLineEdit *line = nullptr;
        ledger::MaskedDateBox *date = nullptr;
        QComboBox *combo = nullptr;
        bool hidden = false;
    };
    const Box *find(ledger::Column column) const;

    QList<Box> m_boxes;
};

// Opens a pending row with `open` (AddNew or Edit), fills it and stores it.
// A refusal at any step drops the pending row, so nothing stays
// half-written, and is returned.
ledger::Status storeRow(ledger::Recordset &recordset, ledger::Status (ledger::Recordset::*open)(),
                        const std::function<ledger::Status()> &fill);

// Says why the store refused.
void reportRefusal(const ledger::Services &services, QWidget *parent, const ledger::Status &refusal);

} // namespace entry_windows
