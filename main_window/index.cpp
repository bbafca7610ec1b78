#include "main_window/index.h"

#include "entry_windows/alterar.h"
#include "entry_windows/excluir.h"
#include "entry_windows/novo.h"
#include "ledger/entry.h"
#include "ledger/file_checks.h"
#include "ledger/store.h"
#include "window_services/window_look.h"
#include "main_window/grid_delegate.h"
#include "main_window/ledger_model.h"
#include "window_services/program_icon.h"
#include "main_window/recovery.h"
#include "main_window/status_filters.h"
#include "search/busca.h"
#include "ui_index.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using ledger::Answer;
using ledger::Buttons;
using ledger::Column;
using ledger::Icon;
using ledger::Status;

namespace {

// Forms are laid out in twips; 15 of them make a pixel at 96 DPI.
constexpr int twips(int t) { return t / 15; }

} // namespace

INDEX::INDEX(ledger::Store &store, const ledger::Services &services, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::INDEX>()), m_store(store), m_services(services),
      m_data1(store, services.dates)
{
    initProgramResources();
    ui->setupUi(this);
    ledger::dressWindow(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setFixedSize(size());
    setWindowIcon(programIcon());
    ui->Combo1->setEditText(status_filters::designText());
    ledger::prepareForm(this);

    // An opaque label keeps the system's label face, not the window's peach.
    QPalette face = ui->Label3->palette();
    face.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    ui->Label3->setPalette(face);
    // Both labels are sized to their text, from where the form puts them.
    ui->Label3->adjustSize();
    ui->Label1->adjustSize();

    // What is typed stays as typed and runs nothing: neither Return nor
    // leaving the box picks the item the text matches.
    disconnect(ui->Combo1->lineEdit(), &QLineEdit::returnPressed, ui->Combo1, nullptr);
    disconnect(ui->Combo1->lineEdit(), &QLineEdit::editingFinished, ui->Combo1, nullptr);
    // The list is cyan too, whether the style draws it as a list or a menu.
    QPalette list = ui->Combo1->palette();
    list.setColor(QPalette::Window, list.color(QPalette::Base));
    ui->Combo1->view()->setPalette(list);
    m_filterShown = {-1, status_filters::designText()};
    // Typing changes the text, not the item the list stands on.
    connect(ui->Combo1->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString &text) { m_filterShown.second = text; });

    setUpGrid();

    connect(ui->Command1, &QPushButton::clicked, this, &INDEX::Command1_Click);
    connect(ui->Command2, &QPushButton::clicked, this, &INDEX::Command2_Click);
    connect(ui->Command3, &QPushButton::clicked, this, &INDEX::Command3_Click);
    connect(ui->Command4, &QPushButton::clicked, this, &INDEX::Command4_Click);
    connect(ui->Command5, &QPushButton::clicked, this, &INDEX::Command5_Click);
    connect(ui->Command6, &QPushButton::clicked, this, &INDEX::Command6_Click);
    connect(ui->Combo1, &QComboBox::activated, this, &INDEX::Combo1_Click);

    // While the store waits on a busy file the program shows it waits.
    m_store.setWaitHook([this] { showWait(); });

    if (const Status s = m_data1.Refresh(); !s)
        report(s);
    followCurrentRow();

    ui->DBGrid1->setFocus();
}

INDEX::~INDEX()
{
    m_store.setWaitHook({});
    endWait();
    ui->DBGrid1->setModel(nullptr);
}

