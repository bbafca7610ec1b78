// trazer: the server's ledger comes back into a DADOS.mdb of the folder's
// own, in the place of the link.
//
// The desks' writes are held out on the server for the whole copy (they
// wait, then are refused as busy), so the copy and its check read one
// state of the ledger. The new file is made by the program's own code,
// as the program makes a ledger, beside the link under a name of its own;
// it is read back through the program's own open and compared with the
// server row by row; only then does it take the link's place, in one step.

#include "server_tool/commands.h"
#include "server_tool/file_rows.h"
#include "server_tool/folder.h"
#include "server_tool/terminal.h"

#include "ledger/db/dialect.h"
#include "ledger/db/transaction.h"
#include "ledger/file_checks.h"
#include "ledger/pg/link.h"
#include "ledger/pg/texts.h"
#include "ledger/pg/transfer.h"
#include "ledger/reasons.h"
#include "ledger/sqlite/connection.h"
#include "ledger/store.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace server_tool {

namespace pg = ledger::pg;
using ledger::Store;

namespace {

QString untouched() { return QStringLiteral("Nada foi alterado na pasta nem no servidor."); }

// Longer than a desk's write waits for a lock: one that was waiting gives
// up before the lock goes, instead of writing to a server nobody reads.
const int WaitOutMs = pg::SessionSettings{}.lockTimeoutMs + 1000;

class Bringing {
public:
    ~Bringing()
    {
        m_file.close();
        if (!m_temp.isEmpty())
            folder::removeWithJournal(m_temp);
    }
    int run();

private:
    int refuseFolder();
    int makeFile();
    int copy();
    int copyRows();
    int check();
    int putInPlace();
    int fail(int exit, const QString &text)
    {
        err(text);
        return exit;
    }
    int fileFailed(const ledger::Status &s)
    {
        err(s.reason());
        return fail(FileRefused, untouched());
    }
    int serverFailed(const pg::Refusal &r) { return fail(Refused, pg::texts::refusal(r, m_server->target()) + u' ' + untouched()); }

