/*
 * Fills numbered boxes from the data control's current entry and deletes that entry on Command1.
 * The boxes are for display only: the delete goes through the recordset and takes nothing from
 * them. Command2 closes without deleting.
 */
#include "entry_windows/excluir.h"

#include "ui_excluir.h"

using ledger::Buttons;
using ledger::Column;
using ledger::Icon;

EXCLUIR::EXCLUIR(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner)
    : QDialog(owner), ui(std::make_unique<Ui::EXCLUIR>()), m_data1(data1), m_services(services)
{
    ui->setupUi(this);
    entry_windows::prepareWindow(this);

    // Must follow setupUi, which creates the boxes found here by name: Text1 to Text8,
    // DataPagamento being the eighth column after ID.
    m_boxes.bindNumbered(this, Column::DataPagamento);

    connect(ui->Command1, &QPushButton::clicked, this, &EXCLUIR::remove);
    connect(ui->Command2, &QPushButton::clicked, this, &QDialog::close);

    // The entry can still be deleted: it is the row selected in the grid.
    if (const ledger::Status loaded = m_boxes.load(m_data1); !loaded)
        entry_windows::reportRefusal(m_services, this, loaded);
}

EXCLUIR::~EXCLUIR() = default;

void EXCLUIR::remove()
{
    // Checked at the click, because the window opens even when there is no current entry.
    if (m_data1.currentRow() < 0) {
        m_services.messages.ask(this, QStringLiteral("Não há lançamento selecionado para excluir."),
                                Icon::Critical);
        return;
    }
    if (const ledger::Status status = m_data1.recordset().Delete(); !status) {
        // The entry stays, and so does the window.
        entry_windows::reportRefusal(m_services, this, status);
        return;
    }

    m_services.messages.ask(this, QStringLiteral("O Registro foi excluido com sucesso !!"), Icon::Information,
                            Buttons::Ok, QStringLiteral("Sucesso !!"));
    close();
}
