/*
 * Opens with today's date filled in, checks four boxes on Command1 and adds a row through
 * storeRow, with a payment date derived from the option buttons. The constructor ends with a
 * snapshot of boxes and situation, against which typed() tells whether the user changed anything.
 * restore() leaves that snapshot alone, so restored text that differs from it still counts as
 * typed.
 */
#include "entry_windows/novo.h"

#include "ui_novo.h"

using ledger::Buttons;
using ledger::Column;
using ledger::Icon;

NOVO::NOVO(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner)
    : QDialog(owner), ui(std::make_unique<Ui::NOVO>()), m_data1(data1), m_services(services)
{
    ui->setupUi(this);
    entry_windows::prepareWindow(this);

    m_boxes.bindNumbered(this, Column::DataLancamento);

    connect(ui->Command1, &QPushButton::clicked, this, &NOVO::store);
    connect(ui->Command2, &QPushButton::clicked, this, &QDialog::close);

    load();
    // Taken after load(), so that the prefilled date does not count as typed.
    m_opened = current();
}

NOVO::~NOVO() = default;

entry_windows::TypedText NOVO::current() const
{
    return {m_boxes.texts(), ui->Option1->isChecked() ? QStringLiteral("Pago") : QStringLiteral("A pagar")};
}

std::optional<entry_windows::TypedText> NOVO::typed() const
{
    const entry_windows::TypedText now = current();
    if (now == m_opened)
        return std::nullopt;
    return now;
}

void NOVO::restore(const entry_windows::TypedText &text)
{
    m_boxes.setTexts(text.boxes);
    // Any other situation, such as an empty one, leaves the option buttons as they are.
    if (text.situation == QLatin1String("Pago"))
        ui->Option1->setChecked(true);
    else if (text.situation == QLatin1String("A pagar"))
        ui->Option2->setChecked(true);
}

void NOVO::load()
{
    // Text7 is the box of DataLancamento, the seventh column after ID.
    ui->Text7->SetText(ledger::DateRule::ddmmyyyy(m_services.clock.today()));
}

void NOVO::store()
{
    // Option2 stores an empty payment date; otherwise it is the day of the click, even if the
    // window was opened the day before.
    const QString payment = ui->Option2->isChecked()
                                ? QStringLiteral("")
                                : m_services.dates.toText(m_services.clock.today());

    // One message per click, for the first box found missing.
    if (ui->Text1->text().isEmpty()) {
        m_services.messages.ask(this, QStringLiteral("Informe o número do documento."));
        return;
    }
    if (ui->Text3->text().isEmpty()) {
        m_services.messages.ask(this, QStringLiteral("Informe o valor."));
        return;
    }
    if (ui->Text6->text().isEmpty()) {
        m_services.messages.ask(this, QStringLiteral("Informe a descrição."));
        return;
    }
    if (ui->Text5->currentText() == QStringLiteral("Selecione ...")) {
        m_services.messages.ask(this, QStringLiteral("Selecione o tipo de documento"), Icon::Exclamation,
                                Buttons::Ok, QStringLiteral("Tipo do documento ?"));
        return;
    }

    ledger::Recordset &rs = m_data1.recordset();
    // DataPagamento has no box here, as binding stops at DataLancamento, so it is set separately
    // after the boxes. Both belong to one fill: a refusal of either drops the whole pending row.
    const ledger::Status status = entry_windows::storeRow(rs, &ledger::Recordset::AddNew, [&] {
        if (auto s = m_boxes.write(rs); !s)
            return s;
        return rs.Fields(ledger::columnName(Column::DataPagamento)).setValue(payment);
    });
    if (!status) {
        // The window stays open with everything typed.
        entry_windows::reportRefusal(m_services, this, status);
        return;
    }

    m_services.messages.ask(this, QStringLiteral("Lançamento incluído com sucesso !!"), Icon::Information,
                            Buttons::Ok, QStringLiteral("Sucesso !"));
    close();
}
