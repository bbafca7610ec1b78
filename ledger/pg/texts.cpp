/*
 * Turns refusals of the server session, of the link file and of the check of a_pagar into
 * Portuguese sentences. Start-up and statement refusals are converted by refusalOf() and worded by
 * reasonText(), while link and table refusals are worded here, and reasonText() comes back here
 * for them. A link refusal goes through link(), which passes the kinds about the connection string
 * on to conninfo(). No state is kept between calls, and an empty string means that there was
 * nothing to say.
 */
#include "ledger/pg/texts.h"

#include "ledger/file_checks.h"
#include "ledger/pg/refusals.h"
#include "ledger/reasons.h"

namespace ledger::pg::texts {

namespace {

// Takes the relkind letter of PostgreSQL's pg_class. The phrase brings its own article, because
// finding() puts it right after "é": "v" gives "é uma visão (view)". A letter not listed, such as
// "S" for a sequence, gets the general phrase.
QString relationKind(const QString &relkind)
{
    if (relkind == QLatin1String("v"))
        return QStringLiteral("uma visão (view)");
    if (relkind == QLatin1String("m"))
        return QStringLiteral("uma visão materializada");
    if (relkind == QLatin1String("f"))
        return QStringLiteral("uma tabela externa (foreign table)");
    if (relkind == QLatin1String("p"))
        return QStringLiteral("uma tabela particionada");
    return QStringLiteral("outro tipo de objeto");
}

} // namespace

// serverPlace() starts at the noun "banco" with no article, so that "o " here and "no " below both
// fit in front of it.
QString where(const Target &t) { return QStringLiteral("o ") + serverPlace(serverOf(t)); }
QString in(const Target &t) { return QStringLiteral("no ") + serverPlace(serverOf(t)); }

QString startup(const StartupFailure &f) { return reasonText(refusalOf(f)); }

QString refusal(const Refusal &r, const Target &t)
{
    // A Refusal that refused nothing gives an empty string instead of going through refusalOf().
    if (!r.refused())
        return {};
    return reasonText(refusalOf(r, t));
}

// Words the four kinds that concern the connection string itself; other kinds give an empty
// string, so a refusal about the link file must go to link() instead. The subject opens each
// sentence and must be feminine singular, to agree with "vazia" and "lida".
QString conninfo(const LinkRefusal &r, const QString &subject)
{
    const QString key = QString::fromUtf8(r.key);
    using Kind = LinkRefusal::Kind;
    using Why = LinkRefusal::Why;
    switch (r.kind) {
    case Kind::BadText:
        return QStringLiteral("%1 está vazia, não é texto UTF-8 ou passa de %2 bytes.").arg(subject).arg(LinkMaxConninfoBytes);
    // Both texts go in with one arg() call, so a "%1" that happens to stand inside r.detail is
    // left as it is.
    case Kind::BadConninfo: return QStringLiteral("%1 não pôde ser lida: %2").arg(subject, r.detail);
    case Kind::ForbiddenKey:
        switch (r.why) {
        // The sentence names the parameter only; what was given for it is not repeated.
        case Why::Secret:
            return QStringLiteral("%1 traz uma senha (%2). A senha nunca fica gravada num vínculo nem vai na linha de "
                                  "comando: ela vem do arquivo de senhas do PostgreSQL (~/.pgpass) ou de um arquivo "
                                  "de serviço, ou é perguntada na hora.")
                .arg(subject, key);
        case Why::SetByProgram:
            return QStringLiteral("%1 define o parâmetro %2, que o programa define por conta própria em cada conexão.")
                .arg(subject, key);
        // Leaves the inner switch only, and so reaches the general sentence below, which lists
        // what a connection may set.
        case Why::NotForALedger: break;
        }
        return QStringLiteral("%1 traz o parâmetro %2, que não é aceito: só o servidor (host, hostaddr), a porta "
                              "(port), o banco (dbname), o usuário (user), o serviço (service) e as opções de TLS e "
                              "de autenticação.")
            .arg(subject, key);
    case Kind::ForbiddenValue:
        if (r.key == "sslkey")
            return QStringLiteral("%1 pede a chave TLS a um módulo do OpenSSL (sslkey=engine:…), que carregaria "
                                  "código no programa; só é aceito o caminho de um arquivo.")
                .arg(subject);
        // A key other than sslkey is worded as the database name, so a further kind of forbidden
        // value needs a branch of its own before this line.
        return QStringLiteral("%1 traz no nome do banco (%2) outra conexão inteira, o que não é aceito.").arg(subject, key);
    default: return {};
    }
}

QString link(const LinkRefusal &r, const QString &path)
{
    const QString file = file_checks::shown(path);
    using Kind = LinkRefusal::Kind;
    // The kinds about the file return from inside the switch; the ones about its text break out to
    // conninfo() at the end. With no default here, a compiler that checks enum switches can report
    // a kind added later.
    switch (r.kind) {
    case Kind::Unreadable:
        return QStringLiteral("O arquivo %1 não pôde ser lido: %2.").arg(file, systemReason(r.systemError));
    case Kind::NotRegular:
        return QStringLiteral("%1 não é um arquivo comum (é uma pasta, um dispositivo ou outra coisa).").arg(file);
    case Kind::NotOurShape:
        return QStringLiteral("O arquivo %1 é um vínculo com um servidor, mas a tabela %2 não está como o programa a "
                              "grava.")
            .arg(file, QLatin1String(LinkTable));
    case Kind::WithLedger:
        return QStringLiteral("O arquivo %1 tem ao mesmo tempo lançamentos (a tabela a_pagar) e um vínculo com um "
                              "servidor (a tabela %2), e o programa não sabe qual usar.")
            .arg(file, QLatin1String(LinkTable));
    case Kind::RowCount:
        // Zero rows are said as an empty table; another count is written by countText(), so 12345
        // rows read "12.345 linhas".
        if (r.rows == 0)
            return QStringLiteral("O arquivo %1 é um vínculo com um servidor, mas a tabela %2 está vazia.")
                .arg(file, QLatin1String(LinkTable));
        return QStringLiteral("O arquivo %1 é um vínculo com um servidor, mas a tabela %2 tem %3 linhas, e deve ter "
                              "uma só.")
            .arg(file, QLatin1String(LinkTable), countText(r.rows));
    case Kind::NewerFormat:
        return QStringLiteral("O arquivo %1 é um vínculo gravado por uma versão mais nova do programa (formato %2). "
                              "Use essa versão.")
            .arg(file)
            .arg(r.format);
    case Kind::WriteFailed:
        return QStringLiteral("O vínculo %1 não pôde ser gravado: %2.").arg(file, systemReason(r.systemError));
    case Kind::BadText:
    case Kind::BadConninfo:
    case Kind::ForbiddenKey:
    case Kind::ForbiddenValue: break;
    }
    // The subject names the file, so the sentence tells a string stored in a link from one given
    // elsewhere.
    return conninfo(r, QStringLiteral("A conexão gravada no arquivo %1").arg(file));
}

// What f.name and f.detail hold depends on the kind: name is a column, a trigger or a rule, and
// detail is a column's type or, for NotATable, the relkind letter. Each result is a whole
// sentence, since reasonText() sets it between two others.
QString finding(const Finding &f)
{
    using K = Finding::Kind;
    switch (f.kind) {
    case K::NoTable: return QStringLiteral("O banco não tem a tabela a_pagar.");
    case K::NotATable:
        return QStringLiteral("O objeto a_pagar do banco não é uma tabela comum: é %1.").arg(relationKind(f.detail));
    case K::MissingColumn:
        return QStringLiteral("Falta na tabela a_pagar a coluna %1 (o nome deve ser exatamente este, com acentos e "
                              "maiúsculas).")
            .arg(f.name);
    case K::NotText:
        return QStringLiteral("A coluna %1 da tabela a_pagar é do tipo %2, e não de texto (text): o que fosse digitado "
                              "nela poderia ser gravado de outro jeito ou recusado.")
            .arg(f.name, f.detail);
    case K::Generated:
        return QStringLiteral("A coluna %1 da tabela a_pagar é calculada pelo servidor (GENERATED), e o programa não "
                              "poderia gravá-la.")
            .arg(f.name);
    case K::IdNotInteger:
        return QStringLiteral("A coluna ID da tabela a_pagar é do tipo %1, e não um número inteiro (integer ou "
                              "bigint).")
            .arg(f.detail);
    case K::IdNotNumbered:
        return QStringLiteral("A coluna ID da tabela a_pagar não é numerada pelo servidor (nem IDENTITY nem uma "
                              "sequência como valor padrão), e os lançamentos novos ficariam sem ID.");
    case K::IdNotKey:
        return QStringLiteral("A coluna ID da tabela a_pagar não é a chave primária (nem única por si só), e dois "
                              "lançamentos poderiam ter o mesmo ID.");
    case K::Trigger:
        return QStringLiteral("A tabela a_pagar tem o gatilho (trigger) \"%1\", que poderia mudar ou apagar "
                              "lançamentos sem aviso quando o programa grava.")
            .arg(f.name);
    case K::Rule:
        return QStringLiteral("A tabela a_pagar tem a regra (rule) \"%1\", que poderia mudar ou desviar o que o "
                              "programa grava.")
            .arg(f.name);
    case K::RowSecurity:
        return QStringLiteral("A tabela a_pagar tem segurança por linha (row level security), que poderia esconder "
                              "lançamentos ou recusar gravações sem aviso.");
    }
    return {};
}

} // namespace ledger::pg::texts
