#include "app/startup.h"

#include "app/session_end.h"
#include "ledger/access/conversion.h"
#include "ledger/file_checks.h"
#include "ledger/reasons.h"
#include "window_services/messages.h"
#include "window_services/password_window.h"
#include "ledger/pg/refusals.h"
#include "ledger/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QProgressDialog>
#include <QTimer>
#include <QTranslator>

namespace app {

using ledger::Answer;
using ledger::Buttons;
using ledger::Icon;

static bool refuse(ledger::MessageService &messages, const QString &text)
{
    messages.ask(nullptr, text, Icon::Critical, Buttons::Ok);
    return false;
}

static bool opened(ledger::Store &store, ledger::MessageService &messages);

static QString stageText(ledger::AccessImport::Stage stage)
{
    using Stage = ledger::AccessImport::Stage;
    switch (stage) {
    case Stage::Reading: break;
    case Stage::Writing: return QStringLiteral("Gravando o novo arquivo DADOS.mdb...");
    case Stage::Checking: return QStringLiteral("Conferindo o novo arquivo DADOS.mdb...");
    case Stage::Preparing: return QStringLiteral("Preparando o novo arquivo DADOS.mdb para filtros e buscas rápidos...");
    case Stage::Waiting:
        return QStringLiteral("Outra cópia do programa está convertendo o arquivo DADOS.mdb. Aguardando que ela "
                              "termine...");
    }
    return QStringLiteral("Lendo os lançamentos do arquivo antigo...");
}

// A DADOS.mdb written by the old program through the Jet engine: offered for
// conversion, once; the old file is kept beside the new one.
static bool convertOldLedger(ledger::Store &store, ledger::MessageService &messages, const QString &path)
{
    using ledger::AccessImport;
    const QString shown = ledger::file_checks::shown(path);
    const Answer a = messages.ask(
        nullptr,
        QStringLiteral("O arquivo DADOS.mdb está no formato antigo do Microsoft Access. Deseja convertê-lo agora "
                       "para o formato do Quitarel? O arquivo original será guardado como DADOS-access.mdb."),
        Icon::Question, Buttons::YesNo);
    if (a != Answer::Yes)
        return false;

    AccessImport::Result result;
    ledger::Status converted = ledger::Status::success();
    {
        QProgressDialog progress(stageText(AccessImport::Stage::Reading), QStringLiteral("Cancelar"), 0, 0);
        progress.setObjectName(QStringLiteral("conversionProgress"));
        progress.setWindowTitle(ledger::applicationTitle());
        progress.setWindowModality(Qt::ApplicationModal);
        progress.setAutoReset(false);
        progress.setAutoClose(false);
        progress.setMinimumDuration(500);
        AccessImport::Stage shownStage = AccessImport::Stage::Reading;
        converted = AccessImport::convert(path, result, [&](AccessImport::Stage stage, qint64 done, qint64 total) {
            if (stage != shownStage) {
                shownStage = stage;
                progress.setLabelText(stageText(stage));
            }
            // How long another copy takes is not known: a busy bar.
            progress.setMaximum(stage == AccessImport::Stage::Waiting ? 0 : int(qMax<qint64>(total, 1)));
            progress.setValue(int(qMin(done, total)));
            // setValue() leaves the events alone when the value has not
            // moved, as while a damaged file keeps the reading busy: the
            // dialog must still show up and hear Cancelar.
            QCoreApplication::processEvents();
            return !progress.wasCanceled() && !SessionEnd::ended();
        });
    }
    if (!converted) {
        if (result.cancelled) {
            messages.ask(nullptr,
                         QStringLiteral("A conversão foi cancelada. O arquivo DADOS.mdb não foi alterado e o "
                                        "programa será encerrado."),
                         Icon::Information, Buttons::Ok);
            return false;
        }
        return refuse(messages, QStringLiteral("Não foi possível converter o arquivo %1.\n\n%2\n\nO arquivo "
                                               "original não foi alterado.")
                                    .arg(shown, converted.reason()));
    }

    if (const auto s = store.open(path); !s)
        return refuse(messages, s.reason());
    if (result.convertedElsewhere) {
        messages.ask(nullptr,
                     QStringLiteral("Enquanto esta cópia do programa aguardava, o arquivo DADOS.mdb foi convertido por "
                                    "outra cópia e já está no formato do Quitarel. Ele será aberto agora."),
                     Icon::Information, Buttons::Ok);
        return opened(store, messages);
    }
    const QString backup = QFileInfo(result.backupPath).fileName();
    QString text = result.count == 1
        ? QStringLiteral("Conversão concluída: 1 lançamento foi trazido do arquivo antigo.")
        : QStringLiteral("Conversão concluída: %1 lançamentos foram trazidos do arquivo antigo.")
              .arg(ledger::countText(result.count));
    text += QStringLiteral(" O arquivo original foi guardado, sem alteração, como %1.").arg(backup);
    QStringList extra;
    for (const QString &name : result.extraColumns)
        extra.append(QLatin1Char('"') + name + QLatin1Char('"'));
    if (extra.size() == 1)
        text += QStringLiteral(" A coluna %1 do arquivo antigo não faz parte do Quitarel e não foi trazida; ela "
                               "continua em %2.")
                    .arg(extra.first(), backup);
    else if (!extra.isEmpty())
        text += QStringLiteral(" As colunas %1 do arquivo antigo não fazem parte do Quitarel e não foram trazidas; "
                               "elas continuam em %2.")
                    .arg(extra.join(QStringLiteral(", ")), backup);
    messages.ask(nullptr, text, Icon::Information, Buttons::Ok);
    return true;
}

StartupProgress::StartupProgress(ledger::Store &store) : m_store(store)
{
    store.setProgress([this](qint64 done, qint64 total) { report(done, total); });
}

StartupProgress::~StartupProgress() { m_store.setProgress({}); }

// What the store is doing, as the window says it.
static QString workText(ledger::Store::Work work)
{
    using Work = ledger::Store::Work;
    switch (work) {
    case Work::CopyAside:
        return QStringLiteral("Uma alteração no arquivo DADOS.mdb foi interrompida. Guardando uma cópia do arquivo "
                              "como está, antes de desfazê-la...");
    case Work::Check:
        return QStringLiteral("Conferindo o arquivo DADOS.mdb depois de desfazer uma alteração interrompida. Isso "
                              "pode levar alguns segundos...");
    case Work::Restore:
        return QStringLiteral("Devolvendo o arquivo DADOS.mdb como estava...");
    case Work::DayIndexes:
        break;
    }
    return QStringLiteral("Preparando o arquivo DADOS.mdb para filtros e buscas rápidos. Isso é feito uma única "
                          "vez e pode levar alguns segundos...");
}

void StartupProgress::report(qint64 done, qint64 total)
{
    if (!m_dialog && done >= total)
        return;   // the end of work already shown as ended
    const QString text = workText(m_store.work());
    if (m_dialog && m_dialog->labelText() != text)
        m_dialog->setLabelText(text);
    if (!m_dialog) {
        m_dialog = std::make_unique<QProgressDialog>(text, QString(), 0, 1000);
        m_dialog->setObjectName(QStringLiteral("indexProgress"));
        m_dialog->setWindowTitle(ledger::applicationTitle());
        // Nothing to cancel: the work is one transaction, and stopping it
        // would only mean doing it at the next start (a recovery too goes on
        // from where it was).
        m_dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        m_dialog->setCancelButton(nullptr);
        m_dialog->setWindowModality(Qt::ApplicationModal);
        m_dialog->setAutoReset(false);
        m_dialog->setAutoClose(false);
        m_dialog->setMinimumDuration(0);
        m_dialog->setValue(0);
        m_dialog->show();
        emit shown();
    }
    m_dialog->setValue(int(qMin<qint64>(1000, done * 1000 / qMax<qint64>(total, 1))));
    QCoreApplication::processEvents();
    // The session ended meanwhile: the day indexes stop here, and the store
    // rolls them back itself, so that the next start finds no change left
    // half-done. A recovery goes on to its end, which is then sound.
    if (SessionEnd::ended() && m_store.work() == ledger::Store::Work::DayIndexes)
        m_store.interrupt();
    if (done >= total)
        m_dialog.reset();
}

// Once open, what the store has to say of it (an interrupted change undone).
static bool opened(ledger::Store &store, ledger::MessageService &messages)
{
    if (!store.openNotice().isEmpty())
        messages.ask(nullptr, store.openNotice(), Icon::Information, Buttons::Ok);
    return true;
}

bool openLedger(ledger::Store &store, ledger::MessageService &messages, const QString &folder)
{
    // A large file opened for the first time shows its one-time work.
    const StartupProgress progress(store);
    // Relative stays relative: the names are the system's own bytes.
    const QString path = QDir(folder).filePath(ledger::Store::fileName());
    ledger::AccessImport::removeLeftovers(folder);
    // A ledger on a server whose password none of libpq's own places gives:
    // asked for once, kept in memory for the session.
    store.setPasswordHook([](const ledger::Refusal::Server &server) {
        return SENHA::ask(ledger::pg::targetOf(server), nullptr);
    });

    // What the file is, the open finds (once): a file to create, an old
    // Access file to convert, or the ledger.
    const ledger::Status s = store.open(path);
    if (s)
        return opened(store, messages);
    using Kind = ledger::Refusal::Kind;
    switch (s.refusal().kind) {
    case Kind::Missing: {
        const Answer a = messages.ask(
            nullptr,
            QStringLiteral("O arquivo DADOS.mdb não foi encontrado na pasta %1. Deseja criar um novo arquivo vazio?")
                .arg(ledger::file_checks::shown(folder)),
            Icon::Question, Buttons::YesNo);
        if (a != Answer::Yes)
            return false;
        if (const auto created = store.create(path); !created)
            return refuse(messages, created.reason());
        return true;
    }
    case Kind::OldAccess:
        return convertOldLedger(store, messages, path);
    case Kind::NewAccess: {
        // Refused as a file to convert, with what to do in Access.
        ledger::Refusal r = s.refusal();
        r.act = ledger::Refusal::Act::Convert;
        return refuse(messages, ledger::reasonText(r));
    }
    default:
        return refuse(messages, s.reason());
    }
}

void checkPagesWhenIdle(ledger::Store &store, QObject *context)
{
    // Past the start-up's first paint, so that it does not compete with it.
    constexpr int AfterStartMs = 300;
    QTimer::singleShot(AfterStartMs, context, [&store] { store.startPageCheck(); });
}

void installTranslations()
{
    auto *qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                 QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
}

} // namespace app
