// The session ends from outside (SIGTERM or SIGHUP as at logout or
// shutdown, SIGINT as Ctrl+C in a terminal) at any moment: with a grid row
// typed and not yet left, while a question is up, before or after the event
// loop runs, with an entry window open, with another desk doing the same on
// the same folder. Nothing typed is lost: it is stored, or kept beside the
// ledger and offered back at the next start, or said where the session's
// messages go; and nothing under a kept row's name in a shared folder stops
// or steers a desk.

#include "main_window/recovery.h"
#include "support/desk_process.h"
#include "support/temp_ledger.h"

#include <QDir>
#include <QFile>
#include <QtTest/QtTest>

#include <csignal>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using ledger::Column;

namespace {

QVariantList entry(const char *number, const char *description)
{
    return {QString::fromUtf8(number), QVariant(), QVariant(), QVariant(), QVariant(), QString::fromUtf8(description),
            QVariant(), QVariant()};
}

QList<recovery::Row> keptRows(const TempLedger &file)
{
    QList<recovery::Row> rows;
    for (const auto &kept : recovery::find(file.path()).rows)
        rows.append(kept->row());
    return rows;
}

const QHash<Column, QString> typedInGrid{{Column::NroDocumento, QStringLiteral("NF sessão")},
                                         {Column::Descricao, QStringLiteral("Digitada à saída")}};

// The desk is killed by the system the moment it syncs a file to the disk:
// what it was writing is left as it was.
void killedAtSync()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        ::_exit(120);
}

} // namespace

class TestSessionEnd : public QObject {
    Q_OBJECT
private slots:
    void pendingRowAtSignal_data();
    void pendingRowAtSignal();
    void signalDuringQuestion_data();
    void signalDuringQuestion();
    void entryWindowAtSignal_data();
    void entryWindowAtSignal();
    void twoDesksKeepRows();
    void killedWhileKeeping();
    void strangeFileAtKeptName_data();
    void strangeFileAtKeptName();
    void keptDespiteTakenNames();
    void neitherStoredNorKept();
};

void TestSessionEnd::pendingRowAtSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false;
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT) << false;
    QTest::newRow("SIGTERM, file read-only") << int(SIGTERM) << true;
}

// A row typed and not left: stored if the file takes it, kept if not; no
// question either way.
void TestSessionEnd::pendingRowAtSignal()
{
    QFETCH(int, signal);
    QFETCH(bool, readOnly);
    TempLedger file;
    file.insert({QStringLiteral("1"), QVariant(), QVariant(), QVariant(), QVariant(), QStringLiteral("Conta"),
                 QVariant(), QVariant()});

    DeskProcess desk(file.path(), {QStringLiteral("grid")});
    QCOMPARE(desk.waitFor(QStringLiteral("ready")), QStringLiteral("ready"));
    if (readOnly)
        file.setReadOnly(true);

    desk.signal(signal);
    QVERIFY(desk.finish());
    file.setReadOnly(false);
    QVERIFY(desk.endedNormally());
    QCOMPARE(desk.exitCode(), 0);
    // Nobody is there to answer a question or read a refusal.
    QCOMPARE(desk.lines().last(), QStringLiteral("messages 0"));

    const QList<QVariantList> rows = file.rows();
    QCOMPARE(rows.size(), readOnly ? 1 : 2);
    const auto kept = recovery::load(recovery::pathFor(file.path()));
    QCOMPARE(kept.has_value(), readOnly);
    if (readOnly) {
        QCOMPARE(kept->id, 0);
        QCOMPARE(kept->values, typedInGrid);
    } else {
        QCOMPARE(rows.last().at(1), QVariant(QStringLiteral("NF sessão")));
        QCOMPARE(rows.last().at(6), QVariant(QStringLiteral("Digitada à saída")));
    }
}

enum class Question { KeptRowOffer, MissingLedger, ExitQuestion };
Q_DECLARE_METATYPE(Question)

void TestSessionEnd::signalDuringQuestion_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<Question>("question");
    for (const auto &[name, signal] : {std::pair{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}}) {
        QTest::addRow("%s during the offer of a kept row", name) << signal << Question::KeptRowOffer;
        QTest::addRow("%s during the question to create the ledger", name) << signal << Question::MissingLedger;
        QTest::addRow("%s during the exit question, a row typed", name) << signal << Question::ExitQuestion;
    }
}

