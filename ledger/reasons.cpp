/*
 * Words a Refusal as Portuguese text for the person at the screen. reasonText() is the way in: it
 * tries the server's sentences, then hands the conversion's kinds to accessReasonText(), then
 * tries the engine's, the file checks' and the row's. An empty string from serverText() or
 * fileText() means that the refusal belongs to a later step. The kind picks the sentence, while
 * act, code, names and kept adjust it, and leftText() adds the state in which things were left.
 * The functions for errno and engine codes give phrases that fit inside these sentences.
 */
#include "ledger/reasons.h"

#include "ledger/pg/refusals.h"
#include "ledger/pg/texts.h"
#include "ledger/status.h"

#include <QLocale>

#include <cerrno>

namespace ledger {

using Kind = Refusal::Kind;
using Act = Refusal::Act;
using Left = Refusal::Left;

namespace {

// Phrases that more than one sentence takes.
QString diskFull() { return QStringLiteral("o disco está cheio"); }
// The lower-case texts here have no full stop, because they go after a colon in a longer sentence.
// Those with a capital and a stop are whole sentences, to be put together by joined().
QString diskError() { return QStringLiteral("erro de leitura ou gravação no disco"); }
QString noMemory() { return QStringLiteral("falta memória no computador"); }
QString inUse() { return QStringLiteral("o arquivo está em uso"); }
QString noFolderPermission() { return QStringLiteral("sem permissão de gravação na pasta"); }
QString untouched() { return QStringLiteral("O arquivo não foi alterado."); }
QString nothingWritten() { return QStringLiteral("Nada foi gravado."); }
QString fixOrReplace()
{
    return QStringLiteral("Restaure uma cópia de segurança do arquivo, ou retire-o desta pasta para que o "
                          "programa crie um arquivo novo e vazio.");
}
QString useRightTable() { return QStringLiteral("Use um arquivo DADOS.mdb com a tabela correta."); }
QString readOnly(const QString &file)
{
    return QStringLiteral("O arquivo %1 está protegido contra gravação (somente leitura).").arg(file);
}
QString removeProtection() { return QStringLiteral("Retire a proteção do arquivo e tente novamente."); }
// Both ledgers reach this through rowText(). One on a server is known by its named Server, and the
// sentence then speaks of another desk instead of another copy of the program.
QString rowGone(const Refusal &r)
{
    if (r.server.named())
        return QStringLiteral("O lançamento não existe mais no %1 (pode ter sido excluído em outra mesa).")
            .arg(serverPlace(r.server));
    return QStringLiteral("O lançamento não existe mais no arquivo (pode ter sido excluído por outra cópia do "
                          "programa).");
}
QString giveADate()
{
    return QStringLiteral("Informe uma data válida no formato dd/mm/aaaa (por exemplo, 05/03/2026).");
}
// Ends inside an open parenthesis that the caller must close: IdNotInteger goes on with "), e o
// programa", and IdNotAscending first adds its further conditions to the same parenthesis.
QString idNotNumbered(const QString &file)
{
    return QStringLiteral("No arquivo %1, a coluna ID da tabela a_pagar não é numerada pelo próprio arquivo "
                          "(INTEGER PRIMARY KEY")
        .arg(file);
}
// Has no full stop, so the caller goes on with "; mas" or with a stop of its own. The journal's
// name is the first of r.names, and value() gives an empty string if there is none.
QString journalBeside(const Refusal &r)
{
    return QStringLiteral("Ao lado do arquivo %1 está o diário %2, deixado por uma alteração que foi interrompida")
        .arg(r.where, r.names.value(0));
}
// Takes the second of r.names where journalBeside() takes the first, so a refusal that uses both
// needs two names. This one too is left without a stop: ForeignJournal adds it, and
// UnprovenJournal goes on with a semicolon.
QString moveJournal(const Refusal &r)
{
    return QStringLiteral("Se o arquivo DADOS.mdb foi restaurado de uma cópia, mova o diário %1 para outra pasta e "
                          "abra o programa novamente")
        .arg(r.names.value(1));
}
// Ends in a comma and a blank; the two callers complete it with "mas" or "e" and what came of the
// attempt.
QString triedToUndo()
{
    return QStringLiteral("Havia ao lado dele um diário de uma alteração interrompida; o programa tentou "
                          "desfazê-la, ");
}

// The word as it agrees with how many things a refusal names.
QString byCount(qsizetype n, const char *one, const char *many) { return QString::fromUtf8(n == 1 ? one : many); }

// Sentences joined by a blank, the empty ones left out.
QString joined(std::initializer_list<QString> parts)
{
    QString out;
    for (const QString &p : parts) {
        if (p.isEmpty())
            continue;
        // Looks at the text gathered so far and not at the position, so an empty first part leaves
        // no blank at the start: "", "A.", "", "B." gives "A. B.".
        if (!out.isEmpty())
            out += u' ';
        out += p;
    }
    return out;
}

} // namespace

// Says what became of the file or the entry, as a sentence to stand beside the refusal. The order
// in r.kept matters and depends on r.left. Unsaid gives an empty string, which joined() drops
// without leaving a double blank.
QString leftText(const Refusal &r)
{
    switch (r.left) {
    case Left::Unsaid: return {};
    case Left::Untouched: return untouched();
    case Left::NothingWritten: return nothingWritten();
    case Left::NothingChanged: return QStringLiteral("Nada foi alterado.");
    case Left::LinkUntouched: return QStringLiteral("O atalho não foi alterado.");
    case Left::TableCreated:
        return QStringLiteral("O programa já tinha criado nele a tabela a_pagar, vazia; nada mais foi alterado.");
    case Left::IndexUndone:
        return QStringLiteral("O índice que o programa começou a gravar nele foi desfeito; nenhum lançamento foi "
                              "alterado.");
    case Left::Restored:
        return triedToUndo()
               + QStringLiteral("mas o resultado não era um arquivo de lançamentos que se possa usar, e o arquivo e "
                                "o diário foram devolvidos exatamente como estavam.");
    // kept holds the copy of the file first and that of the journal second. arg() applies to the
    // second literal alone, before the two texts are added together.
    case Left::CopiesKept:
        return triedToUndo()
               + QStringLiteral("e não conseguiu devolver o arquivo e o diário como estavam: as cópias exatas de "
                                "antes estão em %1 e %2. Restaure-as com esses nomes, ou restaure uma cópia de "
                                "segurança.")
                     .arg(r.kept.value(0), r.kept.value(1));
    case Left::SecondNameLeft:
        return QStringLiteral("%1 é apenas um segundo nome do arquivo original e pode ser apagado.").arg(r.kept.value(0));
    // Here kept holds the untouched file first and the new one second; exchanged, the sentence
    // would send the user to the wrong file.
    case Left::OriginalAside:
        return QStringLiteral("O arquivo original também não pôde voltar ao seu nome: ele está guardado, sem "
                              "alteração, como %1, e o arquivo novo como %2.")
            .arg(r.kept.value(0), r.kept.value(1));
    // "ela" stands for "a gravação", named in the lost-connection sentence that serverText() puts
    // before this one, so the text does not stand alone.
    case Left::MayBeWritten:
        return QStringLiteral("Confira nos lançamentos se ela já está lá antes de gravar de novo, para que nada "
                              "seja gravado duas vezes.");
    }
    return {};
}

namespace {

// Tells a refusal that carries an engine's code from one that the program's own checks made; the
// same kind can come from either.
bool fromEngine(const Refusal &r) { return r.code.source != Refusal::Code::Source::None; }

// subject: the ledger, without its article.
QString ruleRefused(const QString &subject, const Refusal &r)
{
    // The sentence supplies the "O" itself, so subject is "arquivo ..." or what serverPlace()
    // gives. The phrase comes from the kind and not from the engine's English message.
    return QStringLiteral("O %1 recusou o valor por uma regra da tabela a_pagar: %2.").arg(subject, enginePhrase(r));
}

// Keeps a missing name visible in the sentence, instead of leaving a gap such as "como usuário :".
QString orUnknown(const QString &s) { return s.isEmpty() ? QStringLiteral("(não informado)") : s; }

// Why a start-up failed, as a phrase.
QString startupReason(const Refusal &r)
{
    // The kinds with a cause of their own are settled first; the rest go on to the code the server
    // sent. The phrase has no full stop, since it follows a colon both in the start-up sentence
    // and in the one about a connection that could not be made again.
    switch (r.kind) {
    case Kind::ServerRefused:
        return QStringLiteral("o servidor recusou a conexão: o PostgreSQL não está funcionando nele, ou não atende "
                              "nessa porta");
    case Kind::ServerUnreachable: return QStringLiteral("não há caminho pela rede até o servidor");
    case Kind::ServerTimedOut:
        return QStringLiteral("o servidor não respondeu a tempo; a rede ou o servidor pode estar fora do ar");
    case Kind::ServerUnknown: return QStringLiteral("o nome do servidor não foi encontrado na rede");
    case Kind::PasswordNeeded: return QStringLiteral("o servidor pede uma senha, e nenhuma foi informada");
    case Kind::PasswordRefused: return QStringLiteral("o servidor recusou a senha (ou não conhece esse usuário)");
    case Kind::DatabaseMissing: return QStringLiteral("esse banco não existe no servidor");
    case Kind::CertificateRefused:
        return QStringLiteral("a conexão segura (TLS) não pôde ser estabelecida: o certificado do servidor não foi "
                              "aceito, ou o servidor não oferece conexão segura");
    default: break;
    }
    // What the server says of itself before the password: libpq's own words
    // (English, with the server's source line) would say no more than this.
    if (r.code.state == "57P03")
        return QStringLiteral("o servidor não aceita conexões agora, porque está sendo iniciado, desligado ou "
                              "reiniciado; tente de novo em alguns instantes");
    // The limit can be the server's, the database's or the user's, and the code is the same for
    // the three, so the phrase names them all.
    if (r.code.state == "53300")
        return QStringLiteral("o servidor já atende todas as conexões que aceita (nele, nesse banco ou desse "
                              "usuário); tente de novo daqui a pouco, ou peça a quem cuida do servidor que aumente o "
                              "limite");
    if (r.code.state == "28000")
        return QStringLiteral("o servidor não permite que esse usuário se conecte a esse banco deste computador "
                              "(regras do pg_hba.conf do servidor, ou um usuário que não pode entrar)");
    // Without a code there is only r.text to show. With one, the code goes in as well, so that
    // whoever looks after the server can look it up.
    return r.code.state.isEmpty()
               ? QStringLiteral("a conexão falhou (%1)").arg(r.text)
               : QStringLiteral("o servidor recusou a conexão (código %1: %2)").arg(QString::fromLatin1(r.code.state), r.text);
}

// Relies on the order of Refusal::Kind: the start-up kinds must stand together, from ServerRefused
// to StartupFailed. One added outside that range would miss the sentence that names the server and
// the user.
bool isStartupKind(Kind k) { return k >= Kind::ServerRefused && k <= Kind::StartupFailed; }

// What a ledger on a server refused, or what refused it; empty for what
// the file's sentences say as well.
QString serverText(const Refusal &r)
{
    // Comes before the test for a named server, so a failed start-up is always worded here; parts
    // that are not known read "(não informado)".
    if (isStartupKind(r.kind))
        return QStringLiteral("Não foi possível conectar ao %1, como usuário %2: %3.")
            .arg(serverPlace(r.server), orUnknown(r.server.user), startupReason(r));
    // A link's refusal is about the local file in r.where and needs no server, so it too goes
    // before that test. It is turned back into a LinkRefusal for the texts of the link.
    if (r.kind == Kind::LinkRefused)
        return joined({pg::texts::link(pg::linkRefusalOf(r), r.where), leftText(r)});
    // With no server named the ledger is a file, and the empty result sends reasonText() on to the
    // file's sentences.
    if (!r.server.named())
        return {};
    const QString place = serverPlace(r.server);
    const QString at = QStringLiteral("no ") + place;
    // Found by the program's own check of the table and worded from the finding alone, so it must
    // be settled before refusals without a PostgreSQL code are turned away below.
    if (r.kind == Kind::ServerTable)
        return joined({QStringLiteral("O %1 não pode ser usado.").arg(place), pg::texts::finding(pg::findingOf(r)),
                       leftText(r)});
    // A refusal with a server but no PostgreSQL code, such as one about a missing date, reads the
    // same for both ledgers and is left to the later steps.
    if (r.code.source != Refusal::Code::Source::PostgreSQL)
        return {};
    QString sentence;
    switch (r.kind) {
    case Kind::Busy:
        sentence = QStringLiteral("O lançamento está sendo gravado por outra mesa %1, e a espera acabou.").arg(at);
        break;
    case Kind::TimedOut:
        sentence = QStringLiteral("A operação demorou demais %1 e foi cancelada pelo servidor.").arg(at);
        break;
    case Kind::Conflict:
        sentence = QStringLiteral("Outra mesa alterou os mesmos lançamentos ao mesmo tempo %1.").arg(at);
        break;
    case Kind::NoPermission:
    case Kind::NotAuthorized:
        // At the opening the user lacks the rights of a desk as a whole, so the advice is to have
        // them granted. Later on only the one operation was refused, and the sentence stays with
        // that.
        sentence = r.act == Act::Open
                       ? QStringLiteral("O usuário %1 não tem permissão para ler e gravar os lançamentos da tabela "
                                        "a_pagar %2. Peça a quem cuida do servidor as permissões de uma mesa (o "
                                        "comando quitarel-servidor preparar mostra quais são).")
                             .arg(orUnknown(r.server.user), at)
                       : QStringLiteral("O usuário %1 não tem permissão para essa operação %2.").arg(orUnknown(r.server.user), at);
        break;
    case Kind::BadText:
        sentence = QStringLiteral("Um texto tem um caractere que o %1 não aceita.").arg(place);
        break;
    case Kind::ConnectionLost:
        // There are three cases. If the answer to the commit was lost, the write may be stored,
        // and leftText() adds the advice to look first. If a new connection was tried, r.cause
        // tells why it failed. Otherwise only the loss is reported. The cause is optional, so it
        // is tested before it is read.
        if (r.left == Left::MayBeWritten)
            sentence = QStringLiteral("A conexão com o %1 caiu enquanto o servidor confirmava a gravação, e não se "
                                      "sabe se ela foi gravada.")
                           .arg(place);
        else
            sentence = r.cause ? QStringLiteral("A conexão com o %1 caiu e não pôde ser refeita: %2.")
                                     .arg(place, startupReason(*r.cause))
                               : QStringLiteral("A conexão com o %1 caiu.").arg(place);
        break;
    // Speaks of the write before this one, which turned out to be stored. What leftText() adds
    // below is about the operation refused now.
    case Kind::EarlierStored:
        sentence = QStringLiteral("A gravação anterior, que ficou sem confirmação quando a conexão com o %1 caiu, foi "
                                  "feita, sim: confira os lançamentos antes de gravar de novo, para que nada fique "
                                  "gravado duas vezes.")
                       .arg(place);
        break;
    // These six share one sentence, and enginePhrase() tells them apart: Duplicate, for one, gives
    // "já existe um lançamento com esse valor".
    case Kind::NotNull:
    case Kind::Duplicate:
    case Kind::CheckFailed:
    case Kind::ForeignKey:
    case Kind::TriggerRefused:
    case Kind::RuleRefused: sentence = ruleRefused(place, r); break;
    case Kind::Interrupted: sentence = QStringLiteral("A operação foi interrompida %1.").arg(at); break;
    default:
        // The kinds without a sentence of their own show the server's code, and its text where
        // there is one, so that no colon is left with nothing after it.
        sentence = r.text.isEmpty()
                       ? QStringLiteral("O servidor recusou a operação %1 (código %2).").arg(at, QString::fromLatin1(r.code.state))
                       : QStringLiteral("O servidor recusou a operação %1 (código %2: %3).")
                             .arg(at, QString::fromLatin1(r.code.state), r.text);
        break;
    }
    // The state comes last for server refusals, unlike in fileText(), where a refused write says
    // it in the middle.
    return joined({sentence, leftText(r)});
}

// A refusal of the engine's, as its code says it.
QString engineSentence(const Refusal &r)
{
    const QString &file = r.where;
    switch (r.kind) {
    case Kind::Busy:
        return QStringLiteral("O arquivo DADOS.mdb está em uso por outro programa (ou por outra cópia deste). "
                              "Aguarde alguns instantes e tente novamente.");
    case Kind::ReadOnly: return readOnly(file) + u' ' + removeProtection();
    case Kind::Full:
        return QStringLiteral("Não há espaço para gravar no arquivo %1: o disco está cheio ou o arquivo chegou ao "
                              "tamanho máximo. Libere espaço e tente novamente.")
            .arg(file);
    // r.number is the largest ID possible. The numbers of the entries already stored are not
    // touched, so the advice is a new file and not a repair.
    case Kind::IdsExhausted:
        return QStringLiteral("O lançamento não foi incluído: o arquivo chegou ao maior número de ID possível (%1), "
                              "e nenhum lançamento novo cabe nele. Os lançamentos já gravados em %2 continuam como "
                              "estavam; para os próximos, use um arquivo DADOS.mdb novo.")
            .arg(r.number)
            .arg(file);
    // Worded for a ledger in use, which has to be closed first. Damage found at the opening or by
    // a check goes to damagedAtOpen() instead, as reasonText() decides.
    case Kind::Damaged:
        return QStringLiteral("O arquivo %1 está danificado. Feche o programa e restaure uma cópia de segurança do "
                              "arquivo.")
            .arg(file);
    case Kind::DiskError:
        return QStringLiteral("Erro de leitura ou gravação no arquivo %1 (disco ou pasta de rede indisponível?). "
                              "Verifique o disco e tente novamente.")
            .arg(file);
    case Kind::CannotOpen:
        return QStringLiteral("Não foi possível abrir o arquivo %1 ou gravar ao lado dele na pasta. Verifique se o "
                              "arquivo está na pasta e se há permissão de gravação.")
            .arg(file);
    case Kind::NoPermission:
    case Kind::NotAuthorized:
        return QStringLiteral("Sem permissão para usar o arquivo %1. Peça permissão de leitura e gravação a quem "
                              "cuida do computador.")
            .arg(file);
    case Kind::TooBig: return QStringLiteral("O valor é grande demais para ser guardado no arquivo %1.").arg(file);
    case Kind::NotNull:
    case Kind::Duplicate:
    case Kind::CheckFailed:
    case Kind::ForeignKey:
    case Kind::TriggerRefused:
    case Kind::RuleRefused:
        return ruleRefused(QStringLiteral("arquivo ") + file, r);
    // The kinds with no sentence of their own still get a phrase: NoMemory reads "O banco de dados
    // recusou a operação no arquivo ...: falta memória no computador." A refusal that carries no
    // engine code says that no reason was given.
    default:
        // The engine's own text is English and says nothing the user can act on.
        return QStringLiteral("O banco de dados recusou a operação no arquivo %1: %2.")
            .arg(file, fromEngine(r) ? enginePhrase(r) : QStringLiteral("sem motivo informado"));
    }
}

// A file the program cannot use, found by its checks or at its open.
QString damagedAtOpen(const QString &file)
{
    // Fuller than the engine's sentence for the same kind: at the opening nothing is in use yet,
    // so the user may also take the file away and start an empty one.
    return QStringLiteral("O arquivo %1 está danificado e não pode ser usado.").arg(file) + u' ' + fixOrReplace();
}

// Gives an empty string for a kind that is not about the file, and reasonText() then turns to
// rowText(). Unless r.left is Unsaid, its sentence goes into each result, except for Exists and
// CannotCreate.
QString fileText(const Refusal &r)
{
    const QString &file = r.where;
    const QString left = leftText(r);
    // A write refused by its own check says at once that nothing was written.
    const QString before = r.act == Act::Write ? left : QString();
    // At most one of before and after holds text, so a sentence built with both says the state
    // once: for Gone, a write puts it ahead of the advice and an opening puts it last.
    const QString after = r.act == Act::Write ? QString() : left;
    switch (r.kind) {
    case Kind::Missing: return joined({QStringLiteral("O arquivo %1 não foi encontrado.").arg(file), left});
    case Kind::Gone:
        return joined({QStringLiteral("O arquivo %1 não existe mais (foi apagado, movido ou renomeado).").arg(file),
                       before, QStringLiteral("Recoloque o arquivo na pasta e abra o programa novamente."), after});
    case Kind::Replaced:
        return joined({QStringLiteral("O arquivo %1 foi substituído por outro depois que o programa o abriu.").arg(file),
                       before, QStringLiteral("Feche o programa e abra-o novamente para usar o arquivo atual."), after});
    case Kind::NotOpen: return joined({QStringLiteral("O arquivo DADOS.mdb não está aberto."), left});
    case Kind::ReadOnly:
        // During a write the user can lift the protection and try again. At the opening the
        // program has to be started again, and someone else may have to give the permission.
        if (r.act == Act::Write)
            return joined({readOnly(file), left, removeProtection()});
        return joined({readOnly(file),
                       QStringLiteral("Retire a proteção do arquivo, ou peça permissão de gravação a quem cuida do "
                                      "computador, e abra o programa novamente."),
                       left});
    case Kind::Damaged: return joined({damagedAtOpen(file), left});
    case Kind::Empty:
        return joined({QStringLiteral("O arquivo %1 está vazio (0 bytes) e não contém os lançamentos.").arg(file),
                       fixOrReplace(), left});
    case Kind::NotSQLite:
        return joined({QStringLiteral("O arquivo %1 não é um banco de dados de lançamentos (SQLite).").arg(file),
                       fixOrReplace(), left});
    case Kind::OldAccess:
    case Kind::NewAccess:
        // When converting, the user can still save the file in a format that is read, so the
        // sentence says how. For the other acts it only says that the program does not open such
        // files.
        if (r.act == Act::Convert)
            return joined({QStringLiteral("O arquivo %1 está no formato do Microsoft Access 2007 ou posterior (ACCDB), "
                                          "que este programa não lê. Salve-o no Access no formato \"Access 2002-2003 "
                                          "(.mdb)\" e tente de novo.")
                               .arg(file),
                           left});
        return joined({QStringLiteral("O arquivo %1 está no formato do Microsoft Access, que este programa não abre.")
                           .arg(file),
                       left});
    case Kind::DanglingLink:
        // The target is the first of r.names. first() needs a list that is not empty, and is
        // reached only after value(0) proved to hold text; otherwise the sentence says "um
        // arquivo".
        return joined({QStringLiteral("O arquivo %1 é um atalho (link simbólico) para %2, que não existe. Recoloque o "
                                      "arquivo no lugar para onde o atalho aponta, ou apague o atalho para que o "
                                      "programa crie um arquivo novo e vazio.")
                           .arg(file, r.names.value(0).isEmpty() ? QStringLiteral("um arquivo") : r.names.first()),
                       left});
    case Kind::LinkLoop:
        return joined({QStringLiteral("O arquivo %1 é um atalho (link simbólico) que leva, direta ou indiretamente, a "
                                      "si mesmo, e não a um arquivo. Corrija ou apague o atalho.")
                           .arg(file),
                       left});
    case Kind::Unreadable:
        return joined({QStringLiteral("Sem permissão para ler o arquivo %1. Peça ao responsável pelo computador "
                                      "permissão de leitura e gravação no arquivo.")
                           .arg(file),
                       left});
    case Kind::FolderNotWritable:
        // The path shown is the folder, taken from r.names, and not the ledger in r.where: the
        // permission is needed where the journal is written.
        return joined({QStringLiteral("Sem permissão de gravação na pasta %1, onde o programa precisa gravar enquanto "
                                      "guarda um lançamento. Peça permissão de gravação na pasta e abra o programa "
                                      "novamente.")
                           .arg(r.names.value(0)),
                       left});
    case Kind::NotATable:
        return joined({QStringLiteral("O arquivo %1 tem um objeto chamado a_pagar que não é uma tabela de "
                                      "lançamentos.")
                           .arg(file),
                       fixOrReplace(), left});
    case Kind::ColumnsMissing:
        // The missing columns come as one list, so a file that lacks several can be put right in
        // one go.
        return joined({QStringLiteral("O arquivo %1 tem a tabela a_pagar, mas faltam nela as colunas: %2 (os nomes "
                                      "devem ser exatamente estes, com acentos e maiúsculas). Use um arquivo "
                                      "DADOS.mdb com a tabela completa.")
                           .arg(file, r.names.join(QStringLiteral(", "))),
                       left});
    case Kind::IdNotInteger:
        return joined({idNotNumbered(file) + QStringLiteral("), e o programa não poderia incluir lançamentos."),
                       useRightTable(), left});
    case Kind::IdNotAscending:
        return joined({idNotNumbered(file)
                           + QStringLiteral(", em ordem crescente, numa tabela comum), e os lançamentos novos "
                                            "ficariam sem ID."),
                       useRightTable(), left});
    case Kind::Triggers: {
        // Article, noun and both verbs follow the count: one name gives "o gatilho (trigger) a,
        // que age ... e poderia", two give "os gatilhos (triggers) a, b, que agem ... e poderiam".
        const qsizetype n = r.names.size();
        return joined({QStringLiteral("O arquivo %1 tem %2 %3, que %4 sobre a tabela a_pagar por conta própria e %5 "
                                      "mudar ou apagar lançamentos sem aviso quando o programa grava. O programa não "
                                      "usa um arquivo assim. Use um arquivo DADOS.mdb sem gatilhos.")
                           .arg(file, byCount(n, "o gatilho (trigger)", "os gatilhos (triggers)"),
                                r.names.join(QStringLiteral(", ")), byCount(n, "age", "agem"),
                                byCount(n, "poderia", "poderiam")),
                       left});
    }
    case Kind::NotText: {
        QStringList declared;
        // r.names holds pairs, a column and then its declared type. For A, REAL, B and an empty
        // type the list reads "A (REAL), B (sem tipo)". The bound i + 1 keeps a last name without
        // a partner from being read past the end.
        for (qsizetype i = 0; i + 1 < r.names.size(); i += 2)
            declared.append(QStringLiteral("%1 (%2)").arg(r.names[i], r.names[i + 1].isEmpty() ? QStringLiteral("sem tipo")
                                                                                               : r.names[i + 1]));
        // Counts the pairs and not the names, since the words must agree with the number of
        // columns: two of them give "as colunas", "são" and "nelas", the last made by adding "s"
        // to "nela".
        const qsizetype n = declared.size();
        return joined({QStringLiteral("No arquivo %1, %2 da tabela a_pagar não %3 de texto (TEXT), e o que fosse "
                                      "digitado nela%4 poderia ser gravado de outro jeito (\"007\" como 7, \"1.50\" "
                                      "como 1.5).")
                           .arg(file, byCount(n, "a coluna ", "as colunas ") + declared.join(QStringLiteral(", ")),
                                byCount(n, "é", "são"), byCount(n, "", "s")),
                       useRightTable(), left});
    }
    case Kind::NotShared:
        return joined({QStringLiteral("Não foi possível preparar o arquivo %1 para uso compartilhado. Feche as outras "
                                      "cópias do programa e tente novamente.")
                           .arg(file),
                       left});
    // Here the journal is known to belong to another state of the file, so moving it away is the
    // only advice. UnprovenJournal below cannot tell, and therefore also offers to let the program
    // that left the journal undo its change.
    case Kind::ForeignJournal:
        return joined({journalBeside(r)
                           + QStringLiteral("; mas esse diário é de outra versão do arquivo (por exemplo, de antes de "
                                            "uma cópia de segurança ser restaurada), e aplicá-lo estragaria os "
                                            "lançamentos. ")
                           + moveJournal(r) + u'.',
                       left});
    case Kind::UnprovenJournal:
        return joined({journalBeside(r)
                           + QStringLiteral("; mas não há como confirmar que esse diário é da última alteração deste "
                                            "arquivo (ele pode ser de outra versão, por exemplo de antes de uma cópia "
                                            "de segurança ser restaurada), e aplicá-lo a outra versão misturaria os "
                                            "lançamentos das duas. ")
                           + moveJournal(r)
                           + QStringLiteral("; se o diário é de um programa que alterava este mesmo arquivo, abra o "
                                            "arquivo uma vez com esse programa, para que ele desfaça a alteração."),
                       left});
    // The copies come before the attempt to undo, so a failure here stops the recovery before it
    // starts. code.number is read as an errno value in this case, not as an engine's code.
    case Kind::CopyAsideFailed:
        return joined({journalBeside(r)
                           + QStringLiteral(". Antes de desfazê-la, o programa guarda uma cópia dos dois, mas não "
                                            "conseguiu: %1. Libere espaço ou peça permissão de gravação na pasta e "
                                            "abra o programa novamente.")
                                 .arg(systemReason(r.code.number)),
                       left});
    case Kind::RecoveringElsewhere:
        return joined({QStringLiteral("O arquivo %1 está sendo recuperado por outra cópia do programa, que desfaz uma "
                                      "alteração interrompida. Aguarde até que ela termine e abra o programa "
                                      "novamente.")
                           .arg(file),
                       left});
    case Kind::Exists: return QStringLiteral("O arquivo %1 já existe e não será substituído.").arg(file);
    // createReason() brings its own full stop, and sometimes a second sentence with advice, so
    // none is written here.
    case Kind::CannotCreate:
        return QStringLiteral("Não foi possível criar o arquivo %1: %2").arg(file, createReason(r.code.number));
    default: break;
    }
    return {};
}

// The last step of reasonText(), for refusals about an entry, a value or a statement. It never
// returns an empty string: a kind that no function knows ends as "Operação recusada."
QString rowText(const Refusal &r)
{
    switch (r.kind) {
    case Kind::NoCurrentRow: return QStringLiteral("Não há lançamento selecionado.");
    case Kind::UnknownColumn: return QStringLiteral("A coluna \"%1\" não existe na tabela a_pagar.").arg(r.text);
    case Kind::NoRowOpen:
        // The same lack of an open entry, told by what was tried: setting a value or storing the
        // entry.
        return r.act == Act::SetValue ? QStringLiteral("Nenhum lançamento foi aberto para gravação.")
                                      : QStringLiteral("Não há lançamento aberto para gravar.");
    case Kind::RowGone: return joined({rowGone(r), leftText(r)});
    case Kind::IdNotWritable: return QStringLiteral("O ID é numerado pelo próprio arquivo e não pode ser alterado.");
    case Kind::InvalidDate: return QStringLiteral("A data informada para a coluna %1 não é válida.").arg(r.text);
    case Kind::NotTextOrDate:
        return QStringLiteral("A coluna %1 aceita apenas texto ou data; o valor informado não foi aceito.").arg(r.text);
    case Kind::StatementUnknown: return QStringLiteral("Instrução não reconhecida: %1").arg(r.text);
    case Kind::ValuesMismatch:
        // The statement goes in last, so a "%1" or "%2" in its text is not taken for a place to
        // fill. The number asked for comes before the number given.
        return QStringLiteral("A instrução pede %1 valor(es), mas foram dados %2: %3").arg(r.number).arg(r.total).arg(r.text);
    case Kind::BadDateLiteral:
        return QStringLiteral("A data #%1# da instrução não é uma data válida (dia/mês/ano).").arg(r.text);
    // arg() is applied before the advice is added, so what the user typed is put into the first
    // sentence only. With no date typed at all, NoDateGiven shows the advice alone.
    case Kind::NotADate: return QStringLiteral("\"%1\" não é uma data válida.").arg(r.text) + u' ' + giveADate();
    case Kind::NoDateGiven: return giveADate();
    case Kind::TextColumnDate:
        return QStringLiteral("A coluna %1 guarda texto e não pode ser comparada com uma data.").arg(r.text);
    case Kind::TextNotGiven: return QStringLiteral("O valor procurado na coluna %1 deve ser um texto.").arg(r.text);
    default: break;
    }
    return QStringLiteral("Operação recusada.");
}

// Depends on the order of Refusal::Kind, in which the engine's kinds come first and EngineRefused
// is the last of them.
bool isEngineKind(Kind k) { return k <= Kind::EngineRefused; }

} // namespace

// The order of the steps matters, because a kind such as Busy or NoPermission can come from a
// server or from a file. The server goes first and claims only what it can word; what remains is
// told by the kind's place in the enum and then by which function has a sentence for it.
QString reasonText(const Refusal &r)
{
    if (const QString server = serverText(r); !server.isEmpty())
        return server;
    // The kinds from ConversionCancelled to the end of the enum are worded elsewhere, so a kind
    // added after it goes there too and never reaches the steps below.
    if (r.kind >= Kind::ConversionCancelled)
        return accessReasonText(r);
    if (isEngineKind(r.kind)) {
        // The checks of the file say what they find in their own words: a
        // file made read-only, or one damaged at its open or before a write.
        const bool checked = (r.kind == Kind::ReadOnly && !fromEngine(r))
                             || (r.kind == Kind::Damaged
                                 && (!fromEngine(r) || r.act == Act::Open || r.act == Act::Check));
        // Damage that SQLite reports during a write is not checked, and gets the engine's sentence
        // about closing the program. The same code at the opening is checked, goes on to
        // fileText() and gets the advice to restore or replace the file. leftText() is added here
        // because engineSentence() leaves it out.
        if (!checked)
            return joined({engineSentence(r), leftText(r)});
    }
    const QString file = fileText(r);
    // An empty text from fileText() means that the kind is not the file's, which leaves the row's
    // sentences.
    return file.isEmpty() ? rowText(r) : file;
}

// A success has no refusal to word, so refusal() is asked for only after ok() said no.
QString Status::reason() const { return ok() ? QString() : reasonText(refusal()); }

// A notice and not a refusal: the interrupted change was undone and the ledger can be used. The
// place of the copy is told only when there is one.
QString recoveryNotice(const QString &file, const QString &copy)
{
    QString text = QStringLiteral("Uma alteração no arquivo %1 tinha sido interrompida (por exemplo, o programa foi "
                                  "fechado à força ou o computador desligou no meio da gravação) e foi desfeita: o "
                                  "arquivo voltou a ser como era antes dela.")
                       .arg(file);
    if (!copy.isEmpty())
        text += QStringLiteral(" Uma cópia do arquivo e do diário como estavam foi guardada em %1.").arg(copy);
    return text;
}

// Turns an errno value into a phrase with no capital and no full stop, to be set after a colon. It
// has no advice on what to do, because callers such as createReason() and the sentence for a
// failed copy add what suits their case.
QString systemReason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return QStringLiteral("não há permissão para isso");
    case EROFS: return QStringLiteral("o disco é somente leitura");
    case ENOSPC: return diskFull();
    case EDQUOT: return QStringLiteral("a cota de disco foi excedida");
    case EIO: return diskError();
    case ENOENT: return QStringLiteral("o arquivo ou a pasta não existe");
    case ENOTDIR: return QStringLiteral("uma parte do caminho não é uma pasta");
    case EISDIR: return QStringLiteral("existe uma pasta com esse nome");
    case EEXIST: return QStringLiteral("já existe um arquivo com esse nome");
    case EBUSY:
    case ETXTBSY: return inUse();
    case ELOOP: return QStringLiteral("o caminho tem atalhos (links simbólicos) que apontam uns para os outros sem fim");
    case ENAMETOOLONG: return QStringLiteral("o nome do arquivo ou da pasta é longo demais");
    case EMFILE:
    case ENFILE: return QStringLiteral("há arquivos abertos demais no computador");
    case ENOMEM: return noMemory();
    case EFBIG: return QStringLiteral("o arquivo chegou ao tamanho máximo do disco");
    case EXDEV: return QStringLiteral("os arquivos estão em discos diferentes");
    case EMLINK: return QStringLiteral("o arquivo já tem nomes demais");
    // EWOULDBLOCK is not listed because it has the same value as EAGAIN on Linux, and two equal
    // cases do not compile.
    case EINTR:
    case EAGAIN: return QStringLiteral("a operação foi interrompida; tente novamente");
    // Errors of a network folder or of a drive that went away: the user can do the same about
    // each, so one phrase serves them.
    case ESTALE:
    case ENXIO:
    case ENODEV:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH: return QStringLiteral("o disco ou a pasta de rede não está disponível");
    case ENOTSUP:
    case ENOSYS: return QStringLiteral("o disco não permite essa operação");
    // The number is shown because no other hint is left; it lets someone look the error up.
    default: return QStringLiteral("o sistema recusou a operação (código de erro %1)").arg(err);
    }
}

