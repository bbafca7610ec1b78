// enviar: the folder's DADOS.mdb goes to the server, and a link to the
// server takes its place.
//
// The order is chosen so that every failure leaves the folder and the
// server as they were. The file is opened as the program opens it, and its
// write lock is held from before the first row is read to the end, so no
// desk writes a row that would be left behind. The link is written beside
// it before the server's transaction commits (the likely failures of the
// folder come first); only after the commit are the two names changed,
// each a single step, and if that fails the rows are taken back off the
// server. An old Access file is converted first by the program's own
// conversion, and the conversion is undone on a later failure.

#include "server_tool/commands.h"
#include "server_tool/file_rows.h"
#include "server_tool/folder.h"
#include "server_tool/terminal.h"

#include "ledger/access/conversion.h"
#include "ledger/db/dialect.h"
#include "ledger/db/transaction.h"
#include "ledger/file_checks.h"
#include "ledger/pg/link.h"
#include "ledger/pg/texts.h"
#include "ledger/pg/transfer.h"
#include "ledger/reasons.h"
#include "ledger/sqlite/connection.h"
#include "ledger/store.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <libpq-fe.h>

#include <optional>

namespace server_tool {

namespace pg = ledger::pg;
using ledger::AccessImport;
using ledger::Store;

namespace {

QString untouched() { return QStringLiteral("Nada foi alterado na pasta nem no servidor."); }

// How long the file's lock is kept once DADOS.mdb was replaced under it:
// longer than a desk waits for it, so that a desk that was waiting gives up.
constexpr int WaitOutMs = ledger::db::BusyWaitMs + 1000;

// Rows between two drawings of the bar while they are checked.
constexpr qint64 ShowEvery = 500;

QByteArray quoted(const QByteArray &value)
{
    QByteArray v = value;
    v.replace('\\', "\\\\").replace('\'', "\\'");
    return '\'' + v + '\'';
}

// The link's connection string: the one given, as key='value' pairs, with
// the desks' role as its user.
QByteArray linkConninfo(const QByteArray &conninfo, const QString &role)
{
    PQconninfoOption *options = PQconninfoParse(conninfo.constData(), nullptr);
    QByteArrayList pairs;
    for (PQconninfoOption *o = options; o && o->keyword; ++o)
        if (o->val && qstrcmp(o->keyword, "user") != 0)
            pairs.append(QByteArray(o->keyword) + '=' + quoted(o->val));
    PQconninfoFree(options);
    pairs.append("user=" + quoted(role.toUtf8()));
    return pairs.join(' ');
}

// False only when the file plainly has no table a_pagar, which the
// program would make in it; the program's own open judges anything else.
bool mayHoldLedger(const QString &path)
{
    ledger::Status why = ledger::Status::success();
    const std::unique_ptr<ledger::sqlite::Connection> c = ledger::sqlite::Connection::open(
        ledger::file_checks::native(path), ledger::sqlite::Connection::Access::ReadOnly, QString(), why);
    if (!c)
        return true;
    const std::unique_ptr<ledger::db::Query> q =
        c->prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND lower(name) = 'a_pagar'"));
    return !q->next() || q->integer(0) > 0;
}

QString stageLabel(AccessImport::Stage stage)
{
    switch (stage) {
    case AccessImport::Stage::Reading: break;
    case AccessImport::Stage::Writing: return QStringLiteral("gravando o arquivo convertido");
    case AccessImport::Stage::Checking: return QStringLiteral("conferindo o arquivo convertido");
    case AccessImport::Stage::Preparing: return QStringLiteral("preparando o arquivo convertido");
    case AccessImport::Stage::Waiting: return QStringLiteral("aguardando outra cópia do programa que converte o arquivo");
    }
    return QStringLiteral("lendo o arquivo do Access");
}

QString waitingText()
{
    return QStringLiteral("Aguardando %1 segundos, para que uma mesa que esperava para gravar no arquivo seja "
                          "recusada, e avisada, em vez de gravar num arquivo que ninguém mais usa...")
        .arg(WaitOutMs / 1000);
}

// The first cell where what came back differs from what was sent.
QString difference(const pg::Row &sent, const pg::Row &back)
{
    if (sent.id != back.id)
        return QStringLiteral("o lançamento de ID %1 não voltou do servidor como foi enviado").arg(sent.id);
    for (int c = 1; c < ledger::ColumnCount; ++c)
        if (sent.texts[size_t(c - 1)] != back.texts[size_t(c - 1)])
            return QStringLiteral("o lançamento de ID %1 voltou do servidor com outro valor na coluna %2")
                .arg(sent.id)
                .arg(ledger::quotedName(ledger::columnAt(c)));
    return {};
}

class Sending {
public:
    Sending(const QByteArray &conninfo, const QString &deskRole) : m_conninfo(conninfo), m_role(deskRole) {}
    ~Sending()
    {
        if (!m_linkTemp.isEmpty())
            folder::removeWithJournal(m_linkTemp);
    }
    int run();

private:
    int refuseFolder();
    int checkServer();
    int convert();
    int openFile();
    int prepareLink();
    int copy();
    int putLinkInPlace();
    // Said, with the conversion undone and the desks waited out; the exit
    // code (LeftHalfway when the conversion could not be undone).
    int fail(int exit, const QString &text);
    // What the server said, with the folder and the server as they were.
    int serverFailed(const pg::Refusal &r, int exit = Refused);