// A question up when the session ends, before the event loop runs or after:
// the program ends at once, unanswered, and what was typed or kept is still
// there.
void TestSessionEnd::signalDuringQuestion()
{
    QFETCH(int, signal);
    QFETCH(Question, question);
    TempLedger file;
    file.insert(entry("1", "Conta"));
    file.openOnce();
    recovery::Row kept;
    kept.values = {{Column::NroDocumento, QStringLiteral("NF guardada")}};
    QStringList steps;
    QString asked;
    switch (question) {
    case Question::KeptRowOffer:
        QVERIFY(recovery::save(file.path(), kept).ok());
        asked = QStringLiteral("box Linha não gravada | Quando a sessão terminou da última vez");
        break;
    case Question::MissingLedger:
        QVERIFY(QFile::remove(file.path()));
        asked = QStringLiteral("box Quitarel | O arquivo DADOS.mdb não foi encontrado");
        break;
    case Question::ExitQuestion:
        steps = QStringList{QStringLiteral("grid"), QStringLiteral("close")};
        asked = QStringLiteral("box Confirmação ? | Tem certeza que deseja finalizar o sistema ??");
        break;
    }
    const QList<QVariantList> before = question == Question::MissingLedger ? QList<QVariantList>() : file.rows();

    DeskProcess desk(file.path(), steps);
    QVERIFY2(!desk.waitFor(asked).isEmpty(), qPrintable(desk.lines().join(u'\n')));
    desk.signal(signal);
    QVERIFY2(desk.finish(), "the program did not end");
    QVERIFY(desk.endedNormally());
    QCOMPARE(desk.exitCode(), 0);
    QCOMPARE(desk.boxes().size(), 1);

    switch (question) {
    case Question::KeptRowOffer: {
        // Not answered: offered again at the next start.
        QCOMPARE(file.rows(), before);
        const QList<recovery::Row> still = keptRows(file);
        QCOMPARE(still.size(), 1);
        QCOMPARE(still.first().values, kept.values);
        break;
    }
    case Question::MissingLedger:
        QCOMPARE(folderEntries(file.folder()), QStringList());
        break;
    case Question::ExitQuestion:
        QCOMPARE(file.rows().size(), before.size() + 1);
        QCOMPARE(file.rows().last().at(1), QVariant(QStringLiteral("NF sessão")));
        QVERIFY(keptRows(file).isEmpty());
        break;
    }
}

void TestSessionEnd::entryWindowAtSignal_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("window");
    QTest::newRow("Novo Lançamento, SIGTERM") << int(SIGTERM) << QStringLiteral("novo");
    QTest::newRow("Novo Lançamento, SIGHUP") << int(SIGHUP) << QStringLiteral("novo");
    QTest::newRow("Alteração de Registro, SIGTERM") << int(SIGTERM) << QStringLiteral("alterar");
}

// Text typed into an open entry window is kept, not stored behind the
// user's back, and comes back into the same window at the next start, where
// the user stores it.
void TestSessionEnd::entryWindowAtSignal()
{
    QFETCH(int, signal);
    QFETCH(QString, window);
    const bool novo = window == QLatin1String("novo");
    TempLedger file;
    const qint64 id = file.insert({QStringLiteral("NF 1"), QStringLiteral("05/03/2026"), QStringLiteral("100,00"),
                                   QStringLiteral("7"), QStringLiteral("Boleto"), QStringLiteral("Conta de luz"),
                                   QStringLiteral("01/03/2026"), QVariant()});
    file.openOnce();
    const QList<QVariantList> before = file.rows();

    {
        DeskProcess desk(file.path(), {window});
        QCOMPARE(desk.waitFor(QStringLiteral("ready")), QStringLiteral("ready"));
        desk.signal(signal);
        QVERIFY(desk.finish());
        QVERIFY(desk.endedNormally());
        QCOMPARE(desk.exitCode(), 0);
    }
    QCOMPARE(file.rows(), before);
    const QList<recovery::Row> kept = keptRows(file);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().place, novo ? recovery::Place::NewEntry : recovery::Place::EditEntry);
    QCOMPARE(kept.first().id, novo ? 0 : id);
    QCOMPARE(kept.first().values.value(Column::Descricao),
             novo ? QStringLiteral("Digitada na janela") : QStringLiteral("Alterada à saída"));

    // The next start: back into the window, and stored from there.
    DeskProcess next(file.path(), {QStringLiteral("yes"), QStringLiteral("incluir"), QStringLiteral("ok")});
    QCOMPARE(next.waitFor(QStringLiteral("ready")), QStringLiteral("ready"));
    next.signal(SIGTERM);
    QVERIFY(next.finish());
    QCOMPARE(next.exitCode(), 0);
    QCOMPARE(next.boxes().size(), 2);
    QVERIFY2(next.boxes().first().startsWith(QStringLiteral("Texto não gravado | ")), qPrintable(next.boxes().first()));
    QVERIFY2(next.boxes().last().startsWith(QStringLiteral("Sucesso")), qPrintable(next.boxes().last()));
    QVERIFY(keptRows(file).isEmpty());
    const QList<QVariantList> rows = file.rows();
    if (novo) {
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.last().at(ledger::index(Column::NroDocumento)), QVariant(QStringLiteral("NF janela")));
        QCOMPARE(rows.last().at(ledger::index(Column::ValorDocumento)), QVariant(QStringLiteral("250,00")));
        QCOMPARE(rows.last().at(ledger::index(Column::Descricao)), QVariant(QStringLiteral("Digitada na janela")));
        QVERIFY(!rows.last().at(ledger::index(Column::DataPagamento)).toString().isEmpty());   // "Pago"
    } else {
        QVariantList changed = before.first();
        changed[ledger::index(Column::Descricao)] = QStringLiteral("Alterada à saída");
        QCOMPARE(rows, QList<QVariantList>{changed});
    }
}