void INDEX::setUpGrid()
{
    QTableView *grid = ui->DBGrid1;
    m_model = std::make_unique<LedgerModel>(m_data1);
    m_delegate = new GridDelegate(grid);
    grid->setItemDelegate(m_delegate);
    grid->installEventFilter(new ReadAllBeforeEnd(*m_model, grid));
    grid->installEventFilter(this);
    grid->setModel(m_model.get());

    QHeaderView *headings = grid->horizontalHeader();
    QFont headingFont = grid->font();
    headingFont.setBold(true);
    headings->setFont(headingFont);
    headings->setSectionResizeMode(QHeaderView::Interactive);
    headings->setStretchLastSection(false);
    headings->setMinimumSectionSize(6);
    headings->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    headings->setSectionsMovable(false);
    for (const auto &column : ledger::columns())
        grid->setColumnWidth(ledger::index(column.column), twips(column.gridWidthTwips));

    // The record selectors: a narrow column of marks, rows the user may
    // make taller or shorter.
    QHeaderView *selectors = grid->verticalHeader();
    selectors->setSectionResizeMode(QHeaderView::Interactive);
    selectors->setDefaultSectionSize(grid->fontMetrics().height() + 4);
    selectors->setMinimumSectionSize(6);
    selectors->setFixedWidth(18);
    selectors->setDefaultAlignment(Qt::AlignCenter);
    // A click on a record selector makes its row current.
    connect(selectors, &QHeaderView::sectionPressed, grid, [this, grid](int row) {
        grid->setCurrentIndex(m_model->index(row, std::max(grid->currentIndex().column(), 0)));
    });

    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &INDEX::gridRowChanged);
    // The marks change as a row is stored or undone: what this session kept
    // of it is no longer needed then.
    connect(m_model.get(), &QAbstractItemModel::headerDataChanged, this, [this] {
        if (!m_model->hasPendingEdits())
            forgetKept(recovery::Place::Grid);
    });
    connect(m_model.get(), &LedgerModel::idEditRefused, this, [this](bool othersKept) {
        QString text = QStringLiteral("O ID é numerado automaticamente pelo arquivo e não pode ser alterado.");
        if (othersKept)
            text += QStringLiteral(" As demais alterações da linha foram mantidas.");
        tellAboutGrid(text);
    });

    using DC = ledger::DataControl;
    connect(&m_data1, &DC::currentRowChanged, this, [this] {
        if (!m_following)
            followCurrentRow();
    });
    connect(&m_data1, &DC::reset, this, &INDEX::followCurrentRow);
    // The grid's row was a place not read yet, so Data1 had no current
    // entry: it has one once the place is read.
    connect(&m_data1, &DC::rowsRead, this, [this](int first, int count) {
        const int row = ui->DBGrid1->currentIndex().row();
        if (row >= first && row < first + count && m_data1.currentRow() != row && !m_following) {
            m_following = true;
            m_data1.setCurrentRow(row);
            m_following = false;
            showBaixar();
        }
    });
    connect(&m_data1, &DC::rowChanged, this, &INDEX::showBaixar);
    connect(&m_data1, &DC::appended, this, &INDEX::showBaixar);
}

bool INDEX::storePendingRow(Then then)
{
    m_delegate->commitOpenEditor();
    tellGridMessages();
    if (!m_model->hasPendingEdits())
        return true;
    QTableView *grid = ui->DBGrid1;
    // Persistent: rows read on the way to the end go in before a new one.
    const QPersistentModelIndex here = grid->currentIndex();
    const bool onNewRow = here.isValid() && m_model->isNewRow(here.row()) && m_model->pendingRow() == here.row();
    const Status s = m_model->commitPending();
    if (!s) {
        backToPendingRow();
        report(rowRefusal(s, then), QStringLiteral("Erro ao gravar"));
        return false;
    }
    // A new entry just stored stays the current one, in the grid and Data1.
    if (onNewRow)
        grid->setCurrentIndex(m_model->index(here.row(), here.column()));
    gridRowChanged();
    return true;
}

QString INDEX::rowRefusal(const Status &status, Then then) const
{
    QString text = status.reason()
                   + QStringLiteral("\n\nA linha continua em edição: tente de novo, ou pressione Esc para desfazer "
                                    "as alterações.");
    switch (then) {
    case Then::Stay:
        break;
    case Then::CommandNotRun:
        text += QStringLiteral(" O comando não foi executado, porque a linha precisa ser gravada antes.");
        break;
    case Then::NotClosed:
        text += QStringLiteral(" O programa continua aberto para que nada se perca.");
        break;
    }
    return text;
}

// A refused row is where the user goes on: the grid shows it current.
void INDEX::backToPendingRow()
{
    if (!m_model->hasPendingEdits())
        return;
    QTableView *grid = ui->DBGrid1;
    const int row = m_model->pendingRow();
    if (grid->currentIndex().row() != row)
        grid->setCurrentIndex(m_model->index(row, std::max(grid->currentIndex().column(), 0)));
    grid->scrollTo(grid->currentIndex());
}

void INDEX::tellAboutGrid(const QString &text, const QString &title)
{
    m_gridMessages.append({text, title});
    QMetaObject::invokeMethod(this, &INDEX::tellGridMessages, Qt::QueuedConnection);
}

