#include "search/busca.h"

#include "window_services/window_look.h"
#include "window_services/program_icon.h"
#include "ledger/store.h"
#include "search/criteria.h"
#include "ui_busca.h"

#include <limits>

using ledger::Buttons;
using ledger::Icon;

static const QString everyEntry = QStringLiteral("SELECT * FROM a_pagar");

BUSCA::BUSCA(ledger::DataControl &data1, const ledger::Services &services, QWidget *owner)
    : QDialog(owner), ui(std::make_unique<Ui::BuscaForm>()), m_data1(data1), m_services(services)
{
    setObjectName(QStringLiteral("BUSCA"));
    ui->setupUi(this);
    // The value sought may be as long as any stored text.
    ui->BUSCA->setMaxLength(std::numeric_limits<int>::max());

    // Fixed single border: title, system menu and close box only. A plain
    // window, not a dialog: taskbars leave out dialogs kept over their owner,
    // and exec() keeps it modal all the same.
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                   | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(size());

    setWindowIcon(programIcon());

    ledger::prepareForm(this);
    ledger::dressWindow(this);

    connect(ui->Command1, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->Command2, &QPushButton::clicked, this, &BUSCA::Command2_Click);

    ui->Combo1->setFocus();
}

BUSCA::~BUSCA() = default;

void BUSCA::Command2_Click()
{
    const search::Criterion *criterion = search::criterionFor(ui->Combo1->currentText());
    if (!criterion)
        return;

    const QString typed = ui->BUSCA->text();
    QVariant value;
    if (ledger::isDateColumn(criterion->column)) {
        const std::optional<QDate> day = m_services.dates.read(typed);
        if (!day) {
            m_services.messages.ask(this, QStringLiteral("Informe uma data válida no formato dd/mm/aaaa."),
                                    Icon::Exclamation, Buttons::Ok, QStringLiteral("Data inválida"));
            return;
        }
        value = *day;
    } else {
        value = typed;
    }

    const QString before = m_data1.recordSource();
    const QVariantList beforeParams = m_data1.parameters();
    const int waitsRunOut = m_data1.store().waitsRunOut();
    m_data1.setRecordSource(search::statementFor(criterion->column), {value});
    if (const ledger::Status refused = m_data1.Refresh(); !refused) {
        if (m_data1.store().waitsRunOut() != waitsRunOut) {
            // The file stayed busy for the whole wait: reading every entry
            // now would keep the user waiting as long again. The grid keeps
            // its rows, and Data1 the statement they came from.
            m_data1.setRecordSource(before, beforeParams);
            report(refused.reason());
            return;
        }
        const ledger::Status back = showEveryEntry();
        report(refused.reason());
        if (!back && !back.sameAs(refused))
            report(back.reason());
        return;
    }

    if (!m_data1.recordset().Eof()) {
        accept();
        return;
    }

    if (const ledger::Status back = showEveryEntry(); !back)
        report(back.reason());
    m_services.messages.ask(this, QStringLiteral("Nenhum registro foi encontrado"), Icon::Critical, Buttons::Ok,
                            QStringLiteral("Registro não encontrado"));
    ui->BUSCA->clear();
}

ledger::Status BUSCA::showEveryEntry()
{
    m_data1.setRecordSource(everyEntry);
    return m_data1.Refresh();
}

void BUSCA::report(const QString &reason)
{
    m_services.messages.ask(this, reason, Icon::Critical, Buttons::Ok);
}