    const QString m_path = Store::fileName();
    const QString m_shown = ledger::file_checks::shown(m_path);
    const QString m_kept = folder::broughtName();
    QByteArray m_conninfo;
    std::unique_ptr<pg::Connection> m_server;
    std::optional<pg::Transaction> m_hold;
    std::optional<folder::Interruptions> m_interruptions;
    QString m_temp;
    Store m_file;
    qint64 m_total = 0;
};

int Bringing::run()
{
    if (const int e = refuseFolder())
        return e;
    int exit = Done;
    m_server = connectToLedger(m_conninfo, untouched(), &exit);
    if (!m_server)
        return exit;
    m_interruptions.emplace();
    m_hold.emplace(*m_server);
    if (!m_hold->ok())
        return serverFailed(m_hold->refusal());
    if (const pg::Refusal r = pg::holdWrites(*m_server); r.refused())
        return serverFailed(r);
    for (int (Bringing::*step)() : {&Bringing::makeFile, &Bringing::copy, &Bringing::check, &Bringing::putInPlace})
        if (const int e = (this->*step)())
            return e;
    QElapsedTimer replaced;
    replaced.start();
    err(QStringLiteral("Aguardando %1 segundos, para que uma mesa que esperava para gravar no servidor seja recusada, "
                       "e avisada, em vez de gravar depois que o livro já foi trazido...")
            .arg(WaitOutMs / 1000));
    folder::waitOut(replaced, WaitOutMs);
    (void)m_hold->commit();

    out((m_total == 1 ? QStringLiteral("Trazido para o arquivo %1 o lançamento que estava %2, conferido.")
                      : QStringLiteral("Trazidos para o arquivo %1 os %3 lançamentos que estavam %2, conferidos um a "
                                       "um."))
            .arg(m_shown, pg::texts::in(m_server->target()), ledger::countText(m_total)));
    out(QStringLiteral("Ele não depende do servidor: o programa, aberto nesta pasta, usa os lançamentos dele."));
    out(QStringLiteral("O vínculo com o servidor foi guardado como %1; os lançamentos continuam também no servidor.")
            .arg(m_kept));
    return Done;
}

int Bringing::refuseFolder()
{
    const pg::LinkRead link = pg::readLink(m_path);
    switch (link.kind) {
    case pg::LinkRead::Kind::Link: break;
    case pg::LinkRead::Kind::NotALink:
        return fail(FileRefused, QStringLiteral("O arquivo %1 não é um vínculo com um servidor: os lançamentos já estão "
                                                "nele, e não há de onde trazê-los. Nada foi alterado.")
                                     .arg(m_shown));
    case pg::LinkRead::Kind::Refused:
        return fail(FileRefused, pg::texts::link(link.refusal, m_path) + QStringLiteral(" Nada foi alterado."));
    }
    if (folder::taken(m_kept))
        return fail(FileRefused, QStringLiteral("Já existe nesta pasta o arquivo %1, o nome em que o vínculo seria "
                                                "guardado. Um arquivo guardado nunca é substituído: mova ou renomeie "
                                                "esse arquivo antes de trazer. Nada foi alterado.")
                                     .arg(m_kept));
    m_conninfo = link.conninfo;
    return Done;
}

// A new ledger file, made as the program makes one, under a name of its own.
int Bringing::makeFile()
{
    const int e = folder::makeTemporary(QStringLiteral("."), QStringLiteral("DADOS-trazendo"), folder::modeOf(m_path), &m_temp);
    if (e)
        return fail(FileRefused, QStringLiteral("O novo arquivo DADOS.mdb não pôde ser criado nesta pasta: %1. %2")
                                     .arg(ledger::folderSystemReason(e), untouched()));
    // The program makes its file where nothing is; the name stays ours,
    // and its access is the link's.
    const unsigned mode = folder::modeOf(m_temp);
    QFile::remove(m_temp);
    if (const ledger::Status s = m_file.create(m_temp); !s)
        return fileFailed(s);
    if (::chmod(ledger::file_checks::native(m_temp).constData(), mode_t(mode)) != 0)
        return fail(FileRefused, QStringLiteral("O novo arquivo DADOS.mdb não pôde receber as permissões do vínculo: "
                                                "%1. %2")
                                     .arg(ledger::systemReason(errno), untouched()));
    return Done;
}

int Bringing::copy()
{
    const int e = copyRows();
    m_file.close();   // once its statements are done
    return e;
}

int Bringing::copyRows()
{
    auto &file = dynamic_cast<ledger::sqlite::Connection &>(m_file.connection());
    ledger::db::Transaction write(file, ledger::db::Transaction::Kind::Write);
    if (!write)
        return fileFailed(write.begun());
    const std::unique_ptr<ledger::sqlite::Query> insert = file.query(file.dialect().insert(ledger::Column::ID));
    ledger::Status stored = insert->status();
    bool stopped = false;
    ProgressBar bar;
    const pg::Read read = pg::readRowsWithin(
        *m_server,
        [&](const pg::Row &row) {
            insert->reset();
            insert->bind(1, row.id);
            for (int c = 1; c < ledger::ColumnCount; ++c) {
                const pg::Value &v = row.texts[size_t(c - 1)];
                if (v)
                    insert->bindUtf8(c + 1, *v);
                else
                    insert->bind(c + 1, QVariant());
            }
            stored = insert->run();
            stopped = folder::Interruptions::asked();
            return stored.ok() && !stopped;
        },
        [&](qint64 done, qint64 total) { bar.show(done, total, QStringLiteral("trazendo os lançamentos")); });
    bar.finish();
    if (read.refusal.refused())
        return serverFailed(read.refusal);
    if (!stored)
        return fileFailed(stored);
    if (stopped)
        return fail(Interrupted, QStringLiteral("Interrompido antes do fim. %1").arg(untouched()));
    m_total = read.rows;

    // The next entry's ID follows the server's numbering, so that no ID
    // given out there (to an entry deleted since) is given again.
    const pg::SequenceState seq = pg::sequenceState(*m_server);
    if (seq.refusal.refused())
        return serverFailed(seq.refusal);
    if (seq.called) {
        const std::unique_ptr<ledger::sqlite::Query> raised = file.query(
            QStringLiteral("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = 'a_pagar'"));
        raised->bind(1, seq.lastValue);
        ledger::Status s = raised->run();
        if (s && raised->changes() == 0) {   // no row came: the file has not numbered any yet
            const std::unique_ptr<ledger::sqlite::Query> first =
                file.query(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES ('a_pagar', ?)"));
            first->bind(1, seq.lastValue);
            s = first->run();
        }
        if (!s)
            return fileFailed(s);
    }
    if (const ledger::Status s = write.commit(); !s)
        return fileFailed(s);
    return Done;
}

// The new file as the program opens it, row by row against the server.
int Bringing::check()
{
    if (const ledger::Status s = m_file.open(m_temp); !s)
        return fileFailed(s);
    // Closed before it takes the link's place, once its statements are done.
    const auto closed = qScopeGuard([this] { m_file.close(); });
    auto &file = dynamic_cast<ledger::sqlite::Connection &>(m_file.connection());
    FileRows rows(file);
    QString differs;
    qint64 done = 0;
    ProgressBar bar;
    const pg::Read read = pg::readRowsWithin(*m_server, [&](const pg::Row &want) {
        pg::Row got;
        if (!rows.next(got))
            differs = QStringLiteral("o lançamento de ID %1 não está no novo arquivo").arg(want.id);
        else if (!(got == want))
            differs = QStringLiteral("o lançamento de ID %1 não ficou no novo arquivo como está no servidor").arg(want.id);
        if (++done % 500 == 0 || done == m_total)
            bar.show(done, m_total, QStringLiteral("conferindo os lançamentos"));
        return differs.isEmpty();
    });
    bar.finish();
    if (read.refusal.refused())
        return serverFailed(read.refusal);
    if (differs.isEmpty() && !rows.status())
        return fileFailed(rows.status());
    if (pg::Row extra; differs.isEmpty() && rows.next(extra))
        differs = QStringLiteral("o novo arquivo tem o lançamento de ID %1, que não está no servidor").arg(extra.id);
    if (!differs.isEmpty())
        return fail(CheckFailed, QStringLiteral("A conferência encontrou uma diferença: %1. %2").arg(differs, untouched()));
    return Done;
}

int Bringing::putInPlace()
{
    bool keeping = false;
    const int e = folder::replaceKeeping(m_path, m_kept, m_temp, &keeping);
    if (e == 0) {
        m_temp.clear();
        return Done;
    }
    return fail(FileRefused, (keeping ? QStringLiteral("O vínculo %1 não pôde ser guardado como %2: %3.")
                                            .arg(m_shown, m_kept, ledger::folderSystemReason(e))
                                      : QStringLiteral("O novo arquivo não pôde tomar o lugar do vínculo %1: %2.")
                                            .arg(m_shown, ledger::folderSystemReason(e)))
                                 + u' ' + untouched());
}

} // namespace

int bringBack()
{
    Bringing bringing;
    return bringing.run();
}

} // namespace server_tool
