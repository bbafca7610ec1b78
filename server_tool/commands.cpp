/*
 * Turns the command line of the server tool into one of four commands and an exit code. run
 * settles the arguments first, then hands over to prepare, verify, send or bringBack. prepare and
 * verify open their session through connect and look at the shape of a_pagar before anything else;
 * connectToLedger offers that same opening and shape check to commands that need a finished
 * ledger. Each step that fails writes its own message and returns its code, so callers only pass
 * the code on.
 */
#include "server_tool/commands.h"

#include "ledger/date_rule.h"
#include "ledger/pg/connection.h"
#include "ledger/pg/link.h"
#include "ledger/pg/schema.h"
#include "ledger/pg/texts.h"
#include "server_tool/terminal.h"

#include <cstdio>
#include <memory>

namespace server_tool {

namespace pg = ledger::pg;

namespace {

// The desks' role when preparar is not told another.
const QString DefaultDeskRole = QStringLiteral("quitarel_mesas");

// Returns the code as well as writing the message, so that run can refuse a command line in a
// single return statement.
int usage(const QString &why)
{
    err(why);
    err(QStringLiteral("Veja quitarel-servidor --help."));
    return Usage;
}

// From PostgreSQL 10 on, the server's number is the major version times 10000 plus the minor one:
// 160003 gives 160003 / 10000 = 16 and 160003 % 10000 = 3, shown as 16.3.
QString versionText(int version)
{
    return QStringLiteral("%1.%2").arg(version / 10000).arg(version % 10000);
}

} // namespace

// out carries what the user asked for and err the messages about it, so the two can be redirected
// apart. Both convert to the local encoding, since the texts have accents.
void out(const QString &line) { std::fputs((line + u'\n').toLocal8Bit().constData(), stdout); }
void err(const QString &line) { std::fputs((line + u'\n').toLocal8Bit().constData(), stderr); }

QString nothingChanged() { return QStringLiteral("Nada foi alterado no servidor."); }

// The tool's session: no limit on one statement (an index on a large
// table takes a while), the usual wait for another desk's lock.
std::unique_ptr<pg::Connection> connect(const QByteArray &conninfo, int *exit)
{
    pg::SessionSettings settings;
    settings.statementTimeoutMs = 0;
    settings.applicationName = "quitarel-servidor";
    auto c = std::make_unique<pg::Connection>(conninfo, settings);
    // Set before open, because the server may ask for the password while the connection is being
    // made.
    c->setPasswordHook(&askPassword);
    if (const pg::StartupFailure f = c->open(); f.failed()) {
        // *exit is written only on this path. A caller that starts it at Done finds it unchanged
        // when the connection opens.
        err(pg::texts::startup(f));
        *exit = NoConnection;
        return nullptr;
    }
    return c;
}

// Adds the promise that nothing changed to the server's reason, so it suits only steps that leave
// the server as it was: plain checks, and statements of a transaction that has not been committed.
int refused(const pg::Refusal &r, const pg::Connection &c)
{
    err(pg::texts::refusal(r, c.target()) + u' ' + nothingChanged());
    return Refused;
}

namespace {

// Turns the shape check into an exit code: Refused when the server would not let the table be
// examined, Findings when it is missing or differs, Done when nothing was found. The closing
// sentence comes from the caller, because a command such as trazer has to answer for the folder as
// well as for the server.
int ledgerShaped(pg::Connection &c, const QString &untouched)
{
    const pg::ShapeCheck shape = checkTable(c);
    if (shape.refusal.refused()) {
        err(pg::texts::refusal(shape.refusal, c.target()) + u' ' + untouched);
        return Refused;
    }
    if (shape.findings.isEmpty())
        return Done;
    // Only the first finding is looked at, so this relies on a missing table being reported at the
    // head of the list. It gets a message of its own because preparar can create the table,
    // whereas prepare refuses one of another shape.
    if (shape.findings.first().kind == pg::Finding::Kind::NoTable) {
        err(QStringLiteral("Não existe a tabela a_pagar %1; o comando preparar a cria. %2")
                .arg(pg::texts::in(c.target()), untouched));
        return Findings;
    }
    err(QStringLiteral("A tabela a_pagar %1 não está no formato do programa:").arg(pg::texts::in(c.target())));
    for (const pg::Finding &f : shape.findings)
        err(QStringLiteral("  ") + pg::texts::finding(f));
    err(untouched);
    return Findings;
}

} // namespace

// The session comes back only if the table has the program's shape. Otherwise the result is
// nullptr, the message has already been written and *exit holds the code to return.
std::unique_ptr<pg::Connection> connectToLedger(const QByteArray &conninfo, const QString &untouched, int *exit)
{
    std::unique_ptr<pg::Connection> c = connect(conninfo, exit);
    // The test of c comes first: without a connection there is nothing to examine, and *exit must
    // keep the NoConnection set by connect. With one, ledgerShaped overwrites *exit, and any code
    // but Done drops the session.
    if (c && (*exit = ledgerShaped(*c, untouched)) != Done)
        c.reset();
    return c;
}

namespace {

// Findings other than a missing table: a table that is not ours to touch.
QList<pg::Finding> foreignShape(const pg::ShapeCheck &shape)
{
    // Within this function out is the list and hides the printing function of the same name.
    QList<pg::Finding> out;
    for (const pg::Finding &f : shape.findings)
        if (f.kind != pg::Finding::Kind::NoTable)
            out.append(f);
    return out;
}

// Examines first and writes afterwards: a table of another shape is refused before the transaction
// begins. The steps then run in one transaction, and the grants are printed once it has been
// committed.
int prepare(const QByteArray &conninfo, const QString &role)
{
    int exit = Done;
    const std::unique_ptr<pg::Connection> c = connect(conninfo, &exit);
    if (!c)
        return exit;
    const QString at = pg::texts::in(c->target());
    // One rule serves checkIndexes, schemaSteps and indexNames, so the indexes looked for, created
    // and counted agree with each other.
    const ledger::DateRule rule;

    const pg::ShapeCheck before = checkTable(*c);
    if (before.refusal.refused())
        return refused(before.refusal, *c);
    // A missing table is not an obstacle here, since creating it is what the command is for;
    // foreignShape leaves that finding out.
    if (const QList<pg::Finding> foreign = foreignShape(before); !foreign.isEmpty()) {
        err(QStringLiteral("Já existe a_pagar %1, mas fora do formato do programa:").arg(at));
        for (const pg::Finding &f : foreign)
            err(QStringLiteral("  ") + pg::texts::finding(f));
        err(nothingChanged());
        return Findings;
    }
    // Past the check above, the only finding that can remain is a missing table, so an empty list
    // means it was already there. This has to be noted now: after the commit the table exists in
    // both cases.
    const bool tableThere = before.findings.isEmpty();
    // Also taken before the steps run, because its missing list later tells how many indexes this
    // run created.
    const pg::IndexCheck indexesBefore = checkIndexes(*c, rule);
    if (indexesBefore.refusal.refused())
        return refused(indexesBefore.refusal, *c);

    // One transaction: stopped half-way, the server is left as it was.
    {
        pg::Transaction t(*c);
        if (!t.ok())
            return refused(t.refusal(), *c);
        // The steps depend on the rule alone, not on what the checks found, so each has to
        // tolerate an object that already exists.
        const QList<pg::SchemaStep> steps = pg::schemaSteps(rule);
        ProgressBar bar;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            // i counts the steps finished so far: with 5 steps the loop shows 0 to 4 of 5, and the
            // call after it shows 5 of 5.
            bar.show(i, steps.size(), steps[i].name);
            // Leaving here skips the commit, and the promise written by refused rests on that.
            if (const pg::Result r = c->exec(steps[i].sql); !r.ok())
                return refused(r.refusal(), *c);
        }
        bar.show(steps.size(), steps.size(), QString());
        bar.finish();
        // The server can still refuse at the commit, so success is announced only after it.
        if (const pg::Refusal r = t.commit(); r.refused())
            return refused(r, *c);
    }