    const QString m_path = Store::fileName();
    const QString m_shown = ledger::file_checks::shown(m_path);
    const QString m_kept = folder::sentName();
    QByteArray m_conninfo;
    QString m_role;
    ledger::FileKind m_kind = ledger::FileKind::Missing;
    std::unique_ptr<pg::Connection> m_server;
    std::optional<folder::Interruptions> m_interruptions;
    AccessImport::Result m_converted;
    bool m_convertedHere = false;
    Store m_store;
    std::optional<ledger::db::Transaction> m_lock;
    std::optional<QElapsedTimer> m_replaced;   // since DADOS.mdb was replaced under the lock
    QString m_linkTemp;
    qint64 m_total = 0;
    qint64 m_sent = 0;
    qint64 m_givenUpTo = 0;
    pg::SequenceState m_sequenceBefore;
};

int Sending::run()
{
    if (const int e = refuseFolder())
        return e;
    if (const int e = checkServer())
        return e;
    m_interruptions.emplace();
    for (int (Sending::*step)() : {&Sending::convert, &Sending::openFile, &Sending::prepareLink, &Sending::copy,
                                   &Sending::putLinkInPlace})
        if (const int e = (this->*step)())
            return e;

    err(waitingText());
    folder::waitOut(*m_replaced, WaitOutMs);
    m_lock.reset();   // nothing was written to the file: its lock goes
    m_store.close();

    out((m_sent == 1 ? QStringLiteral("Enviado 1 lançamento do arquivo %1 para %2, conferido.")
                     : QStringLiteral("Enviados %3 lançamentos do arquivo %1 para %2, conferidos um a um."))
            .arg(m_shown, pg::texts::where(m_server->target()), ledger::countText(m_sent)));
    if (m_convertedHere)
        out(QStringLiteral("O arquivo antigo do Access foi convertido antes, como o programa faz, e o original foi "
                           "guardado, sem alteração, como %1.")
                .arg(QFileInfo(m_converted.backupPath).fileName()));
    for (const QString &column : std::as_const(m_converted.extraColumns))
        out(QStringLiteral("A coluna \"%1\" do arquivo do Access não faz parte do Quitarel e não foi enviada; ela "
                           "continua em %2.")
                .arg(column, QFileInfo(m_converted.backupPath).fileName()));
    out((m_convertedHere ? QStringLiteral("O arquivo convertido foi guardado como %1.")
                         : QStringLiteral("O arquivo DADOS.mdb original foi guardado, sem alteração, como %1."))
            .arg(m_kept));
    out(QStringLiteral("Em seu lugar, DADOS.mdb agora é um vínculo com o servidor, como usuário %1: o programa, aberto "
                       "nesta pasta, usa os lançamentos do servidor.")
            .arg(m_role));
    return Done;
}

// What the folder holds, judged before anything is asked of the server.
int Sending::refuseFolder()
{
    const pg::LinkRead link = pg::readLink(m_path);
    if (link.kind == pg::LinkRead::Kind::Link) {
        err(QStringLiteral("O arquivo %1 já é um vínculo com um servidor (%2): os lançamentos já estão lá. %3")
                .arg(m_shown, QString::fromUtf8(link.conninfo), untouched()));
        return FileRefused;
    }
    // A file that cannot be read is said by the program's own checks below.
    if (link.kind == pg::LinkRead::Kind::Refused && link.refusal.kind != pg::LinkRefusal::Kind::Unreadable) {
        err(pg::texts::link(link.refusal, m_path) + u' ' + untouched());
        return FileRefused;
    }
    if (folder::taken(m_kept)) {
        err(QStringLiteral("Já existe nesta pasta o arquivo %1, o nome em que o DADOS.mdb original seria guardado. Um "
                           "arquivo guardado nunca é substituído: mova ou renomeie esse arquivo antes de enviar. %2")
                .arg(m_kept, untouched()));
        return FileRefused;
    }
    m_kind = Store::inspect(m_path);
    if (m_kind != ledger::FileKind::SQLite && m_kind != ledger::FileKind::Jet) {
        // Refused by the program's open before it touches anything.
        Store probe;
        const ledger::Status s = probe.open(m_path);
        ledger::Refusal r = s ? ledger::Refusal::of(ledger::Refusal::Kind::NotSQLite, m_shown) : s.refusal();
        if (m_kind == ledger::FileKind::Ace)
            r.act = ledger::Refusal::Act::Convert;
        err(ledger::reasonText(r));
        err(untouched());
        return FileRefused;
    }
    if (m_kind == ledger::FileKind::SQLite && !mayHoldLedger(m_path)) {
        err(QStringLiteral("O arquivo %1 não tem a tabela a_pagar: não há lançamentos a enviar. %2").arg(m_shown, untouched()));
        return FileRefused;
    }
    return Done;
}

int Sending::checkServer()
{
    int exit = Done;
    m_server = connectToLedger(m_conninfo, untouched(), &exit);
    if (!m_server)
        return exit;
    const pg::Result any = m_server->exec("SELECT EXISTS (SELECT 1 FROM a_pagar)");
    if (!any.ok())
        return serverFailed(any.refusal());
    if (any.text(0, 0) == QLatin1String("t"))
        return serverFailed({}, Refused);
    return Done;
}

int Sending::serverFailed(const pg::Refusal &r, int exit)
{
    const QString at = pg::texts::in(m_server->target());
    // Only the table's owner may set where its numbering goes on.
    const QString owner = r.kind == pg::RefusalKind::InsufficientPrivilege
                              ? QStringLiteral(" O enviar precisa do dono da tabela a_pagar (o usuário do comando "
                                               "preparar).")
                              : QString();
    const QString why = r.refused()
                            ? pg::texts::refusal(r, m_server->target()) + owner
                            : QStringLiteral("A tabela a_pagar %1 já tem lançamentos: o enviar só copia para uma tabela "
                                             "vazia, para não misturar dois livros.")
                                  .arg(at);
    return fail(exit, why + u' ' + untouched());
}

int Sending::convert()
{
    if (m_kind != ledger::FileKind::Jet)
        return Done;
    ProgressBar bar;
    const ledger::Status s = AccessImport::convert(m_path, m_converted, [&](AccessImport::Stage stage, qint64 done, qint64 total) {
        bar.show(done, total, stageLabel(stage));
        return !folder::Interruptions::asked();
    });
    bar.finish();
    if (!s) {
        if (m_converted.cancelled)
            return fail(Interrupted, QStringLiteral("Interrompido durante a conversão do arquivo do Access. %1").arg(untouched()));
        err(QStringLiteral("Não foi possível converter o arquivo %1 do Access.").arg(m_shown));
        err(s.reason());
        return fail(FileRefused, untouched());
    }
    // Converted by another copy of the program meanwhile: its work stays.
    m_convertedHere = !m_converted.convertedElsewhere;
    if (!m_convertedHere)
        m_converted = {};
    return Done;
}

int Sending::openFile()
{
    // A large file opened for the first time gets its indexes, as at the
    // program's start.
    ProgressBar bar;
    m_store.setProgress([&](qint64 done, qint64 total) { bar.show(done, total, QStringLiteral("preparando o arquivo")); });
    const ledger::Status opened = m_store.open(m_path);
    m_store.setProgress({});
    bar.finish();
    if (const ledger::Status &s = opened; !s) {
        err(s.reason());
        return fail(FileRefused, untouched());
    }
    if (!m_store.openNotice().isEmpty())
        err(m_store.openNotice());
    // The write lock, as a desk's write takes it: the desks may go on
    // reading, and their writes wait, then are refused as busy.
    m_lock.emplace(m_store.connection(), ledger::db::Transaction::Kind::Write);
    ledger::Status s = m_lock->begun();
    if (s)
        s = m_store.checkWritable();   // the same file still, and its pages sound
    std::optional<qint64> total;
    if (s)
        total = countRows(m_store.connection(), s);
    if (!s) {
        err(s.reason());
        return fail(FileRefused, untouched());
    }
    m_total = *total;
    // The largest ID the file ever gave, a deleted last entry's too (a
    // file made by another tool may keep no such count).
    ledger::db::Connection &c = m_store.connection();
    const std::unique_ptr<ledger::db::Query> counted =
        c.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'"));
    if (counted->next()) {
        const std::unique_ptr<ledger::db::Query> seq =
            c.prepare(QStringLiteral("SELECT max(seq) FROM sqlite_sequence WHERE name = 'a_pagar'"));
        if (seq->next())
            m_givenUpTo = seq->integer(0);
        s = seq->status();
    }
    if (s)
        s = counted->status();
    if (!s) {
        err(s.reason());
        return fail(FileRefused, untouched());
    }
    return Done;
}

// The link, whole and read back, beside DADOS.mdb under a name of its own.
int Sending::prepareLink()
{
    const QByteArray conninfo = linkConninfo(m_conninfo, m_role);
    int e = folder::makeTemporary(QStringLiteral("."), QStringLiteral("DADOS-vinculo"), folder::modeOf(m_path), &m_linkTemp);
    if (e)
        return fail(FileRefused, QStringLiteral("O vínculo não pôde ser gravado nesta pasta: %1. %2")
                                     .arg(ledger::folderSystemReason(e), untouched()));
    if (const std::optional<pg::LinkRefusal> r = pg::writeLink(m_linkTemp, conninfo)) {
        const QString why = r->kind == pg::LinkRefusal::Kind::WriteFailed
                                ? pg::texts::link(*r, m_linkTemp)
                                : pg::texts::conninfo(*r, QStringLiteral("A conexão do vínculo"));
        return fail(FileRefused, why + u' ' + untouched());
    }
    const pg::LinkRead back = pg::readLink(m_linkTemp);
    if (back.kind != pg::LinkRead::Kind::Link || back.conninfo != conninfo)
        return fail(CheckFailed, QStringLiteral("O vínculo gravado nesta pasta não pôde ser lido de volta como foi "
                                                "gravado. %1")
                                     .arg(untouched()));
    return Done;
}

int Sending::copy()
{
    auto &file = dynamic_cast<ledger::sqlite::Connection &>(m_store.connection());
    FileRows rows(file);
    bool stopped = false;
    pg::Refusal readBack;
    QString differs;
    ProgressBar bar;
    const pg::RowSource next = [&](pg::Row &row) {
        if (folder::Interruptions::asked()) {
            stopped = true;
            return false;
        }
        return rows.next(row);
    };
    const pg::Progress sending = [&](qint64 done, qint64 total) {
        bar.show(done, total, QStringLiteral("enviando os lançamentos"));
    };
    // Inside the transaction, before its commit: every row as the server
    // now holds it, against the file read again. (sendRows sees that the
    // next ID follows the largest.)
    const pg::BeforeCommit check = [&]() {
        if (stopped || rows.bad() || !rows.status())
            return false;
        FileRows again(file);
        qint64 done = 0;
        const pg::Read read = pg::readRowsWithin(*m_server, [&](const pg::Row &back) {
            pg::Row sent;
            if (!again.next(sent)) {
                differs = QStringLiteral("o servidor tem o lançamento de ID %1, que não foi enviado").arg(back.id);
                return false;
            }
            differs = difference(sent, back);
            if (++done % ShowEvery == 0 || done == m_total)
                bar.show(done, m_total, QStringLiteral("conferindo os lançamentos"));
            if (folder::Interruptions::asked())
                stopped = true;
            return differs.isEmpty() && !stopped;
        });
        readBack = read.refusal;
        if (readBack.refused() || !differs.isEmpty() || stopped)
            return false;
        if (pg::Row left; again.next(left)) {
            differs = QStringLiteral("o lançamento de ID %1 não chegou ao servidor").arg(left.id);
            return false;
        }
        return true;
    };
    pg::Sent sent = pg::sendRows(*m_server, next, m_total, sending, check, m_givenUpTo);
    bar.finish();

    switch (sent.fault) {
    case pg::Sent::Fault::None: break;
    case pg::Sent::Fault::NotEmpty: return serverFailed({});
    case pg::Sent::Fault::Stopped:
        if (stopped)
            return fail(Interrupted, QStringLiteral("Interrompido antes do fim. %1").arg(untouched()));
        if (rows.bad())
            return fail(FileRefused,
                        QStringLiteral("O lançamento de ID %1 do arquivo %2 tem na coluna %3 um valor que não é um texto "
                                       "que o servidor guarde como está (bytes que não formam UTF-8, ou um caractere "
                                       "nulo). Corrija esse valor no programa antes de enviar. %4")
                            .arg(rows.bad()->id)
                            .arg(m_shown, ledger::quotedName(rows.bad()->column), untouched()));
        if (!rows.status()) {
            err(rows.status().reason());
            return fail(FileRefused, untouched());
        }
        if (readBack.refused())
            return serverFailed(readBack);
        return fail(CheckFailed, QStringLiteral("A conferência encontrou uma diferença: %1. Nada foi gravado no "
                                                "servidor, e a pasta não foi alterada.")
                                     .arg(differs));
    case pg::Sent::Fault::Refused:
        if (!sent.commitInDoubt)
            return serverFailed(sent.refusal);
        // The answer to the COMMIT was lost with the connection: asked again.
        std::optional<bool> committed;
        if (!m_server->reconnect().failed())
            committed = m_server->committed(sent.xid);
        if (committed == false)
            return serverFailed(sent.refusal);
        if (!committed)
            return fail(LeftHalfway,
                        QStringLiteral("A conexão com o servidor caiu na gravação final, e não se sabe se os lançamentos "
                                       "ficaram gravados %1. A pasta não foi alterada: o programa continua usando o "
                                       "arquivo %2. Antes de enviar de novo, veja se a tabela a_pagar do servidor tem "
                                       "lançamentos, e esvazie-a se tiver.")
                            .arg(pg::texts::in(m_server->target()), m_shown));
        break;
    }
    m_sent = sent.rows;
    m_sequenceBefore = sent.sequenceBefore;
    return Done;
}

int Sending::putLinkInPlace()
{
    bool keeping = false;
    const int e = folder::replaceKeeping(m_path, m_kept, m_linkTemp, &keeping);
    if (e == 0) {
        m_linkTemp.clear();
        m_replaced.emplace();
        m_replaced->start();
        return Done;
    }
    const QString why = keeping ? QStringLiteral("O arquivo %1 não pôde ser guardado como %2: %3.")
                                      .arg(m_shown, m_kept, ledger::folderSystemReason(e))
                                : QStringLiteral("O vínculo não pôde tomar o lugar do arquivo %1: %2.")
                                      .arg(m_shown, ledger::folderSystemReason(e));
    // The rows come off the server again, so that a new try finds it empty.
    if (const pg::Refusal r = pg::undoSend(*m_server, m_sequenceBefore); r.refused())
        return fail(LeftHalfway,
                    why + QStringLiteral(" A pasta não foi alterada, mas os lançamentos enviados não puderam ser "
                                         "retirados do servidor (%1): esvazie a tabela a_pagar do servidor antes de "
                                         "enviar de novo.")
                              .arg(pg::texts::refusal(r, m_server->target())));
    return fail(FileRefused, why + QStringLiteral(" Os lançamentos enviados foram retirados do servidor. ") + untouched());
}

int Sending::fail(int exit, const QString &text)
{
    err(text);
    if (!m_convertedHere)
        return exit;
    // The Access file back under its own name, while the converted file's
    // lock still keeps the desks from writing to it.
    const int e = folder::putInPlace(m_converted.backupPath, m_path);
    const QString backup = QFileInfo(m_converted.backupPath).fileName();
    if (e) {
        err(QStringLiteral("A conversão do arquivo do Access não pôde ser desfeita (%1): o arquivo %2 ficou no formato "
                           "do Quitarel, e o original do Access está em %3.")
                .arg(ledger::folderSystemReason(e), m_shown, backup));
        return LeftHalfway;
    }
    err(QStringLiteral("A conversão do arquivo do Access foi desfeita: %1 é de novo o arquivo original, sem alteração.")
            .arg(m_shown));
    if (m_lock) {
        QElapsedTimer now;
        now.start();
        err(waitingText());
        folder::waitOut(now, WaitOutMs);
    }
    return exit;
}

} // namespace

int send(const QByteArray &conninfo, const QString &deskRole)
{
    Sending sending(conninfo, deskRole);
    return sending.run();
}

} // namespace server_tool