// Two desks on one folder keep a refused row at the same moment: each is
// kept, neither over the other.
void TestSessionEnd::twoDesksKeepRows()
{
    TempLedger file;
    file.openOnce();
    DeskProcess one(file.path(), {QStringLiteral("grid=NF mesa 1")});
    DeskProcess two(file.path(), {QStringLiteral("grid=NF mesa 2")});
    QCOMPARE(one.waitFor(QStringLiteral("ready")), QStringLiteral("ready"));
    QCOMPARE(two.waitFor(QStringLiteral("ready")), QStringLiteral("ready"));
    file.setReadOnly(true);
    one.signal(SIGTERM);
    two.signal(SIGTERM);
    QVERIFY(one.finish() && two.finish());
    file.setReadOnly(false);
    QCOMPARE(one.exitCode(), 0);
    QCOMPARE(two.exitCode(), 0);

    QStringList numbers;
    for (const recovery::Row &row : keptRows(file))
        numbers.append(row.values.value(Column::NroDocumento));
    numbers.sort();
    QCOMPARE(numbers, (QStringList{QStringLiteral("NF mesa 1"), QStringLiteral("NF mesa 2")}));
    QCOMPARE(folderEntries(file.folder()),
             (QStringList{QStringLiteral("DADOS-linha-nao-gravada-2.json"), QStringLiteral("DADOS-linha-nao-gravada.json"),
                          QStringLiteral("DADOS.mdb")}));
}

// Killed while it writes the kept row: what it wrote is offered back at the
// next start, and stored from there.
void TestSessionEnd::killedWhileKeeping()
{
    TempLedger file;
    file.openOnce();
    {
        DeskProcess desk(file.path(), {QStringLiteral("grid")}, QProcessEnvironment::systemEnvironment(), killedAtSync);
        QCOMPARE(desk.waitFor(QStringLiteral("ready")), QStringLiteral("ready"));
        file.setReadOnly(true);
        desk.signal(SIGTERM);
        QVERIFY(desk.finish());
        file.setReadOnly(false);
        QVERIFY(!desk.endedNormally());
    }
    const QStringList left = folderEntries(file.folder());
    QCOMPARE(left.size(), 2);
    QVERIFY2(left.first().startsWith(QStringLiteral("DADOS-linha-nao-gravada.json.")) && left.first().endsWith(".tmp"),
             qPrintable(left.join(u' ')));

    DeskProcess next(file.path(), {QStringLiteral("yes")});
    QCOMPARE(next.waitFor(QStringLiteral("ready")), QStringLiteral("ready"));
    next.signal(SIGTERM);
    QVERIFY(next.finish());
    QCOMPARE(next.exitCode(), 0);
    QCOMPARE(next.boxes().size(), 1);
    QVERIFY(next.boxes().first().startsWith(QStringLiteral("Linha não gravada | Quando a sessão terminou")));
    QCOMPARE(file.count(), 1);
    QCOMPARE(file.rows().first().at(1), QVariant(QStringLiteral("NF sessão")));
    QCOMPARE(folderEntries(file.folder()), QStringList{QStringLiteral("DADOS.mdb")});
}

void TestSessionEnd::strangeFileAtKeptName_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("a link to /dev/zero") << QStringLiteral("/dev/zero")
                                          << QStringLiteral("um link simbólico, que aponta para /dev/zero");
    QTest::newRow("a link to /dev/urandom") << QStringLiteral("/dev/urandom")
                                             << QStringLiteral("um link simbólico, que aponta para /dev/urandom");
    QTest::newRow("a FIFO") << QStringLiteral("fifo") << QStringLiteral("um pipe nomeado (FIFO)");
    QTest::newRow("a file larger than any kept row") << QStringLiteral("large")
                                                     << QStringLiteral("um arquivo de 65 MB, grande demais");
    QTest::newRow("a link to a kept row of another folder") << QStringLiteral("outside")
                                                            << QStringLiteral("um link simbólico, que aponta para ");
}