    err(tableThere ? QStringLiteral("A tabela a_pagar já existia %1, no formato do programa.").arg(at)
                   : QStringLiteral("A tabela a_pagar e a sequência dos seus IDs foram criadas %1.").arg(at));
    // Counts what was missing beforehand: if 2 of 6 indexes were, the message says 2 (de 6); if
    // none was, it says that all 6 already existed.
    const qsizetype made = indexesBefore.missing.size();
    err(made == 0 ? QStringLiteral("Os %1 índices das buscas e filtros já existiam.").arg(pg::indexNames(rule).size())
                  : QStringLiteral("Índices das buscas e filtros criados: %1 (de %2).")
                        .arg(made)
                        .arg(pg::indexNames(rule).size()));

    // The grants are built from the place where the table is found, and on a first run it is there
    // only after the steps above.
    const pg::Place place = pg::findLedger(*c);
    if (place.refusal.refused())
        return refused(place.refusal, *c);
    // The messages before this one went through err; this line and the grants go through out.
    // Since -- opens a comment in SQL, the heading can stay in a redirected script. The grants are
    // only printed, not executed, so the user has to run them.
    out(QStringLiteral("-- Os direitos do papel das mesas (%1): ler, incluir, alterar e excluir lançamentos e "
                       "numerar os novos, nada mais.")
            .arg(role));
    for (const QString &grant : pg::grantStatements(place, role))
        out(grant);
    return Done;
}

// Looks at whether TLS is really in use before reading anything into sslmode, since a mode such as
// prefer also accepts a connection without it. The mode then decides what can be said about the
// certificate.
QString tlsLine(const pg::Connection &c)
{
    const QString mode = QString::fromUtf8(c.option("sslmode"));
    if (!c.tlsInUse()) {
        // A Unix socket does not cross the network, so the missing encryption is reported without
        // the warning given for a remote server.
        if (c.target().local())
            return QStringLiteral("TLS: não usado (conexão local, pelo soquete desta máquina).");
        return QStringLiteral("TLS: não usado: o que passa pela rede não é cifrado (sslmode=%1).").arg(mode);
    }
    const QString used = QStringLiteral("TLS: em uso (%1); ").arg(c.tlsProtocol());
    if (mode == QLatin1String("verify-full"))
        return used + QStringLiteral("o certificado do servidor foi verificado, com o nome do servidor "
                                     "(sslmode=verify-full).");
    if (mode == QLatin1String("verify-ca"))
        return used + QStringLiteral("o certificado do servidor foi verificado, mas não o nome do servidor "
                                     "(sslmode=verify-ca).");
    return used + QStringLiteral("o certificado do servidor não foi verificado (sslmode=%1): a conexão é cifrada, "
                                 "mas nada garante que o servidor seja quem diz ser.")
                      .arg(mode);
}

// *ok depends only on the rights that are missing. Rights beyond those a desk needs are mentioned
// in the text but do not fail the check, so a table owner holding the five needed rights still
// passes.
QString rightsLines(const pg::Rights &r, const QString &user, bool *ok)
{
    QStringList missing;
    // The phrases complete the sentence below, in this order: a user lacking insert and delete
    // reads "faltam os direitos de incluir (INSERT), excluir (DELETE)".
    const std::pair<bool, const char *> needed[] = {
        {r.select, "ler (SELECT)"},
        {r.insert, "incluir (INSERT)"},
        {r.update, "alterar (UPDATE)"},
        {r.remove, "excluir (DELETE)"},
        {r.sequenceUsage, "numerar os lançamentos novos (USAGE na sequência dos IDs)"},
    };
    for (const auto &[has, what] : needed)
        if (!has)
            missing.append(QString::fromUtf8(what));
    *ok = missing.isEmpty();
    QString text = missing.isEmpty()
                       ? QStringLiteral("Direitos de %1: pode ler, incluir, alterar e excluir lançamentos e numerar "
                                        "os novos.")
                             .arg(user)
                       : QStringLiteral("Direitos de %1: faltam os direitos de %2.").arg(user, missing.join(QStringLiteral(", ")));
    QStringList beyond;
    // Each phrase follows the user's name directly, so a new one has to start with a verb. They
    // are narrow literals with accents, hence the fromUtf8 when they are collected.
    const std::pair<bool, const char *> extra[] = {
        {r.owner, "é dono da tabela (pode mudar a sua estrutura)"},
        {r.truncate, "pode esvaziá-la (TRUNCATE)"},
        {r.references, "pode ligar outras tabelas a ela (REFERENCES)"},
        {r.trigger, "pode pôr gatilhos nela (TRIGGER)"},
        {r.sequenceUpdate, "pode mudar a sequência dos IDs (UPDATE, setval)"},
    };
    for (const auto &[has, what] : extra)
        if (has)
            beyond.append(QString::fromUtf8(what));
    if (!beyond.isEmpty())
        text += QStringLiteral(" Além disso, %1 %2; um papel de mesa não precisa disso.")
                    .arg(user, beyond.join(QStringLiteral(", ")));
    return text;
}

// Once connected, it carries on past most findings, so that one run shows as much as possible: a
// table of another shape, missing rights and missing indexes each clear allWell and the next check
// still runs. A refusal by the server ends it early, and so does a missing table, which leaves no
// rights or indexes to examine.
int verify(const QByteArray &conninfo)
{
    int exit = Done;
    const std::unique_ptr<pg::Connection> c = connect(conninfo, &exit);
    if (!c)
        return exit;
    const pg::Target target = c->target();
    out(QStringLiteral("Conexão: estabelecida com %1, como usuário %2 (PostgreSQL %3).")
            .arg(pg::texts::where(target), target.user, versionText(c->serverVersion())));
    out(tlsLine(*c));

    bool allWell = true;
    const pg::ShapeCheck shape = checkTable(*c);
    if (shape.refusal.refused())
        return refused(shape.refusal, *c);
    if (shape.findings.isEmpty()) {
        out(QStringLiteral("Tabela a_pagar: no formato do programa (as 9 colunas, o ID numerado pelo servidor)."));
    } else if (shape.findings.first().kind == pg::Finding::Kind::NoTable) {
        out(QStringLiteral("Tabela a_pagar: não existe; o comando preparar a cria."));
        return Findings;
    } else {
        out(QStringLiteral("Tabela a_pagar: fora do formato do programa, que não a usaria:"));
        for (const pg::Finding &f : shape.findings)
            out(QStringLiteral("  ") + pg::texts::finding(f));
        allWell = false;
    }

    const pg::Rights rights = checkRights(*c);
    if (rights.refusal.refused())
        return refused(rights.refusal, *c);
    bool rightsOk = false;
    out(rightsLines(rights, target.user, &rightsOk));
    // Combined with the earlier value, so that sufficient rights do not hide a table already found
    // to be out of shape.
    allWell = allWell && rightsOk;

    const ledger::DateRule rule;
    const pg::IndexCheck indexes = checkIndexes(*c, rule);
    if (indexes.refusal.refused())
        return refused(indexes.refusal, *c);
    // The total is the sum of both lists: 4 present and 2 missing are reported as "faltam 2 de 6".
    const qsizetype all = indexes.present.size() + indexes.missing.size();
    if (indexes.missing.isEmpty()) {
        out(QStringLiteral("Índices: os %1 das buscas e filtros estão presentes.").arg(all));
    } else {
        out(QStringLiteral("Índices: faltam %1 de %2 (%3); sem eles as buscas e os filtros ficam lentos num livro "
                           "grande, e o comando preparar os cria.")
                .arg(indexes.missing.size())
                .arg(all)
                .arg(indexes.missing.join(QStringLiteral(", "))));
        allWell = false;
    }
    return allWell ? Done : Findings;
}

} // namespace