void INDEX::tellGridMessages()
{
    // Never over another window: told when it has closed, before the next
    // command.
    if (QApplication::activeModalWidget())
        return;
    endWait();
    while (!m_gridMessages.isEmpty()) {
        const auto [text, title] = m_gridMessages.takeFirst();
        m_services.messages.ask(this, text, Icon::Critical, Buttons::Ok, title);
    }
}

void INDEX::showWait()
{
    if (m_waitShown)
        return;
    m_waitShown = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Back as soon as the program takes input again.
    QTimer::singleShot(0, this, &INDEX::endWait);
}

void INDEX::endWait()
{
    if (!m_waitShown)
        return;
    m_waitShown = false;
    QApplication::restoreOverrideCursor();
}

// The grid's current row moved (by the user, or after a row was stored).
void INDEX::gridRowChanged()
{
    const int row = ui->DBGrid1->currentIndex().row();
    if (!m_following && m_model->hasPendingEdits() && m_model->pendingRow() != row) {
        const Status s = m_model->commitPending();
        if (!s) {
            // Back to the row once the move is over, not in the middle of it.
            const QString text = rowRefusal(s, Then::Stay);
            QMetaObject::invokeMethod(this, [this, text] {
                backToPendingRow();
                tellAboutGrid(text, QStringLiteral("Erro ao gravar"));
                tellGridMessages();
            }, Qt::QueuedConnection);
        }
    }
    const int current = ui->DBGrid1->currentIndex().row();
    if (!m_following) {
        m_following = true;
        m_data1.setCurrentRow(current >= 0 && !m_model->isNewRow(current) ? current : -1);
        m_following = false;
    }
    m_model->setSelectorRow(current);
    showBaixar();
}

// Data1's current row moved: the grid follows it.
void INDEX::followCurrentRow()
{
    QTableView *grid = ui->DBGrid1;
    const int row = m_data1.currentRow();
    const int target = row >= 0 ? row : m_model->newRow();
    // In an empty ledger the first column the user can type into, ID being
    // numbered by the file.
    const int column = grid->currentIndex().isValid() ? grid->currentIndex().column()
                       : row < 0                      ? ledger::index(Column::NroDocumento)
                                                      : 0;
    m_following = true;
    if (grid->currentIndex().row() != target || !grid->currentIndex().isValid())
        grid->selectionModel()->setCurrentIndex(m_model->index(target, column),
                                                QItemSelectionModel::ClearAndSelect);
    m_following = false;
    m_model->setSelectorRow(grid->currentIndex().row());
    showBaixar();
}

void INDEX::showBaixar()
{
    const int row = m_data1.currentRow();
    ui->baixar->setText(row >= 0 ? m_data1.value(row, Column::DataPagamento).toString() : QString());
}

void INDEX::report(const Status &status, const QString &title) { report(status.reason(), title); }

void INDEX::report(const QString &text, const QString &title)
{
    endWait();
    m_services.messages.ask(this, text, Icon::Critical, Buttons::Ok, title);
}

template <class W> void INDEX::openWindow()
{
    if (!storePendingRow())
        return;
    ledger::openModal<W>(this, m_data1, m_services);
    windowClosed();
}

void INDEX::windowClosed()
{
    // What it held is stored or given up by now.
    forgetKept(recovery::Place::NewEntry);
    forgetKept(recovery::Place::EditEntry);
    tellGridMessages();
}

void INDEX::Command1_Click()
{
    openWindow<NOVO>();
}

void INDEX::Command2_Click()
{
    openWindow<ALTERAR>();
}

void INDEX::Command3_Click()
{
    openWindow<EXCLUIR>();
}

void INDEX::Command5_Click()
{
    openWindow<BUSCA>();
}

void INDEX::Combo1_Click()
{
    if (!storePendingRow()) {
        // The filter did not run: the box shows again what it showed.
        ui->Combo1->setCurrentIndex(m_filterShown.first);
        ui->Combo1->setEditText(m_filterShown.second);
        return;
    }
    m_filterShown = {ui->Combo1->currentIndex(), ui->Combo1->currentText()};
    const auto statement = status_filters::statementFor(ui->Combo1->currentText(), m_services.clock.today(),
                                                        m_services.dates);
    if (!statement)
        return;
    m_data1.setRecordSource(*statement);
    if (const Status s = m_data1.Refresh(); !s)
        report(s);
}

