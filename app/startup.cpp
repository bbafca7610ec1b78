#include "app/startup.h"

#include "ledger/messages.h"
#include "ledger/store.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace app {

using ledger::Answer;
using ledger::Buttons;
using ledger::FileKind;
using ledger::Icon;

static bool refuse(ledger::MessageService &messages, const QString &text)
{
    messages.ask(nullptr, text, Icon::Critical, Buttons::Ok);
    return false;
}

bool openLedger(ledger::Store &store, ledger::MessageService &messages, const QString &folder)
{
    const QString absFolder = QDir(folder).absolutePath();
    const QString path = QDir(absFolder).absoluteFilePath(ledger::Store::fileName());
    const QString shown = QDir::toNativeSeparators(path);

    switch (ledger::Store::inspect(path)) {
    case FileKind::Missing: {
        const Answer a = messages.ask(
            nullptr,
            QStringLiteral("O arquivo DADOS.mdb não foi encontrado na pasta %1. Deseja criar um novo arquivo vazio?")
                .arg(QDir::toNativeSeparators(absFolder)),
            Icon::Question, Buttons::YesNo);
        if (a != Answer::Yes)
            return false;
        if (const auto s = store.create(path); !s)
            return refuse(messages, s.reason());
        return true;
    }
    case FileKind::Jet:
        return refuse(messages,
                      QStringLiteral("O arquivo %1 está no formato antigo do Microsoft Access e não pode ser "
                                     "aberto por este programa. Guarde-o em outra pasta e abra o programa "
                                     "novamente para começar um arquivo novo, ou peça a conversão dos dados. "
                                     "O arquivo não foi alterado.")
                          .arg(shown));
    case FileKind::Ace:
        return refuse(messages,
                      QStringLiteral("O arquivo %1 está no formato do Microsoft Access 2007 ou posterior "
                                     "(ACCDB), que este programa não lê. Salve-o no Access no formato "
                                     "\"Access 2002-2003 (.mdb)\" e tente de novo. O arquivo não foi alterado.")
                          .arg(shown));
    case FileKind::Empty:
    case FileKind::Unreadable:
    case FileKind::Other:
    case FileKind::SQLite:
        break;
    }
    if (const auto s = store.open(path); !s)
        return refuse(messages, s.reason());
    return true;
}

void installTranslations()
{
    auto *qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                 QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
}

} // namespace app