// The short form of an engine refusal, chosen by the kind alone: ruleRefused() and the last branch
// of engineSentence() set it after a colon. It takes no file name, so the sentence around it has
// to give one.
QString enginePhrase(const Refusal &r)
{
    switch (r.kind) {
    case Kind::NotNull: return QStringLiteral("uma coluna não aceita ficar sem valor");
    case Kind::Duplicate: return QStringLiteral("já existe um lançamento com esse valor");
    case Kind::CheckFailed: return QStringLiteral("o valor não passa por uma regra de conferência da tabela");
    case Kind::ForeignKey: return QStringLiteral("o valor não existe em outra tabela ligada a esta");
    case Kind::TriggerRefused: return QStringLiteral("um gatilho (trigger) da tabela recusou a operação");
    case Kind::Busy: return QStringLiteral("o arquivo está em uso por outro programa");
    case Kind::ReadOnly: return QStringLiteral("o arquivo está protegido contra gravação");
    case Kind::Full:
    case Kind::IdsExhausted: return diskFull();
    case Kind::Damaged: return QStringLiteral("o arquivo está danificado");
    case Kind::DiskError: return diskError();
    case Kind::CannotOpen: return QStringLiteral("não foi possível abrir o arquivo");
    case Kind::NoPermission:
    case Kind::NotAuthorized: return QStringLiteral("não há permissão para usar o arquivo");
    case Kind::NoMemory: return noMemory();
    case Kind::TooBig: return QStringLiteral("o valor é grande demais");
    case Kind::RuleRefused: return QStringLiteral("o valor não passa por uma regra da tabela");
    case Kind::WrongType: return QStringLiteral("o valor não é do tipo que a coluna aceita");
    case Kind::Interrupted: return QStringLiteral("a operação foi interrompida");
    case Kind::SchemaChanged: return QStringLiteral("a estrutura do arquivo mudou durante a operação; tente novamente");
    case Kind::Incompatible: return QStringLiteral("outro programa está usando o arquivo de forma incompatível");
    case Kind::FileTooLarge: return QStringLiteral("o disco não aceita arquivos tão grandes");
    // A faulty statement is nothing the user can put right, so the engine's number goes along for
    // whoever is asked to help; the default below does the same.
    case Kind::BadStatement:
        return QStringLiteral("erro na instrução enviada ao banco de dados (código %1)").arg(r.code.number);
    case Kind::UnknownFormat: return QStringLiteral("o arquivo está num formato que o programa não conhece");
    default: return QStringLiteral("erro %1 do banco de dados").arg(r.code.number);
    }
}