void INDEX::Command6_Click()
{
    if (!storePendingRow())
        return;
    m_data1.setRecordSource(status_filters::removeFilterStatement());
    if (const Status s = m_data1.Refresh(); !s)
        report(s);
}

void INDEX::Command4_Click()
{
    if (!storePendingRow())
        return;
    const QString title = QStringLiteral("Erro ao tentar dar baixa");
    auto alreadyPaid = [&](const QString &on) {
        m_services.messages.ask(this,
                                QStringLiteral("Esse lançamento já foi dado baixa em: ") + on
                                    + QStringLiteral(" !!"),
                                Icon::Critical, Buttons::Ok, title);
    };
    const int row = m_data1.currentRow();
    if (row < 0) {
        m_services.messages.ask(this, QStringLiteral("Não há lançamento selecionado para dar baixa."),
                                Icon::Critical, Buttons::Ok, title);
        return;
    }
    // Another copy may have settled or deleted it since the row became
    // current: baixar shows the stored date as it is now.
    if (const Status s = m_data1.reread(row); !s) {
        report(s, title);
        return;
    }
    if (!ui->baixar->text().isEmpty()) {
        alreadyPaid(ui->baixar->text());
        return;
    }
    if (m_services.messages.ask(this, QStringLiteral("Tem certeza que deseja dar baixa nesse lançamento ?"),
                                Icon::Question, Buttons::YesNo, QStringLiteral("Confirmação"))
        != Answer::Yes)
        return;

    QString paidOn;
    if (const Status s = m_data1.settleCurrent(m_services.clock.today(), paidOn); !s) {
        if (!paidOn.isEmpty())
            alreadyPaid(paidOn);   // by another copy while the question was up
        else
            report(s, title);
        return;
    }
    m_services.messages.ask(this, QStringLiteral("Seu lançamento foi dado baixa com sucesso !!"),
                            Icon::Information, Buttons::Ok, QStringLiteral("Sucesso !"));
}