// The commands, the default role and the exit codes are written out by hand here, so a change to
// any of them in the code has to be repeated in this text.
QString helpText()
{
    return QStringLiteral(
        "Uso: quitarel-servidor COMANDO [CONEXAO] [--papel NOME]\n"
        "\n"
        "Prepara e confere o livro de lançamentos do Quitarel num servidor PostgreSQL,\n"
        "para que várias mesas de um escritório usem o mesmo livro, e leva o livro\n"
        "de uma pasta para o servidor e de volta.\n"
        "\n"
        "Comandos:\n"
        "  preparar CONEXAO [--papel NOME]\n"
        "      Cria no banco a tabela a_pagar, a sequência dos seus IDs e os índices\n"
        "      das buscas e filtros (o que já existe fica como está), e mostra os\n"
        "      GRANT que dão ao papel das mesas (NOME, ou quitarel_mesas) só os\n"
        "      direitos de que ele precisa. Use um usuário que possa criar tabelas\n"
        "      no banco (o dono do banco, por exemplo).\n"
        "  verificar CONEXAO\n"
        "      Confere a conexão, o TLS, os direitos do usuário, a tabela a_pagar e\n"
        "      os índices, e diz como está cada um.\n"
        "  enviar CONEXAO [--papel NOME]\n"
        "      Na pasta do DADOS.mdb: copia todos os lançamentos dele para a tabela\n"
        "      a_pagar do servidor, que deve estar vazia, numa única transação e com\n"
        "      os mesmos IDs, e confere cada um. Um arquivo antigo do Access é\n"
        "      convertido antes, como o programa faz (o original fica em\n"
        "      DADOS-access.mdb). O DADOS.mdb original é guardado, sem alteração, como\n"
        "      DADOS-antes-do-servidor.mdb, e em seu lugar fica um vínculo com o\n"
        "      servidor: a mesma CONEXAO, com o usuário trocado pelo papel das mesas\n"
        "      (NOME, ou quitarel_mesas). Enquanto copia, nenhuma mesa grava no\n"
        "      arquivo; no fim, o comando ainda espera alguns segundos, para que uma\n"
        "      mesa que esperava para gravar seja recusada em vez de gravar no\n"
        "      arquivo guardado. Use o dono da tabela (o usuário do preparar). Se\n"
        "      algo falhar, a pasta e o servidor ficam como estavam.\n"
        "  trazer\n"
        "      Na pasta em que o DADOS.mdb é um vínculo com o servidor: copia os\n"
        "      lançamentos do servidor para um DADOS.mdb comum, que não depende do\n"
        "      servidor, com os mesmos IDs, e confere cada um. O vínculo é guardado\n"
        "      como DADOS-atalho-servidor.mdb. Enquanto copia, as mesas podem ler,\n"
        "      mas não gravar, no servidor. Os lançamentos continuam no servidor.\n"
        "      Se algo falhar, a pasta fica como estava.\n"
        "\n"
        "CONEXAO é uma conexão do PostgreSQL (libpq), por exemplo\n"
        "  \"host=servidor.escritorio dbname=quitarel user=admin sslmode=verify-full\"\n"
        "ou postgresql://admin@servidor.escritorio/quitarel?sslmode=verify-full\n"
        "Ela nunca traz a senha: a senha vem do arquivo ~/.pgpass (ou do que\n"
        "PGPASSFILE indicar), de um arquivo de serviço, do Kerberos ou de um\n"
        "certificado do cliente; se o servidor pedir uma senha que nenhum deles dá,\n"
        "ela é perguntada no terminal, sem aparecer na tela.\n"
        "\n"
        "Códigos de saída:\n"
        "  0  feito; na verificação, tudo como deve ser\n"
        "  1  a verificação encontrou algo fora do lugar, ou a tabela a_pagar do\n"
        "     servidor não existe ou não está no formato do programa (nada foi\n"
        "     alterado)\n"
        "  2  linha de comando errada, ou a conexão traz uma senha ou um parâmetro\n"
        "     que não é aceito\n"
        "  3  não foi possível conectar ao servidor\n"
        "  4  o servidor recusou uma operação, ou a tabela a_pagar do servidor já\n"
        "     tem lançamentos (nada foi alterado)\n"
        "  5  o DADOS.mdb da pasta foi recusado (não existe, está danificado, em uso,\n"
        "     já é um vínculo, ou não é), o nome em que um arquivo seria guardado já\n"
        "     existe, ou a pasta não pôde ser alterada (nada foi alterado)\n"
        "  6  a conferência encontrou uma diferença na cópia (nada foi alterado)\n"
        "  7  interrompido (Ctrl+C) antes do fim (nada foi alterado)\n"
        "  8  um passo falhou e não pôde ser desfeito por inteiro: a mensagem diz\n"
        "     onde ficou cada arquivo e o que fazer\n");
}