// Whatever another user of a shared folder puts under the kept row's name
// is not read, not offered, not changed: the desk says what it found, and
// starts.
void TestSessionEnd::strangeFileAtKeptName()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    TempLedger file;
    file.openOnce();
    TempLedger elsewhere;
    const QByteArray trap = QFile::encodeName(recovery::pathFor(file.path()));
    QByteArray outsideBytes;
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(trap.constData(), 0666), 0);
    } else if (kind == QLatin1String("large")) {
        QFile large(QFile::decodeName(trap));
        QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(65 * 1024 * 1024));
    } else if (kind == QLatin1String("outside")) {
        recovery::Row foreign;
        foreign.values = {{Column::NroDocumento, QStringLiteral("NF de fora")}};
        const recovery::Saved saved = recovery::save(elsewhere.path(), foreign);
        QVERIFY(saved.ok());
        QFile outside(saved.path);
        QVERIFY(outside.open(QIODevice::ReadOnly));
        outsideBytes = outside.readAll();
        QCOMPARE(::symlink(QFile::encodeName(saved.path).constData(), trap.constData()), 0);
    } else {
        QCOMPARE(::symlink(QFile::encodeName(kind).constData(), trap.constData()), 0);
    }
    struct stat before {};
    QCOMPARE(::lstat(trap.constData(), &before), 0);

    DeskProcess desk(file.path(), {QStringLiteral("ok")});
    QCOMPARE(desk.waitFor(QStringLiteral("ready"), 20000), QStringLiteral("ready"));
    desk.signal(SIGTERM);
    QVERIFY(desk.finish());
    QCOMPARE(desk.exitCode(), 0);
    QCOMPARE(desk.boxes().size(), 1);
    QVERIFY2(desk.boxes().first().contains(QStringLiteral("DADOS-linha-nao-gravada.json: ") + said),
             qPrintable(desk.boxes().first()));
    QCOMPARE(file.count(), 0);

    struct stat after {};
    QCOMPARE(::lstat(trap.constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    if (kind == QLatin1String("outside")) {
        QFile outside(recovery::pathFor(elsewhere.path()));
        QVERIFY(outside.open(QIODevice::ReadOnly));
        QCOMPARE(outside.readAll(), outsideBytes);
    }
}

// The kept row's names taken (a folder at the first, the desk's own
// temporary name a file): the row is kept under the next free one.
void TestSessionEnd::keptDespiteTakenNames()
{
    TempLedger file;
    file.openOnce();
    QVERIFY(QDir(file.folder()).mkdir(QStringLiteral("DADOS-linha-nao-gravada.json")));
    DeskProcess desk(file.path(), {QStringLiteral("ok"), QStringLiteral("grid")});
    QCOMPARE(desk.waitFor(QStringLiteral("ready")), QStringLiteral("ready"));
    {
        QFile taken(recovery::pathFor(file.path()) + QStringLiteral(".%1.tmp").arg(desk.pid()));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("de outro programa");
    }
    file.setReadOnly(true);
    desk.signal(SIGTERM);
    QVERIFY(desk.finish());
    file.setReadOnly(false);
    QCOMPARE(desk.exitCode(), 0);
    const recovery::Found found = recovery::find(file.path());
    QCOMPARE(found.rows.size(), size_t(1));
    QCOMPARE(found.rows.front()->row().values, typedInGrid);
    QVERIFY(QFile::exists(QDir(file.folder()).filePath(QStringLiteral("DADOS-linha-nao-gravada-2.json"))));
    QCOMPARE(found.strays.size(), 2);
}

// A row that can be neither stored nor kept (no room on the disk) is not
// lost without a trace: the program says what it was where the session's
// messages go, and ends with a failure.
void TestSessionEnd::neitherStoredNorKept()
{
    TempLedger file;
    file.openOnce();
    const QList<QVariantList> before = file.rows();
    DeskProcess desk(file.path(), {QStringLiteral("grid")}, QProcessEnvironment::systemEnvironment(), noRoomOnDisk);
    QCOMPARE(desk.waitFor(QStringLiteral("ready")), QStringLiteral("ready"));
    desk.signal(SIGTERM);
    QVERIFY(desk.finish());
    QVERIFY(desk.endedNormally());
    QCOMPARE(desk.exitCode(), 1);
    const QString said = desk.errors();
    QVERIFY2(said.contains(QStringLiteral("Quitarel: a sessão terminou. Não foi possível guardar a linha digitada na "
                                          "grade em ")),
             qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("Nr. Documento: NF sessão\nDescrição: Digitada à saída")), qPrintable(said));
    QCOMPARE(file.rows(), before);
    QCOMPARE(folderEntries(file.folder()), QStringList{QStringLiteral("DADOS.mdb")});
}

QTEST_GUILESS_MAIN(TestSessionEnd)
#include "tst_session_end.moc"