// Unlike systemReason(), gives text that ends its sentence, with advice where there is some:
// ENOSPC becomes "o disco está cheio. Libere espaço e tente novamente." The three permission
// errors are put down to the folder, since the file to be created does not exist yet.
QString createReason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("não há permissão de gravação na pasta. Peça permissão de gravação na pasta "
                              "a quem cuida do computador.");
    case ENOSPC:
    case EDQUOT:
        return diskFull() + QStringLiteral(". Libere espaço e tente novamente.");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("a pasta não existe.");
    default:
        return systemReason(err) + u'.';
    }
}

// Words anew only the errors that mean something else when the work is on a folder: EACCES speaks
// of writing in it, and ENOENT says that the file or folder is no longer there. The rest come from
// systemReason(), also without a full stop.
QString folderSystemReason(int err)
{
    switch (err) {
    case EACCES:
    case EPERM: return noFolderPermission();
    case EROFS: return QStringLiteral("a pasta está em um disco somente leitura");
    case ENOENT: return QStringLiteral("o arquivo ou a pasta não existe mais");
    default: return systemReason(err);
    }
}

// For work in the folder these three kinds come down to the same thing for the user, permission to
// write there. enginePhrase() would speak of the ledger file instead, as in "o arquivo está
// protegido contra gravação".
QString folderEnginePhrase(const Refusal &r)
{
    switch (r.kind) {
    case Kind::ReadOnly:
    case Kind::NoPermission:
    case Kind::CannotOpen: return noFolderPermission();
    default: return enginePhrase(r);
    }
}

// Starts at "banco" without an article, so callers can write "o", "O" or "no" before it. A local
// server has no host to show: database quitarel on port 5432 gives "banco quitarel do servidor
// desta máquina (porta 5432)".
QString serverPlace(const Refusal::Server &s)
{
    if (s.local())
        return QStringLiteral("banco %1 do servidor desta máquina (porta %2)").arg(orUnknown(s.database), orUnknown(s.port));
    return QStringLiteral("banco %1 do servidor %2 (porta %3)").arg(orUnknown(s.database), orUnknown(s.host), orUnknown(s.port));
}

QString countText(qint64 n)
{
    // The messages are Brazilian Portuguese whatever the machine's locale.
    static const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    // Groups the thousands with a dot, so 12345 becomes "12.345". The locale object is built on
    // the first call and kept for the later ones.
    return brazil.toString(n);
}

} // namespace ledger