// Expects the command as the first argument, without the program's name before it. The checks go
// from the command to its option and then to the connection, and a mistake in any of them returns
// Usage before a command is started.
int run(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return usage(QStringLiteral("Falta o comando."));
    const QString command = arguments.first();
    // Help that was asked for is a result, so it goes to standard output and ends with Done,
    // unlike the pointer to it that usage writes to standard error.
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("ajuda")) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return Done;
    }
    static const QStringList known{QStringLiteral("preparar"), QStringLiteral("verificar"), QStringLiteral("enviar"),
                                   QStringLiteral("trazer")};
    if (!known.contains(command))
        return usage(QStringLiteral("Comando desconhecido: %1.").arg(command));

    QStringList rest = arguments.mid(1);
    if (command == QLatin1String("trazer")) {
        // The connection is the link's, in the folder's DADOS.mdb.
        if (!rest.isEmpty())
            return usage(QStringLiteral("O comando trazer não leva argumentos: ele usa a conexão do vínculo DADOS.mdb "
                                        "desta pasta. Argumentos a mais: %1.")
                             .arg(rest.join(u' ')));
        return bringBack();
    }
    QString role = DefaultDeskRole;
    // Only these two commands take the option. Given to verificar after the connection, it stays
    // in rest and is refused below as an extra argument.
    if (command == QLatin1String("preparar") || command == QLatin1String("enviar")) {
        const qsizetype at = rest.indexOf(QStringLiteral("--papel"));
        // The option may stand before or after the connection. With rest as X, --papel, mesas, at
        // is 1, role becomes mesas and remove(1, 2) leaves just X. A second --papel would stay in
        // rest and be refused as extra.
        if (at >= 0) {
            // The size is tested first, so that a --papel at the very end does not read past the
            // list.
            if (at + 1 >= rest.size() || rest[at + 1].isEmpty())
                return usage(QStringLiteral("Falta o nome do papel depois de --papel."));
            role = rest[at + 1];
            rest.remove(at, 2);
        }
    }
    if (rest.isEmpty())
        return usage(QStringLiteral("Falta a CONEXAO do comando %1.").arg(command));
    if (rest.size() > 1)
        return usage(QStringLiteral("Argumentos a mais para o comando %1: %2.").arg(command, rest.mid(1).join(u' ')));

    const QByteArray conninfo = rest.first().toUtf8();
    // Checked before any attempt to connect, so that a connection text that is not accepted ends
    // as a usage error instead of a failed connection.
    if (const std::optional<pg::LinkRefusal> bad = pg::checkConninfo(conninfo))
        return usage(pg::texts::conninfo(*bad, QStringLiteral("A CONEXAO dada na linha de comando")));

    if (command == QLatin1String("enviar"))
        return send(conninfo, role);
    // Only preparar and verificar can get this far: unknown commands, trazer and enviar have all
    // returned above. A command added to known needs its own branch before this line, or it would
    // run as verify.
    return command == QLatin1String("preparar") ? prepare(conninfo, role) : verify(conninfo);
}

} // namespace server_tool