void INDEX::closeEvent(QCloseEvent *event)
{
    tellGridMessages();
    if (m_services.messages.ask(this, QStringLiteral("Tem certeza que deseja finalizar o sistema ??"),
                                Icon::Question, Buttons::YesNo, QStringLiteral("Confirmação ?"))
            != Answer::Yes
        || !storePendingRow(Then::NotClosed)) {
        event->ignore();
        return;
    }
    event->accept();
    // Once the window is closed: a quit while it is open is the session
    // manager's.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

bool INDEX::eventFilter(QObject *watched, QEvent *event)
{
    // Esc with no cell editor open undoes the whole pending row.
    if (watched == ui->DBGrid1 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !m_delegate->isEditing()
            && m_model->hasPendingEdits()) {
            m_model->dropPending();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// What is typed and not stored, as it would be kept: the pending grid row,
// and the text of an open entry window.
QList<recovery::Row> INDEX::typedNow() const
{
    QList<recovery::Row> typed;
    if (m_model->hasPendingEdits()) {
        recovery::Row kept;
        const int row = m_model->pendingRow();
        kept.id = m_model->isNewRow(row) ? 0 : m_data1.idAt(row);
        for (auto it = m_model->pendingEdits().begin(); it != m_model->pendingEdits().end(); ++it)
            kept.values.insert(it.key(), it.value().toString());
        typed.append(kept);
    }
    const auto window = [&typed](recovery::Place place, qint64 id, const std::optional<entry_windows::TypedText> &text) {
        if (text)
            typed.append({place, id, text->boxes, text->situation});
    };
    if (const NOVO *novo = findChild<NOVO *>())
        window(recovery::Place::NewEntry, 0, novo->typed());
    if (const ALTERAR *alterar = findChild<ALTERAR *>()) {
        const int row = m_data1.currentRow();
        window(recovery::Place::EditEntry, row >= 0 ? m_data1.idAt(row) : 0, alterar->typed());
    }
    return typed;
}

// Each is kept beside the ledger in place of what this session kept of it
// before, and what it kept of something no longer typed goes; gives what
// could not be kept. A copy kept earlier stays when the new one cannot be
// written: older text is better than none.
QList<INDEX::Lost> INDEX::keep(const QList<recovery::Row> &typed)
{
    QList<Lost> lost;
    QHash<recovery::Place, QString> now;
    for (const recovery::Row &row : typed) {
        const recovery::Saved saved = recovery::save(m_store.path(), row);
        if (saved.ok()) {
            now.insert(row.place, saved.path);
            continue;
        }
        lost.append({row, saved.failure});
        if (m_kept.contains(row.place))
            now.insert(row.place, m_kept.value(row.place));
    }
    for (auto it = m_kept.cbegin(); it != m_kept.cend(); ++it)
        if (now.value(it.key()) != it.value())
            QFile::remove(it.value());
    m_kept = now;
    return lost;
}

// What this session kept of a row or a window goes once it is stored or
// undone, so that it is not offered again; never after the session's end.
void INDEX::forgetKept(recovery::Place place)
{
    if (m_sessionEnded)
        return;
    const QString path = m_kept.take(place);
    if (!path.isEmpty())
        QFile::remove(path);
}

QString INDEX::lostWhat(const Lost &lost) const
{
    switch (lost.row.place) {
    case recovery::Place::Grid: return QStringLiteral("a linha digitada na grade");
    case recovery::Place::NewEntry: return QStringLiteral("o texto digitado na janela Novo Lançamento");
    case recovery::Place::EditEntry: return QStringLiteral("a alteração digitada na janela Alteração de Registro");
    }
    return {};
}

QString INDEX::lostSentence(const Lost &lost) const
{
    return QStringLiteral("Não foi possível guardar %1 em %2: %3.")
        .arg(lostWhat(lost), ledger::file_checks::shown(recovery::pathFor(m_store.path())), lost.reason);
}

int INDEX::endSession()
{
    m_delegate->commitOpenEditor();
    m_gridMessages.clear();
    // No one is there to answer: a row the file takes is stored, and nothing
    // is asked. The rest is kept beside the ledger for the next start.
    if (m_model->hasPendingEdits())
        (void)m_model->commitPending();
    m_sessionEnded = true;
    const QList<Lost> lost = keep(typedNow());
    // The last trace of it, where the session's messages go.
    for (const Lost &l : lost)
        std::fputs(QStringLiteral("Quitarel: a sessão terminou. %1 O que foi digitado era:\n%2\n")
                       .arg(lostSentence(l), recovery::describe(l.row, true).join(u'\n'))
                       .toLocal8Bit()
                       .constData(),
                   stderr);
    return lost.isEmpty() ? EXIT_SUCCESS : EXIT_FAILURE;
}

void INDEX::commitData(QSessionManager &manager)
{
    // The session may end next: everything typed is kept, and nothing is
    // stored behind the user's back. What cannot be kept is said, when the
    // manager lets the program ask, and the user may stay.
    m_delegate->commitOpenEditor();
    const QList<Lost> lost = keep(typedNow());
    if (lost.isEmpty() || !manager.allowsErrorInteraction())
        return;
    QStringList told;
    for (const Lost &l : lost)
        told.append(lostSentence(l) + QStringLiteral("\n\n") + recovery::describe(l.row).join(u'\n'));
    const bool end = m_services.messages.ask(
                         this,
                         QStringLiteral("A sessão está terminando, mas o que foi digitado não pôde ser guardado e se "
                                        "perde se o programa for encerrado agora.\n\n%1\n\nDeseja encerrar mesmo "
                                        "assim? Não: o encerramento da sessão é cancelado, e o programa continua "
                                        "aberto.")
                             .arg(told.join(QStringLiteral("\n\n"))),
                         Icon::Question, Buttons::YesNo, QStringLiteral("Encerramento da sessão"))
                     == Answer::Yes;
    manager.release();
    if (!end)
        manager.cancel();
}

int INDEX::rowOf(qint64 id) const
{
    for (int r = 0, rows = m_data1.rowCount(); r < rows; ++r)
        if (m_data1.idAt(r) == id)
            return r;
    return -1;
}

void INDEX::tellEntryGone(qint64 id, const QString &then)
{
    m_services.messages.ask(this,
                            QStringLiteral("O lançamento de ID %1 não existe mais no arquivo (ou não está entre os "
                                           "mostrados); %2")
                                .arg(id)
                                .arg(then),
                            Icon::Exclamation, Buttons::Ok);
}

void INDEX::offerRecovery()
{
    recovery::Found found = recovery::find(m_store.path());
    if (!found.strays.isEmpty())
        m_services.messages.ask(this,
                                QStringLiteral("Na pasta %1 há, com o nome de uma linha guardada pelo programa, o que "
                                               "não é uma linha guardada:\n\n%2\n\nO programa não usou nem alterou "
                                               "nada disso. Apague ou renomeie o que estiver aí para que este aviso "
                                               "não apareça mais.")
                                    .arg(ledger::file_checks::shown(QFileInfo(m_store.path()).path()),
                                         found.strays.join(u'\n')),
                                Icon::Exclamation, Buttons::Ok, QStringLiteral("Linha não gravada"));
    bool rowBack = false;
    for (const auto &kept : found.rows) {
        // Unanswered: left for the next start.
        if (m_sessionEnded)
            return;
        if (kept->row().place != recovery::Place::Grid)
            offerWindow(*kept);
        // One row in edition at a time; another waits for the next start.
        else if (!rowBack)
            rowBack = offerRow(*kept);
    }
}

bool INDEX::offerRow(recovery::Kept &kept)
{
    const recovery::Row &row = kept.row();
    const QString what = row.id > 0 ? QStringLiteral("a alteração do lançamento de ID %1").arg(row.id)
                                    : QStringLiteral("um lançamento novo");
    const bool back = m_services.messages.ask(this,
                                              QStringLiteral("Quando a sessão terminou da última vez, uma linha "
                                                             "digitada na grade (%1) não pôde ser gravada no "
                                                             "arquivo:\n\n%2\n\nDeseja colocá-la de volta na grade, "
                                                             "em edição, para gravá-la? Não: a linha é descartada.")
                                                  .arg(what, recovery::describe(row).join(u'\n')),
                                              Icon::Question, Buttons::YesNo, QStringLiteral("Linha não gravada"))
                      == Answer::Yes;
    if (m_sessionEnded)
        return false;
    if (back) {
        int target = row.id > 0 ? rowOf(row.id) : -1;
        if (row.id > 0 && target < 0) {
            tellEntryGone(row.id, QStringLiteral("a linha volta como um lançamento novo."));
            if (m_sessionEnded)
                return false;
        }
        if (target < 0)
            target = m_model->newRow();
        QTableView *grid = ui->DBGrid1;
        grid->setCurrentIndex(m_model->index(target, ledger::index(Column::NroDocumento)));
        for (auto it = row.values.begin(); it != row.values.end(); ++it)
            m_model->setData(m_model->index(target, ledger::index(it.key())), *it);
        grid->scrollTo(grid->currentIndex());
    }
    // In the grid now, or declined: offered once.
    kept.discard();
    return back;
}

void INDEX::offerWindow(recovery::Kept &kept)
{
    const recovery::Row &row = kept.row();
    const QString text = row.place == recovery::Place::NewEntry
        ? QStringLiteral("Quando a sessão terminou da última vez, a janela Novo Lançamento estava aberta com um "
                         "texto digitado que não foi gravado:\n\n%1\n\nDeseja abrir a janela de novo com esse texto, "
                         "para gravá-lo? Não: o texto é descartado.")
              .arg(recovery::describe(row).join(u'\n'))
        : QStringLiteral("Quando a sessão terminou da última vez, a janela Alteração de Registro estava aberta com "
                         "uma alteração do lançamento de ID %1 que não foi gravada:\n\n%2\n\nDeseja abrir a janela "
                         "de novo com essa alteração, para gravá-la? Não: a alteração é descartada.")
              .arg(row.id)
              .arg(recovery::describe(row).join(u'\n'));
    const bool back = m_services.messages.ask(this, text, Icon::Question, Buttons::YesNo,
                                              QStringLiteral("Texto não gravado"))
                      == Answer::Yes;
    if (m_sessionEnded)
        return;
    int target = -1;
    if (back && row.place == recovery::Place::EditEntry) {
        target = rowOf(row.id);
        if (target < 0) {
            tellEntryGone(row.id, QStringLiteral("o texto volta na janela Novo Lançamento."));
            if (m_sessionEnded)
                return;
        }
    }
    // In the window now, or declined: offered once.
    kept.discard();
    if (!back)
        return;
    if (target >= 0) {
        ui->DBGrid1->setCurrentIndex(m_model->index(target, std::max(ui->DBGrid1->currentIndex().column(), 0)));
        reopenWindow<ALTERAR>(row);
    } else {
        reopenWindow<NOVO>(row);
    }
}

template <class W> void INDEX::reopenWindow(const recovery::Row &kept)
{
    {
        W window(m_data1, m_services, this);
        window.restore({kept.values, kept.situation});
        window.exec();
    }
    windowClosed();
}
