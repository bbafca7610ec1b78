#include "entry_windows/alterar.h"

#include "ledger/services/masked_date_box.h"
#include "ui_alterar.h"

using ledger::Buttons;
using ledger::Column;
using ledger::Icon;

ALTERAR::ALTERAR(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner)
    : QDialog(owner), ui(std::make_unique<Ui::ALTERAR>()), m_data1(data1), m_services(services)
{
    ui->setupUi(this);
    entry_windows::prepareWindow(this);

    m_boxes.bindNumbered(this, Column::Descricao);

    connect(ui->Command1, &QPushButton::clicked, this, &ALTERAR::store);
    connect(ui->Command2, &QPushButton::clicked, this, &QDialog::close);

    m_loaded = m_boxes.load(m_data1);
    m_opened = m_boxes.texts();
    if (!m_loaded)
        entry_windows::reportRefusal(m_services, this, m_loaded);
    // The description comes first in this window's tab order.
    ui->Text6->setFocus();
}

ALTERAR::~ALTERAR() = default;

std::optional<entry_windows::TypedText> ALTERAR::typed() const
{
    const QHash<Column, QString> now = m_boxes.texts();
    if (now == m_opened)
        return std::nullopt;
    return entry_windows::TypedText{now, QString()};
}

void ALTERAR::restore(const entry_windows::TypedText &text)
{
    m_boxes.setTexts(text.boxes);
}

void ALTERAR::store()
{
    if (m_data1.currentRow() < 0) {
        m_services.messages.ask(this, QStringLiteral("Não há lançamento selecionado para alterar."),
                                Icon::Critical);
        return;
    }

    // Boxes left empty by a failed read must not be written over the entry.
    if (!m_loaded) {
        m_services.messages.ask(this,
                                QStringLiteral("Os dados do lançamento não puderam ser lidos quando esta janela "
                                               "abriu, e nada foi gravado. Feche a janela e abra-a novamente."),
                                Icon::Critical);
        return;
    }

    // A stored due date the mask could not show stays as it is unless the
    // user typed a new one, so it is not lost unseen.
    QList<Column> keep;
    if (m_boxes.hidesStoredValue(Column::DataVencimento)
        && ui->Text2->Text() == ledger::MaskedDateBox::blankMask())
        keep.append(Column::DataVencimento);

    ledger::Recordset &rs = m_data1.recordset();
    const ledger::Status status = entry_windows::storeRow(rs, &ledger::Recordset::Edit,
                                                          [&] { return m_boxes.write(rs, keep); });
    if (!status) {
        entry_windows::reportRefusal(m_services, this, status);
        return;
    }

    m_services.messages.ask(this, QStringLiteral("Lançamento alterado com sucesso !!"), Icon::Information,
                            Buttons::Ok, QStringLiteral("Sucesso !!"));
    close();
}
