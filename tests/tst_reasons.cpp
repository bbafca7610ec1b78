// Every refusal of the ledger, word for word as the user reads it, reached
// the way the program reaches it: a file as it is found, a fault after the
// open, a row or a value the record source turns away, a statement it does
// not take, and each SQLite result code. In the texts, %F is the ledger's
// path as the user reads it, %D its folder, %J its journal, %T where a link
// points.

#include "support/bad_files.h"
#include "support/hot_journal.h"
#include "support/temp_ledger.h"

#include "ledger/entry.h"
#include "ledger/file_checks.h"
#include "ledger/reasons.h"
#include "ledger/pg/refusals.h"
#include "ledger/record_source.h"
#include "ledger/sqlite/connection.h"
#include "ledger/sqlite/dialect.h"
#include "ledger/statement.h"
#include "ledger/store.h"
#include "ledger/values.h"
#include "support/dates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sqlite3.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace ledger;

namespace {

// Fills %X, the advice in the rows for an empty or damaged file, for one that is no SQLite
// database and for a view in the table's place.
const QString fix = QStringLiteral("Restaure uma cópia de segurança do arquivo, ou retire-o desta pasta para que o "
                                   "programa crie um arquivo novo e vazio.");
// Fills %U, the closing promise of a refused open. Rows where a recovery was tried first end with
// the sentence in restored instead, because there the file and its journal were put back rather
// than left alone.
const QString untouched = QStringLiteral("O arquivo não foi alterado.");

// The text with its placeholders filled in for the ledger at path.
QString filled(QString text, const QString &path)
{
    // text is taken by value, so each replace changes this copy in place and the calls can be
    // chained. %T names contas/DADOS.mdb in the ledger's folder and must stay the target that the
    // dangling link row gives to symlink. The %S of the server texts is not known here;
    // serverCodes fills it itself.
    return text.replace(QStringLiteral("%F"), file_checks::shown(path))
        .replace(QStringLiteral("%J"), file_checks::shown(path + QStringLiteral("-journal")))
        .replace(QStringLiteral("%D"), file_checks::shown(QFileInfo(path).path()))
        .replace(QStringLiteral("%T"), file_checks::shown(QFileInfo(path).path() + QStringLiteral("/contas/DADOS.mdb")))
        .replace(QStringLiteral("%X"), fix)
        .replace(QStringLiteral("%U"), untouched);
}

// A real SQLite file made with the given statements.
QByteArray sqliteFile(const QStringList &statements)
{
    // The tests use fileVersions as one image of the file per statement, so the last image is the
    // file after all of them.
    return fileVersions(statements).last();
}

// For tables whose ID column is declared differently: the caller gives the whole column list,
// usually its own ID declaration followed by the other eight columns cut from the real statement.
QString table(const QString &columns) { return QStringLiteral("CREATE TABLE a_pagar (%1)").arg(columns); }

// The table's nine columns as the program makes them, with one declaration
// replaced.
QString tableWith(const QString &from, const QString &to)
{
    // from has to match the program's CREATE TABLE text exactly, quotes and commas included. Where
    // it matches nothing, replace leaves the text alone, and the row would be tested with a
    // perfectly good table.
    return QString(sqlite::dialect().createTable()).replace(from, to);
}

QByteArray accessHeader(const char *kind)
{
    // 2048 zero bytes, then a 1 at offset 1 and the format's name from offset 4. Both names used,
    // "Standard Jet DB" and "Standard ACE DB", have 15 characters, so they replace 15 bytes by 15
    // and the length stays 2048.
    QByteArray b(2048, '\0');
    b[1] = '\x01';
    b.replace(4, 15, kind);
    return b;
}

// rows entries whose amounts a change can rewrite in place.
QString fill(int rows)
{
    // The recursive query counts from 1 up to rows; 1 is put in before the test, so even 0 would
    // give one entry. printf pads each description with 100 spaces, which spreads the entries over
    // many pages: 400 of them take more than 40000 bytes. '10,00' has as many characters as the
    // '99,99' written later, so that update need not move anything. arg fills %1 and leaves the
    // %-*s of SQLite's printf as it is.
    return QStringLiteral("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < %1) "
                          "INSERT INTO a_pagar (nro_documento, valor_documento, \"Descrição\") "
                          "SELECT i, '10,00', 'Lançamento de teste número ' || i || printf('%-*s', 100, '') FROM k")
        .arg(rows);
}

bool write(const QString &path, const QByteArray &bytes) { return writeFile(path, bytes); }

// Holds the lock a copy of the program takes while it undoes an
// interrupted change.
struct RecoveryHold {
    int fd = -1;
    // Takes the lock at once, and the object's lifetime is the lock's: whoever needs the ledger
    // held keeps the object alive. The file must exist already, as the open does not create it.
    explicit RecoveryHold(const QString &path)
    {
        // Opened for writing as well as reading, because a write lock is refused on a descriptor
        // that cannot write.
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        // The braces zero every field, and l_pid has to be 0 for the F_OFD_SETLK call below.
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        // One byte at 1073741824 + 1024 = 1073742848. A lock may lie beyond the end of a file, so
        // this does not make the ledger grow.
        l.l_start = 0x40000000 + 1024;
        l.l_len = 1;
        // An F_OFD_SETLK lock belongs to this open of the file, not to the process. An ordinary
        // fcntl lock would not stand in the way of the Store, which runs in the same process, and
        // would be lost as soon as any other descriptor of the file was closed. A failure ends the
        // program, since a test without the lock would prove nothing.
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &l) != 0)
            qFatal("cannot hold the recovery lock");
    }
    // Closing the one descriptor of this open gives the lock back; no unlock call is needed.
    ~RecoveryHold() { ::close(fd); }
};

using Setup = std::function<bool(const QString &path)>;

} // namespace

// Lets a std::function travel as a test data column, through addColumn<Setup> and QFETCH. The
// macro specializes a Qt template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)

class TestReasons : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the tests in this order and calls each _data slot just before the test it
    // feeds; undoneNotice has a single case and needs none.
    void opening_data();
    void opening();
    void undoneNotice();
    void creating_data();
    void creating();
    void afterOpening_data();
    void afterOpening();
    void rows_data();
    void rows();
    void statements_data();
    void statements();
    void engineCodes_data();
    void engineCodes();
    void serverCodes_data();
    void serverCodes();
    void phrases_data();
    void phrases();
};

// A file found as the setup leaves it, and what the open says of it.
void TestReasons::opening_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("text");

    // b is captured by value because the setup runs later, in opening, when the locals of this
    // slot are gone.
    const auto bytes = [](const QByteArray &b) { return Setup([b](const QString &p) { return write(p, b); }); };
    // The eight text columns' declarations.
    const QString create = sqlite::dialect().createTable();
    // "AUTOINCREMENT, " has 15 characters, so from is where the second column begins, just past
    // the ID declaration. The length size - from - 1 then leaves out the closing parenthesis,
    // which has to be the statement's last character. What remains can follow another ID
    // declaration inside table().
    const qsizetype from = create.indexOf(QStringLiteral("AUTOINCREMENT, ")) + 15;
    const QString eight = create.mid(from, create.size() - from - 1);

    // The setup does nothing and still reports success, so the open meets an empty folder.
    QTest::newRow("missing") << Setup([](const QString &) { return true; }) << "O arquivo %F não foi encontrado.";
    QTest::newRow("empty") << bytes(QByteArray())
                           << "O arquivo %F está vazio (0 bytes) e não contém os lançamentos. %X %U";
    // The target is relative, so the system looks for it from the link's own folder; contas is not
    // made, and the link leads nowhere.
    QTest::newRow("dangling link")
        << Setup([](const QString &p) { return ::symlink("contas/DADOS.mdb", QFile::encodeName(p).constData()) == 0; })
        << "O arquivo %F é um atalho (link simbólico) para %T, que não existe. Recoloque o arquivo no lugar para onde "
           "o atalho aponta, ou apague o atalho para que o programa crie um arquivo novo e vazio. O atalho não foi "
           "alterado.";
    // The link's target is its own name. That holds as long as Store::fileName(), which gives the
    // path in opening, is DADOS.mdb; with another name this would be a second dangling link.
    QTest::newRow("link loop")
        << Setup([](const QString &p) { return ::symlink("DADOS.mdb", QFile::encodeName(p).constData()) == 0; })
        << "O arquivo %F é um atalho (link simbólico) que leva, direta ou indiretamente, a si mesmo, e não a um "
           "arquivo. Corrija ou apague o atalho. Nada foi alterado.";
    QTest::newRow("Access (Jet)") << bytes(accessHeader("Standard Jet DB"))
                                  << "O arquivo %F está no formato do Microsoft Access, que este programa não abre. %U";
    QTest::newRow("Access (ACE)") << bytes(accessHeader("Standard ACE DB"))
                                  << "O arquivo %F está no formato do Microsoft Access, que este programa não abre. %U";
    QTest::newRow("not SQLite") << bytes("Contas a pagar\n1;123;05/03/2026\n")
                                << "O arquivo %F não é um banco de dados de lançamentos (SQLite). %X %U";
    // A sound ledger of 40 entries, shared by the rows below where the table is good and something
    // else is wrong: the length, the permissions or a lock held by another copy.
    const QByteArray whole = sqliteFile({sqlite::dialect().createTable(), fill(40)});
    // Ten bytes less leave the header whole and the last page short, so the file is still
    // recognised as SQLite and is reported as damaged.
    QTest::newRow("cut short") << bytes(whole.chopped(10)) << "O arquivo %F está danificado e não pode ser usado. %X %U";
    // The length 16 takes in the literal's terminating zero, which is part of SQLite's 16-byte
    // signature. With the 4080 bytes of the loop the file has 4096. The signature is what sets
    // this row apart from "not SQLite": the file claims the format and fails afterwards.
    QByteArray garbage("SQLite format 3", 16);
    // The filling is computed, not random, so a failure can be repeated: i = 0 gives 11, i = 1
    // gives 48, and i = 7 gives 270, kept as 14 by the mask.
    for (int i = 0; i < 4080; ++i)
        garbage.append(char((i * 37 + 11) & 0xff));
    QTest::newRow("garbage after the header") << bytes(garbage)
                                              << "O arquivo %F está danificado e não pode ser usado. %X %U";
    QTest::newRow("read-only")
        << Setup([whole](const QString &p) { return write(p, whole) && ::chmod(QFile::encodeName(p).constData(), 0444) == 0; })
        << "O arquivo %F está protegido contra gravação (somente leitura). Retire a proteção do arquivo, ou peça "
           "permissão de gravação a quem cuida do computador, e abra o programa novamente. %U";
    // Each a_pagar in the statement becomes contas, so the view shows a complete table under the
    // expected name. All the columns are there, and the refusal can come just from its being a
    // view.
    QTest::newRow("a view")
        << bytes(sqliteFile({QString(sqlite::dialect().createTable()).replace(QStringLiteral("a_pagar"), QStringLiteral("contas")),
                             QStringLiteral("CREATE VIEW a_pagar AS SELECT * FROM contas")}))
        << "O arquivo %F tem um objeto chamado a_pagar que não é uma tabela de lançamentos. %X %U";
    // The text taken out starts with the comma before the column, so the statement stays valid.
    QTest::newRow("one column missing")
        << bytes(sqliteFile({tableWith(QStringLiteral(", \"data_pagamento\" TEXT"), QString())}))
        << "O arquivo %F tem a tabela a_pagar, mas faltam nela as colunas: data_pagamento (os nomes devem ser "
           "exatamente estes, com acentos e maiúsculas). Use um arquivo DADOS.mdb com a tabela completa. %U";
    // SQLite itself treats \"descrição\" and \"Descrição\" as the same name, since they differ in
    // an ASCII letter. The ledger asks for the exact spelling, so the renamed column counts as
    // missing along with the one removed.
    QTest::newRow("two columns missing")
        << bytes(sqliteFile({tableWith(QStringLiteral(", \"data_pagamento\" TEXT"), QString())
                                 .replace(QStringLiteral("\"Descrição\""), QStringLiteral("\"descrição\""))}))
        << "O arquivo %F tem a tabela a_pagar, mas faltam nela as colunas: Descrição, data_pagamento (os nomes devem "
           "ser exatamente estes, com acentos e maiúsculas). Use um arquivo DADOS.mdb com a tabela completa. %U";
    QTest::newRow("ID not INTEGER")
        << bytes(sqliteFile({table(QStringLiteral("\"ID\" TEXT PRIMARY KEY, ") + eight)}))
        << "No arquivo %F, a coluna ID da tabela a_pagar não é numerada pelo próprio arquivo (INTEGER PRIMARY KEY), e "
           "o programa não poderia incluir lançamentos. Use um arquivo DADOS.mdb com a tabela correta. %U";
    // RAISE(IGNORE) in a BEFORE trigger drops the insert and reports no error: the program would
    // believe an entry saved that is not in the file. Hence the refusal at the open, before
    // anything is written.
    QTest::newRow("one trigger")
        << bytes(sqliteFile({sqlite::dialect().createTable(), QStringLiteral("CREATE TRIGGER ignora BEFORE INSERT ON a_pagar BEGIN "
                                                              "SELECT RAISE(IGNORE); END")}))
        << "O arquivo %F tem o gatilho (trigger) \"ignora\", que age sobre a tabela a_pagar por conta própria e "
           "poderia mudar ou apagar lançamentos sem aviso quando o programa grava. O programa não usa um arquivo "
           "assim. Use um arquivo DADOS.mdb sem gatilhos. %U";
    // ignora is created first, yet the text names apaga first: the expected order is by name, not
    // by creation.
    QTest::newRow("two triggers")
        << bytes(sqliteFile({sqlite::dialect().createTable(),
                             QStringLiteral("CREATE TRIGGER ignora BEFORE INSERT ON a_pagar BEGIN SELECT RAISE(IGNORE); END"),
                             QStringLiteral("CREATE TRIGGER apaga AFTER INSERT ON a_pagar BEGIN DELETE FROM a_pagar; END")}))
        << "O arquivo %F tem os gatilhos (triggers) \"apaga\", \"ignora\", que agem sobre a tabela a_pagar por conta "
           "própria e poderiam mudar ou apagar lançamentos sem aviso quando o programa grava. O programa não usa um "
           "arquivo assim. Use um arquivo DADOS.mdb sem gatilhos. %U";
    QTest::newRow("one column not text")
        << bytes(sqliteFile({tableWith(QStringLiteral("\"nro_documento\" TEXT"), QStringLiteral("\"nro_documento\" INTEGER"))}))
        << "No arquivo %F, a coluna nro_documento (INTEGER) da tabela a_pagar não é de texto (TEXT), e o que fosse "
           "digitado nela poderia ser gravado de outro jeito (\"007\" como 7, \"1.50\" como 1.5). Use um arquivo "
           "DADOS.mdb com a tabela correta. %U";
    // Taking TEXT away leaves cod_fornecedor with no declared type, which the text shows as "sem
    // tipo" in the place of a type's name. Two columns also bring the plural wording.
    QTest::newRow("two columns not text")
        << bytes(sqliteFile({tableWith(QStringLiteral("\"valor_documento\" TEXT"), QStringLiteral("\"valor_documento\" REAL"))
                                 .replace(QStringLiteral("\"cod_fornecedor\" TEXT"), QStringLiteral("\"cod_fornecedor\""))}))
        << "No arquivo %F, as colunas valor_documento (REAL), cod_fornecedor (sem tipo) da tabela a_pagar não são de "
           "texto (TEXT), e o que fosse digitado nelas poderia ser gravado de outro jeito (\"007\" como 7, \"1.50\" "
           "como 1.5). Use um arquivo DADOS.mdb com a tabela correta. %U";
    // In SQLite, INTEGER PRIMARY KEY DESC is a special case: the column does not become the row's
    // own number, and an insert that gives no ID leaves it NULL. The declaration looks right, so
    // the type and the primary key alone are not enough to accept a table.
    QTest::newRow("ID DESC")
        << bytes(sqliteFile({table(QStringLiteral("\"ID\" INTEGER PRIMARY KEY DESC, ") + eight)}))
        << "No arquivo %F, a coluna ID da tabela a_pagar não é numerada pelo próprio arquivo (INTEGER PRIMARY KEY, em "
           "ordem crescente, numa tabela comum), e os lançamentos novos ficariam sem ID. Use um arquivo DADOS.mdb "
           "com a tabela correta. %U";
    // A setup returns a bool and has nowhere to keep a lock, so it leaves an empty .hold file
    // beside the ledger as a sign for opening, which takes the lock itself.
    QTest::newRow("recovered by another copy")
        << Setup([whole](const QString &p) { return write(p, whole) && write(p + QStringLiteral(".hold"), {}); })
        << "O arquivo %F está sendo recuperado por outra cópia do programa, que desfaz uma alteração interrompida. "
           "Aguarde até que ela termine e abra o programa novamente. %U";

    // Journals left by an interrupted change.
    const QString change = QStringLiteral("UPDATE a_pagar SET valor_documento = '99,99' WHERE \"ID\" % 7 = 3");
    // The versions are v[0] the empty table, v[1] 400 entries at 10,00, v[2] with the IDs 3, 10,
    // 17 and so on (57 of them) at 99,99, and v[3] with all at 99,99, since OR 1 makes the
    // condition true for each row. The journals below are built from neighbouring versions.
    const QList<QByteArray> v = fileVersions({sqlite::dialect().createTable(), fill(400), change, change + QStringLiteral(" OR 1")});
    // Writes the ledger and, beside it, the journal under the name SQLite gives it. The setup
    // keeps copies of both, as it runs after this slot has ended.
    const auto withJournal = [](const QByteArray &file, const QByteArray &journal) {
        return Setup([=](const QString &p) { return write(p, file) && write(p + QStringLiteral("-journal"), journal); });
    };
    // hotJournal takes the version before a change and the one after it. This journal leads from
    // v[3] back to v[2], but the file beside it is v[1], which has not seen that change; the pages
    // put back would belong to another version.
    QTest::newRow("journal of another version")
        << withJournal(v[1], hotJournal(v[2], v[3]))
        << "Ao lado do arquivo %F está o diário %J, deixado por uma alteração que foi interrompida; mas esse diário é "
           "de outra versão do arquivo (por exemplo, de antes de uma cópia de segurança ser restaurada), e aplicá-lo "
           "estragaria os lançamentos. Se o arquivo DADOS.mdb foi restaurado de uma cópia, mova o diário "
           "DADOS.mdb-journal para outra pasta e abra o programa novamente. %U";
    // Here the journal is a real one, left by another process that dies in the middle of changing
    // 3000 entries. The file and the journal do belong together, but the refusal expected is the
    // one for a journal that cannot be confirmed, with advice for both possibilities.
    QTest::newRow("journal not shown to be the file's")
        << Setup([](const QString &p) {
               if (!write(p, sqliteFile({sqlite::dialect().createTable(), fill(3000)})))
                   return false;
               QProcess spill;
               spill.start(QStringLiteral(QUITAREL_HELPERS_DIR "/ledger_writer"),
                           {QStringLiteral("spill"), p, QStringLiteral("UPDATE a_pagar SET valor_documento = '99,99'")});
               // The helper is meant to crash, so CrashExit is the success here: a normal end
               // would have finished the change and left no journal to find. A helper that does
               // not start, or runs beyond 60 seconds, makes waitForFinished false, and opening
               // then fails at its check of the setup.
               return spill.waitForFinished(60000) && spill.exitStatus() == QProcess::CrashExit;
           })
        << "Ao lado do arquivo %F está o diário %J, deixado por uma alteração que foi interrompida; mas não há como "
           "confirmar que esse diário é da última alteração deste arquivo (ele pode ser de outra versão, por exemplo "
           "de antes de uma cópia de segurança ser restaurada), e aplicá-lo a outra versão misturaria os lançamentos "
           "das duas. Se o arquivo DADOS.mdb foi restaurado de uma cópia, mova o diário DADOS.mdb-journal para outra "
           "pasta e abra o programa novamente; se o diário é de um programa que alterava este mesmo arquivo, abra o "
           "arquivo uma vez com esse programa, para que ele desfaça a alteração. %U";
    // Starts as the interrupted version and gets one ruined page, chosen so that undoing the
    // change does not mend it.
    QByteArray damaged = v[2];
    // Goes back from the last page of 4096 bytes and stops before the first two. In a file of
    // 40960 bytes, at runs from 36864 down to 8192.
    for (qsizetype at = damaged.size() - 4096; at > 4096; at -= 4096) {
        // A page equal in both versions was not touched by the change, so the journal has no
        // earlier copy to put over it. Ruining a changed page would be pointless, since the undo
        // would restore it. One ruined page is enough, so the search ends there.
        if (v[1].mid(at, 4096) == v[2].mid(at, 4096)) {
            damaged.replace(at, 4096, QByteArray(4096, char(0x5a)));
            break;
        }
    }
    // Stands where %U would in the two rows that follow: there the undo is tried on the file, the
    // result is refused, and both files go back to what they were.
    const QString restored = QStringLiteral("Havia ao lado dele um diário de uma alteração interrompida; o programa "
                                            "tentou desfazê-la, mas o resultado não era um arquivo de lançamentos que "
                                            "se possa usar, e o arquivo e o diário foram devolvidos exatamente como "
                                            "estavam.");
    QTest::newRow("recovered, and damaged")
        << withJournal(damaged, hotJournal(v[1], v[2]))
        << "O arquivo %F está danificado e não pode ser usado. %X " + restored;
    // The same history in a table whose nro_documento is INTEGER. The journal fits the file, w[2]
    // back to w[1], and the undo works; the refusal comes from the table that it brings back. It
    // shows that a successful recovery does not spare the file the usual checks.
    const QList<QByteArray> w = fileVersions(
        {tableWith(QStringLiteral("\"nro_documento\" TEXT"), QStringLiteral("\"nro_documento\" INTEGER")), fill(400), change});
    QTest::newRow("recovered, and a column not text")
        << withJournal(w[2], hotJournal(w[1], w[2]))
        << "No arquivo %F, a coluna nro_documento (INTEGER) da tabela a_pagar não é de texto (TEXT), e o que fosse "
           "digitado nela poderia ser gravado de outro jeito (\"007\" como 7, \"1.50\" como 1.5). Use um arquivo "
           "DADOS.mdb com a tabela correta. " + restored;
}

void TestReasons::opening()
{
    QFETCH(Setup, setup);
    QFETCH(QString, text);
    QTemporaryDir dir;
    // The setups write to this path and the texts speak of DADOS.mdb by name, so the ledger takes
    // the name the program itself uses.
    const QString path = QDir(dir.path()).filePath(Store::fileName());
    // A setup that could not make its file stops the test here; otherwise the open would be judged
    // on the wrong fault.
    QVERIFY(setup(path));
    // Another copy in the middle of undoing a change holds its lock.
    std::unique_ptr<RecoveryHold> hold;
    // Taken after the setup, which makes the file, and before the open, which must meet it. hold
    // is declared outside the if and ahead of store, so the lock lasts through the open and is
    // given back after the store is gone.
    if (QFile::exists(path + QStringLiteral(".hold")))
        hold = std::make_unique<RecoveryHold>(path);
    Store store;
    const Status s = store.open(path);
    QVERIFY(!s.ok());
    // The whole sentence is compared, so a change of one word or space in a reason has to be made
    // in the rows too.
    QCOMPARE(s.reason(), filled(text, path));
}

void TestReasons::undoneNotice()
{
    const QString change = QStringLiteral("UPDATE a_pagar SET valor_documento = '99,99' WHERE \"ID\" % 7 = 3");
    const QList<QByteArray> v = fileVersions({sqlite::dialect().createTable(), fill(400), change});
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(Store::fileName());
    // The file has the change and the journal holds the pages from before it, v[2] back to v[1].
    // Unlike the journal rows of opening, the pair matches and the table is good, so the open
    // succeeds and speaks through openNotice rather than through a refusal.
    QVERIFY(write(path, v[2]) && write(path + QStringLiteral("-journal"), hotJournal(v[1], v[2])));
    Store store;
    QVERIFY(store.open(path).ok());
    QCOMPARE(store.openNotice(),
             filled(QStringLiteral("Uma alteração no arquivo %F tinha sido interrompida (por exemplo, o programa foi "
                                   "fechado à força ou o computador desligou no meio da gravação) e foi desfeita: o "
                                   "arquivo voltou a ser como era antes dela."),
                    path));
}

void TestReasons::creating_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text");
    // The row "exists" points at the ledger that TempLedger has made; "no folder" points into
    // nada, a folder that is not created.
    QTest::newRow("exists") << "exists" << "O arquivo %F já existe e não será substituído.";
    QTest::newRow("no folder") << "no folder" << "Não foi possível criar o arquivo %F: a pasta não existe.";
}

void TestReasons::creating()
{
    QFETCH(QString, where);
    QFETCH(QString, text);
    TempLedger ledger;
    const QString path = where == QLatin1String("exists") ? ledger.path()
                                                          : QDir(ledger.folder()).filePath(QStringLiteral("nada/DADOS.mdb"));
    Store store;
    const Status s = store.create(path);
    QVERIFY(!s.ok());
    QCOMPARE(s.reason(), filled(text, path));
}

// What becomes of a write or a read once the file changed under the open
// store.
void TestReasons::afterOpening_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("op");   // write: a changed row; new: a new row; read: a Refresh
    QTest::addColumn<QString>("text");

    const QString gone = QStringLiteral("O arquivo %F não existe mais (foi apagado, movido ou renomeado).");
    const QString back = QStringLiteral("Recoloque o arquivo na pasta e abra o programa novamente.");
    const QString replaced = QStringLiteral("O arquivo %F foi substituído por outro depois que o programa o abriu.");
    const QString reopen = QStringLiteral("Feche o programa e abra-o novamente para usar o arquivo atual.");
    const QString busy = QStringLiteral("O arquivo DADOS.mdb está em uso por outro programa (ou por outra cópia deste). "
                                        "Aguarde alguns instantes e tente novamente.");
    QTest::newRow("deleted, write") << "deleted" << "write" << gone + " Nada foi gravado. " + back;
    QTest::newRow("deleted, read") << "deleted" << "read" << gone + u' ' + back;
    // The only difference from "deleted, write" is where "Nada foi gravado." stands. A new row has
    // to read the end of the ledger first, so it is that read which fails; its reason is given
    // whole and the sentence is added after it, instead of in the middle.
    QTest::newRow("deleted, new row before the end is read") << "deleted" << "new" << gone + u' ' + back + " Nada foi gravado.";
    QTest::newRow("replaced, write") << "replaced" << "write" << replaced + " Nada foi gravado. " + reopen;
    QTest::newRow("replaced, read") << "replaced" << "read" << replaced + u' ' + reopen;
    QTest::newRow("read-only, write")
        << "read-only" << "write"
        << "O arquivo %F está protegido contra gravação (somente leitura). Nada foi gravado. Retire a proteção do "
           "arquivo e tente novamente.";
    QTest::newRow("busy, write") << "busy" << "write" << busy;
    QTest::newRow("busy, read") << "busy" << "read" << busy;
    QTest::newRow("full, write") << "full" << "write"
                                 << "Não há espaço para gravar no arquivo %F: o disco está cheio ou o arquivo chegou "
                                    "ao tamanho máximo. Libere espaço e tente novamente.";
    // This refusal has a text of its own: telling the user to free disk space, as the full disk
    // row does, would not help a ledger that has used up its IDs.
    QTest::newRow("no more IDs, new row")
        << "no more IDs" << "new"
        << "O lançamento não foi incluído: o arquivo chegou ao maior número de ID possível (9223372036854775807), e "
           "nenhum lançamento novo cabe nele. Os lançamentos já gravados em %F continuam como estavam; para os "
           "próximos, use um arquivo DADOS.mdb novo.";
    QTest::newRow("closed, write") << "closed" << "write" << "O arquivo DADOS.mdb não está aberto. Nada foi gravado.";
    QTest::newRow("closed, read") << "closed" << "read" << "O arquivo DADOS.mdb não está aberto.";
    QTest::newRow("a column NOT NULL, new row")
        << "NOT NULL" << "new"
        << "O arquivo %F recusou o valor por uma regra da tabela a_pagar: uma coluna não aceita ficar sem valor.";
    QTest::newRow("a column UNIQUE, new row")
        << "UNIQUE" << "new" << "O arquivo %F recusou o valor por uma regra da tabela a_pagar: já existe um "
                                "lançamento com esse valor.";
    QTest::newRow("a CHECK, write")
        << "CHECK" << "write"
        << "O arquivo %F recusou o valor por uma regra da tabela a_pagar: o valor não passa por uma regra de "
           "conferência da tabela.";
}

void TestReasons::afterOpening()
{
    QFETCH(QString, fault);
    QFETCH(QString, op);
    QFETCH(QString, text);
    TempLedger ledger;
    const QString path = ledger.path();
    // The three rule faults need a table built with the rule, so it is replaced before the store
    // opens. The column stays TEXT and keeps its name, and so the open accepts the ledger; the
    // rule is met later, by the write.
    if (fault == QLatin1String("NOT NULL"))
        ledger.exec(QStringLiteral("DROP TABLE a_pagar; ")
                    + tableWith(QStringLiteral("\"nro_documento\" TEXT"), QStringLiteral("\"nro_documento\" TEXT NOT NULL")));
    else if (fault == QLatin1String("UNIQUE"))
        ledger.exec(QStringLiteral("DROP TABLE a_pagar; ")
                    + tableWith(QStringLiteral("\"nro_documento\" TEXT"), QStringLiteral("\"nro_documento\" TEXT UNIQUE")));
    else if (fault == QLatin1String("CHECK"))
        ledger.exec(QStringLiteral("DROP TABLE a_pagar; ")
                    + tableWith(QStringLiteral("\"Descrição\" TEXT"), QStringLiteral("\"Descrição\" TEXT CHECK (length(\"Descrição\") < 5)")));
    // Distinct numbers keep the UNIQUE table content, and the empty descriptions pass the CHECK of
    // fewer than 5 characters, so these five entries go in under each of the rules. The last value
    // is null: no payment date, an entry still open.
    for (int i = 1; i <= 5; ++i)
        ledger.insert({QString::number(i), "", "", "", "", "", "", QVariant()});
    // 9223372036854775807 is the largest 64-bit signed integer and the largest row number SQLite
    // has. With AUTOINCREMENT a new row must get a number above those in use, so after this update
    // there is none to give.
    if (fault == QLatin1String("no more IDs"))
        ledger.exec(QStringLiteral("UPDATE a_pagar SET \"ID\" = 9223372036854775807 WHERE \"ID\" = 5"));

    // Only the first rows read at the Refresh, and no reader of the rest:
    // a new row must read the end first.
    const DataControl::Paging saved = DataControl::paging();
    // The paging is shared by the whole class, not held by one DataControl, and has to be set
    // before data is made and refreshed. The guard puts the saved copy back even when a failed
    // check leaves the test early, so the tests after it read as usual.
    DataControl::paging() = {2, 2, 2, 2, false};
    const auto restore = qScopeGuard([saved] { DataControl::paging() = saved; });

    Store store;
    QVERIFY(store.open(path).ok());
    // A short wait: the busy rows hold their lock until the test ends, so waiting longer would
    // delay the refusal and change nothing.
    store.setBusyWait(100);
    DataControl data(store, brazilianDates());
    // The first read has to succeed before the fault is made. It gives row 0 to the later write
    // and makes the fault one that happens under an open ledger.
    QVERIFY(data.Refresh().ok());
    std::unique_ptr<FileLock> lock;
    if (fault == QLatin1String("deleted")) {
        // On Linux the open store keeps its hold on the deleted file, and a write through it could
        // still succeed, into a file that no longer has a name. The system gives no error by
        // itself, so the ledger has to look at the path.
        QVERIFY(QFile::remove(path));
    } else if (fault == QLatin1String("replaced")) {
        // The new file is a copy with the same bytes, moved over the old name in one step. The
        // contents cannot tell the two apart; what changed is which file the path leads to.
        QVERIFY(QFile::copy(path, path + QStringLiteral(".new")));
        QCOMPARE(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()), 0);
    } else if (fault == QLatin1String("read-only")) {
        // Permissions are checked by the system when a file is opened, so the store's open
        // descriptor could go on writing. The refusal expected here depends on the ledger looking
        // at them again.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    } else if (fault == QLatin1String("busy")) {
        // Kept in lock, declared outside these branches, so that it is still held when the
        // operation runs.
        lock = std::make_unique<FileLock>(path);
    } else if (fault == QLatin1String("full")) {
        const std::unique_ptr<db::Query> q = store.connection().prepare(QStringLiteral("PRAGMA page_count"));
        QVERIFY(q->next());
        const qint64 pages = q->integer(0);
        q->reset();
        QVERIFY(store.connection().exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages)).ok());
    } else if (fault == QLatin1String("closed")) {
        store.close();
    }

    Status s = Status::success();
    // Long enough for two faults: 20000 characters fill almost five pages of 4096 bytes, more than
    // a ledger at its page limit can take, and they break the CHECK of fewer than 5.
    const QString big = QStringLiteral("x").repeated(20000);
    if (op == QLatin1String("write"))
        s = data.updateRow(0, {{Column::Descricao, big}});
    else if (op == QLatin1String("new"))
        s = data.appendRow(fault == QLatin1String("UNIQUE") ? QHash<Column, QVariant>{{Column::NroDocumento, QStringLiteral("1")}}
                                                           : QHash<Column, QVariant>{{Column::Descricao, QStringLiteral("x")}});
    else
        s = data.Refresh();
    QVERIFY(!s.ok());
    QCOMPARE(s.reason(), filled(text, path));
}

// The record source's own refusals, and the values it does not take.
void TestReasons::rows_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("text");
    const QString gone = QStringLiteral("O lançamento não existe mais no arquivo (pode ter sido excluído por outra "
                                        "cópia do programa).");
    QTest::newRow("Edit with no row") << "Edit with no row" << "Não há lançamento selecionado.";
    QTest::newRow("Delete with no row") << "Delete with no row" << "Não há lançamento selecionado.";
    QTest::newRow("unknown column") << "unknown column" << "A coluna \"valor\" não existe na tabela a_pagar.";
    QTest::newRow("a value with no row open") << "value with no row open" << "Nenhum lançamento foi aberto para gravação.";
    QTest::newRow("Update with no row open") << "Update with no row open" << "Não há lançamento aberto para gravar.";
    QTest::newRow("a row gone, write") << "row gone, write" << gone + " Nada foi gravado.";
    QTest::newRow("a row gone, read") << "row gone, read" << gone;
    // An entry that was settled before gets the same answer as one that was deleted, although it
    // is still in the table.
    QTest::newRow("settled already") << "settled already" << gone + " Nada foi gravado.";
    QTest::newRow("the ID") << "ID" << "O ID é numerado pelo próprio arquivo e não pode ser alterado.";
    QTest::newRow("an invalid date") << "invalid date" << "A data informada para a coluna data_pagamento não é válida.";
    QTest::newRow("a number") << "number"
                              << "A coluna nro_documento aceita apenas texto ou data; o valor informado não foi aceito.";
}

void TestReasons::rows()
{
    QFETCH(QString, op);
    QFETCH(QString, text);
    TempLedger ledger;
    // The test is on the end of the name: "Edit with no row" and "Delete with no row" start with
    // an empty table, while "value with no row open" and "Update with no row open" end in "open"
    // and do get an entry. A new name has to keep to this.
    if (!op.endsWith(QLatin1String("with no row")))
        ledger.insert({"1", "", "", "", "", "", "", op == QLatin1String("settled already") ? QVariant("01/03/2026") : QVariant()});
    Store store;
    QVERIFY(store.open(ledger.path()).ok());
    DataControl data(store, brazilianDates());
    QVERIFY(data.Refresh().ok());
    Recordset &rs = data.recordset();
    Status s = Status::success();
    QString paidOn;
    if (op == QLatin1String("Edit with no row")) {
        s = rs.Edit();
    } else if (op == QLatin1String("Delete with no row")) {
        s = rs.Delete();
    } else if (op == QLatin1String("unknown column")) {
        QVariant v;
        s = rs.Fields(QStringLiteral("valor")).read(v);
    } else if (op == QLatin1String("value with no row open")) {
        s = rs.Fields(QStringLiteral("nro_documento")).setValue(QStringLiteral("2"));
    } else if (op == QLatin1String("Update with no row open")) {
        s = rs.Update();
    } else if (op == QLatin1String("row gone, write")) {
        // Deleted directly in the file after the Refresh, so data still lists the entry as row 0
        // and finds out when it tries to write. The read below is set up in the same way.
        ledger.exec(QStringLiteral("DELETE FROM a_pagar"));
        s = data.updateRow(0, {{Column::NroDocumento, QStringLiteral("2")}});
    } else if (op == QLatin1String("row gone, read")) {
        ledger.exec(QStringLiteral("DELETE FROM a_pagar"));
        s = data.reread(0);
    } else if (op == QLatin1String("settled already")) {
        s = data.settleCurrent(QDate(2026, 3, 5), paidOn);
    } else if (op == QLatin1String("ID")) {
        // The value is a text, which other columns would take, so the refusal can be due just to
        // the column being the ID.
        s = data.updateRow(0, {{Column::ID, QStringLiteral("7")}});
    } else if (op == QLatin1String("invalid date")) {
        // The entry is opened first; without Edit the answer would be that no entry is open, as in
        // the case above, and the date would not be looked at. QDate() is a null date, which is
        // not valid.
        QVERIFY(rs.Edit().ok());
        s = rs.Fields(QStringLiteral("data_pagamento")).setValue(QDate());
    } else if (op == QLatin1String("number")) {
        // 7 is passed as an integer. The text "7" would be accepted, so this checks that numbers
        // are refused rather than turned into text.
        s = data.appendRow({{Column::NroDocumento, 7}});
    }
    QVERIFY(!s.ok());
    QCOMPARE(s.reason(), text);
}

void TestReasons::statements_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<QString>("text");
    QTest::newRow("not ours") << "SELECT nro_documento FROM a_pagar" << QVariantList{}
                              << "Instrução não reconhecida: SELECT nro_documento FROM a_pagar";
    QTest::newRow("unknown column") << "SELECT * FROM a_pagar WHERE valor = ?" << QVariantList{"x"}
                                    << "A coluna \"valor\" não existe na tabela a_pagar.";
    // One ? and an empty list, hence "pede 1" and "foram dados 0"; the statement is repeated at
    // the end of the reason.
    QTest::newRow("values missing") << "SELECT * FROM a_pagar WHERE nro_documento = ?" << QVariantList{}
                                    << "A instrução pede 1 valor(es), mas foram dados 0: SELECT * FROM a_pagar WHERE "
                                       "nro_documento = ?";
    // The literal is read as day, month, year: 31 February does not exist. It is refused, not
    // moved on to a day in March.
    QTest::newRow("impossible date literal") << "SELECT * FROM a_pagar WHERE data_vencimento = #31/02/2026#"
                                             << QVariantList{}
                                             << "A data #31/02/2026# da instrução não é uma data válida (dia/mês/ano).";
    // A text that is no date is quoted back to the user. The number in the next row gets the same
    // advice without a quotation.
    QTest::newRow("a text that is no date") << "SELECT * FROM a_pagar WHERE data_vencimento = ?" << QVariantList{"abc"}
                                            << "\"abc\" não é uma data válida. Informe uma data válida no formato "
                                               "dd/mm/aaaa (por exemplo, 05/03/2026).";
    QTest::newRow("a number for a date") << "SELECT * FROM a_pagar WHERE data_vencimento = ?" << QVariantList{5}
                                         << "Informe uma data válida no formato dd/mm/aaaa (por exemplo, 05/03/2026).";
    QTest::newRow("a text column against a date literal")
        << "SELECT * FROM a_pagar WHERE nro_documento = #05/03/2026#" << QVariantList{}
        << "A coluna nro_documento guarda texto e não pode ser comparada com uma data.";
    // The reverse of the row before: there the statement holds a date literal, here the date comes
    // as a value for the ?. Each has its own wording.
    QTest::newRow("a date for a text column") << "SELECT * FROM a_pagar WHERE nro_documento = ?"
                                              << QVariantList{QDate(2026, 3, 5)}
                                              << "O valor procurado na coluna nro_documento deve ser um texto.";
}

void TestReasons::statements()
{
    QFETCH(QString, statement);
    QFETCH(QVariantList, params);
    QFETCH(QString, text);
    Translation t;
    // Translation needs no ledger: the statement, its values, the date format and the dialect are
    // enough. t would receive the result and is not looked at, as each row is refused.
    const Status s = Statement::translate(statement, params, brazilianDates(), sqlite::dialect(), t);
    QVERIFY(!s.ok());
    QCOMPARE(s.reason(), text);
}

// Each SQLite result code a statement may end with, as the user reads it.
void TestReasons::engineCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    const QString busy = QStringLiteral("O arquivo DADOS.mdb está em uso por outro programa (ou por outra cópia "
                                        "deste). Aguarde alguns instantes e tente novamente.");
    const QString refused = QStringLiteral("O banco de dados recusou a operação no arquivo %F: ");
    const QString rule = QStringLiteral("O arquivo %F recusou o valor por uma regra da tabela a_pagar: ");
    QTest::newRow("BUSY") << SQLITE_BUSY << busy;
    QTest::newRow("LOCKED") << SQLITE_LOCKED << busy;
    // An extended code carries the primary code in its low byte: 517 = 2 * 256 + 5, and 5 is
    // SQLITE_BUSY. It gets the text of BUSY, just as READONLY_DBMOVED and IOERR_FSYNC get those of
    // their primary codes.
    QTest::newRow("BUSY_SNAPSHOT") << SQLITE_BUSY_SNAPSHOT << busy;
    QTest::newRow("READONLY") << SQLITE_READONLY
                              << "O arquivo %F está protegido contra gravação (somente leitura). Retire a proteção do "
                                 "arquivo e tente novamente.";
    QTest::newRow("READONLY_DBMOVED") << SQLITE_READONLY_DBMOVED
                                      << "O arquivo %F está protegido contra gravação (somente leitura). Retire a "
                                         "proteção do arquivo e tente novamente.";
    QTest::newRow("FULL") << SQLITE_FULL
                          << "Não há espaço para gravar no arquivo %F: o disco está cheio ou o arquivo chegou ao "
                             "tamanho máximo. Libere espaço e tente novamente.";
    const QString damaged = QStringLiteral("O arquivo %F está danificado. Feche o programa e restaure uma cópia de "
                                           "segurança do arquivo.");
    QTest::newRow("CORRUPT") << SQLITE_CORRUPT << damaged;
    QTest::newRow("NOTADB") << SQLITE_NOTADB << damaged;
    const QString io = QStringLiteral("Erro de leitura ou gravação no arquivo %F (disco ou pasta de rede "
                                      "indisponível?). Verifique o disco e tente novamente.");
    QTest::newRow("IOERR") << SQLITE_IOERR << io;
    QTest::newRow("IOERR_FSYNC") << SQLITE_IOERR_FSYNC << io;
    QTest::newRow("CANTOPEN") << SQLITE_CANTOPEN
                              << "Não foi possível abrir o arquivo %F ou gravar ao lado dele na pasta. Verifique se o "
                                 "arquivo está na pasta e se há permissão de gravação.";
    const QString perm = QStringLiteral("Sem permissão para usar o arquivo %F. Peça permissão de leitura e gravação a "
                                        "quem cuida do computador.");
    QTest::newRow("PERM") << SQLITE_PERM << perm;
    QTest::newRow("AUTH") << SQLITE_AUTH << perm;
    QTest::newRow("TOOBIG") << SQLITE_TOOBIG << "O valor é grande demais para ser guardado no arquivo %F.";
    QTest::newRow("CONSTRAINT") << SQLITE_CONSTRAINT << rule + "o valor não passa por uma regra da tabela.";
    QTest::newRow("CONSTRAINT_NOTNULL") << SQLITE_CONSTRAINT_NOTNULL << rule + "uma coluna não aceita ficar sem valor.";
    QTest::newRow("CONSTRAINT_UNIQUE") << SQLITE_CONSTRAINT_UNIQUE << rule + "já existe um lançamento com esse valor.";
    QTest::newRow("CONSTRAINT_PRIMARYKEY") << SQLITE_CONSTRAINT_PRIMARYKEY
                                           << rule + "já existe um lançamento com esse valor.";
    QTest::newRow("CONSTRAINT_CHECK") << SQLITE_CONSTRAINT_CHECK
                                      << rule + "o valor não passa por uma regra de conferência da tabela.";
    QTest::newRow("CONSTRAINT_FOREIGNKEY") << SQLITE_CONSTRAINT_FOREIGNKEY
                                           << rule + "o valor não existe em outra tabela ligada a esta.";
    QTest::newRow("CONSTRAINT_TRIGGER") << SQLITE_CONSTRAINT_TRIGGER
                                        << rule + "um gatilho (trigger) da tabela recusou a operação.";
    // A constraint without a phrase of its own gets the general one, the same as the bare
    // CONSTRAINT.
    QTest::newRow("CONSTRAINT_DATATYPE") << SQLITE_CONSTRAINT_DATATYPE << rule + "o valor não passa por uma regra da tabela.";
    QTest::newRow("NOMEM") << SQLITE_NOMEM << refused + "falta memória no computador.";
    QTest::newRow("MISMATCH") << SQLITE_MISMATCH << refused + "o valor não é do tipo que a coluna aceita.";
    QTest::newRow("INTERRUPT") << SQLITE_INTERRUPT << refused + "a operação foi interrompida.";
    QTest::newRow("ABORT") << SQLITE_ABORT << refused + "a operação foi interrompida.";
    QTest::newRow("SCHEMA") << SQLITE_SCHEMA
                            << refused + "a estrutura do arquivo mudou durante a operação; tente novamente.";
    QTest::newRow("PROTOCOL") << SQLITE_PROTOCOL
                              << refused + "outro programa está usando o arquivo de forma incompatível.";
    QTest::newRow("NOLFS") << SQLITE_NOLFS << refused + "o disco não aceita arquivos tão grandes.";
    QTest::newRow("ERROR") << SQLITE_ERROR << refused + "erro na instrução enviada ao banco de dados (código 1).";
    // The reason shows the full code, not the primary one: 513 = 2 * 256 + 1, where plain ERROR
    // shows 1. That keeps the two apart when a user reads the text out.
    QTest::newRow("ERROR_RETRY") << SQLITE_ERROR_RETRY
                                 << refused + "erro na instrução enviada ao banco de dados (código 513).";
    QTest::newRow("FORMAT") << SQLITE_FORMAT << refused + "o arquivo está num formato que o programa não conhece.";
    // RANGE and EMPTY have no phrase, so the user is given the number, 25 and 16.
    QTest::newRow("RANGE") << SQLITE_RANGE << refused + "erro 25 do banco de dados.";
    QTest::newRow("EMPTY") << SQLITE_EMPTY << refused + "erro 16 do banco de dados.";
    // -1 is this test's own mark for a refusal that came without a code; it is not passed to
    // sqlite::refusal.
    QTest::newRow("no code") << -1 << refused + "sem motivo informado.";
}

void TestReasons::engineCodes()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    TempLedger ledger;
    const QString file = file_checks::shown(ledger.path());
    // The refusal is built straight from the code and the shown path, so faults that are hard to
    // provoke can be checked too. No statement runs: the ledger serves to give a real path, the
    // same that filled puts in for %F.
    const QString said = reasonText(code < 0 ? Refusal::of(Refusal::Kind::EngineRefused, file) : sqlite::refusal(code, file));
    QCOMPARE(said, filled(text, ledger.path()));
}

// A ledger on a server: each SQLSTATE a statement may be refused with, and
// a connection lost, naming the server (%S) where the file's name the file.
void TestReasons::serverCodes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("state");   // empty: the connection went
    QTest::addColumn<QString>("text");
    const QString db = QStringLiteral("db.escritorio");
    const QString rule = QStringLiteral("O %S recusou o valor por uma regra da tabela a_pagar: ");
    const QString refused = QStringLiteral("O servidor recusou a operação no %S (código ");
    QTest::newRow("lock timeout") << db << QByteArray("55P03")
                                  << "O lançamento está sendo gravado por outra mesa no %S, e a espera acabou.";
    QTest::newRow("statement timeout") << db << QByteArray("57014")
                                       << "A operação demorou demais no %S e foi cancelada pelo servidor.";
    QTest::newRow("serialization") << db << QByteArray("40001")
                                   << "Outra mesa alterou os mesmos lançamentos ao mesmo tempo no %S.";
    QTest::newRow("deadlock") << db << QByteArray("40P01")
                              << "Outra mesa alterou os mesmos lançamentos ao mesmo tempo no %S.";
    QTest::newRow("no privilege") << db << QByteArray("42501")
                                  << "O usuário mesa1 não tem permissão para essa operação no %S.";
    QTest::newRow("bad text") << db << QByteArray("22021") << "Um texto tem um caractere que o %S não aceita.";
    QTest::newRow("unique") << db << QByteArray("23505") << rule + "já existe um lançamento com esse valor.";
    QTest::newRow("check") << db << QByteArray("23514") << rule + "o valor não passa por uma regra de conferência da tabela.";
    QTest::newRow("not null") << db << QByteArray("23502") << rule + "uma coluna não aceita ficar sem valor.";
    // A refusal without a sentence of its own is given by its code. For this one the code is all
    // that is shown, while XX000 below also brings the server's message.
    QTest::newRow("no such table") << db << QByteArray("42P01") << refused + "42P01).";
    // The message is the one serverCodes makes up: its %1 becomes XX000, which is why the code
    // appears twice, once from the state and once inside the message.
    QTest::newRow("internal") << db << QByteArray("XX000") << refused + "XX000: ERROR:  XX000: o servidor disse).";
    QTest::newRow("connection lost") << db << QByteArray() << "A conexão com o %S caiu.";
    QTest::newRow("server on this machine") << QStringLiteral("/run/postgresql") << QByteArray("55P03")
                                            << "O lançamento está sendo gravado por outra mesa no %S, e a espera acabou.";
}

void TestReasons::serverCodes()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, state);
    QFETCH(QString, text);
    const pg::Target target{host, QStringLiteral("5432"), QStringLiteral("quitarel"), QStringLiteral("mesa1")};
    // With no state there is nothing to look up, so the lost connection is named directly; the
    // other rows go through pg::refusalKind, which is thereby tested together with the wording.
    const pg::Refusal r{state.isEmpty() ? pg::RefusalKind::ConnectionLost : pg::refusalKind(state), state,
                        QStringLiteral("ERROR:  %1: o servidor disse").arg(QString::fromLatin1(state))};
    // A host beginning with / is a socket folder, so the place is called this machine;
    // /run/postgresql itself must not show up in the sentence.
    const QString place = host.startsWith(u'/') ? QStringLiteral("banco quitarel do servidor desta máquina (porta 5432)")
                                                : QStringLiteral("banco quitarel do servidor db.escritorio (porta 5432)");
    // %S is filled here because filled knows the names of a file, not of a server. replace changes
    // text itself, which QFETCH made a local copy.
    QCOMPARE(reasonText(pg::refusalOf(r, target)), text.replace(QStringLiteral("%S"), place));
}

// The phrases that other sentences take in: what the system or SQLite
// refused, said of the ledger or of a new file in its folder.
void TestReasons::phrases_data()
{
    QTest::addColumn<QString>("kind");   // system, folder system, create, engine, folder engine
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Several codes share a phrase, and those without one show their number, such as EPIPE, 32 on
    // Linux. The "create" phrases end in a full stop because they close a sentence, as in the "no
    // folder" row of creating; the others have none, since more may follow. The same code can read
    // differently by kind: EACCES speaks of the folder under "folder system" and not under
    // "system".
    const struct {
        const char *kind;
        int code;
        const char *text;
    } cases[] = {
        {"system", EACCES, "não há permissão para isso"},
        {"system", EPERM, "não há permissão para isso"},
        {"system", EROFS, "o disco é somente leitura"},
        {"system", ENOSPC, "o disco está cheio"},
        {"system", EDQUOT, "a cota de disco foi excedida"},
        {"system", EIO, "erro de leitura ou gravação no disco"},
        {"system", ENOENT, "o arquivo ou a pasta não existe"},
        {"system", ENOTDIR, "uma parte do caminho não é uma pasta"},
        {"system", EISDIR, "existe uma pasta com esse nome"},
        {"system", EEXIST, "já existe um arquivo com esse nome"},
        {"system", EBUSY, "o arquivo está em uso"},
        {"system", ETXTBSY, "o arquivo está em uso"},
        {"system", ELOOP, "o caminho tem atalhos (links simbólicos) que apontam uns para os outros sem fim"},
        {"system", ENAMETOOLONG, "o nome do arquivo ou da pasta é longo demais"},
        {"system", EMFILE, "há arquivos abertos demais no computador"},
        {"system", ENFILE, "há arquivos abertos demais no computador"},
        {"system", ENOMEM, "falta memória no computador"},
        {"system", EFBIG, "o arquivo chegou ao tamanho máximo do disco"},
        {"system", EXDEV, "os arquivos estão em discos diferentes"},
        {"system", EMLINK, "o arquivo já tem nomes demais"},
        {"system", EINTR, "a operação foi interrompida; tente novamente"},
        {"system", EAGAIN, "a operação foi interrompida; tente novamente"},
        {"system", ESTALE, "o disco ou a pasta de rede não está disponível"},
        {"system", ENETUNREACH, "o disco ou a pasta de rede não está disponível"},
        {"system", ENOTSUP, "o disco não permite essa operação"},
        {"system", ENOSYS, "o disco não permite essa operação"},
        {"system", EPIPE, "o sistema recusou a operação (código de erro 32)"},
        {"folder system", EACCES, "sem permissão de gravação na pasta"},
        {"folder system", EPERM, "sem permissão de gravação na pasta"},
        {"folder system", EROFS, "a pasta está em um disco somente leitura"},
        {"folder system", ENOENT, "o arquivo ou a pasta não existe mais"},
        {"folder system", ENOSPC, "o disco está cheio"},
        {"create", EACCES, "não há permissão de gravação na pasta. Peça permissão de gravação na pasta a quem cuida "
                           "do computador."},
        {"create", EROFS, "não há permissão de gravação na pasta. Peça permissão de gravação na pasta a quem cuida "
                          "do computador."},
        {"create", ENOSPC, "o disco está cheio. Libere espaço e tente novamente."},
        {"create", EDQUOT, "o disco está cheio. Libere espaço e tente novamente."},
        {"create", ENOENT, "a pasta não existe."},
        {"create", ENOTDIR, "a pasta não existe."},
        {"create", EIO, "erro de leitura ou gravação no disco."},
        {"engine", SQLITE_BUSY, "o arquivo está em uso por outro programa"},
        {"engine", SQLITE_READONLY, "o arquivo está protegido contra gravação"},
        {"engine", SQLITE_FULL, "o disco está cheio"},
        {"engine", SQLITE_CORRUPT, "o arquivo está danificado"},
        {"engine", SQLITE_IOERR_WRITE, "erro de leitura ou gravação no disco"},
        {"engine", SQLITE_CANTOPEN, "não foi possível abrir o arquivo"},
        {"engine", SQLITE_PERM, "não há permissão para usar o arquivo"},
        {"engine", SQLITE_TOOBIG, "o valor é grande demais"},
        {"engine", SQLITE_CONSTRAINT_NOTNULL, "uma coluna não aceita ficar sem valor"},
        {"engine", SQLITE_ERROR, "erro na instrução enviada ao banco de dados (código 1)"},
        {"engine", SQLITE_RANGE, "erro 25 do banco de dados"},
        {"folder engine", SQLITE_READONLY, "sem permissão de gravação na pasta"},
        {"folder engine", SQLITE_PERM, "sem permissão de gravação na pasta"},
        {"folder engine", SQLITE_CANTOPEN, "sem permissão de gravação na pasta"},
        {"folder engine", SQLITE_FULL, "o disco está cheio"},
        {"folder engine", SQLITE_IOERR_FSYNC, "erro de leitura ou gravação no disco"},
    };
    // The row's name joins kind and code, as in "engine 5" for SQLITE_BUSY, so a pair should
    // appear once in the table. The texts have accents and are read as UTF-8; the kinds are plain
    // ASCII.
    for (const auto &c : cases)
        QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(c.kind)).arg(c.code)))
            << QString::fromLatin1(c.kind) << c.code << QString::fromUtf8(c.text);
}

void TestReasons::phrases()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QFETCH(QString, text);
    QString said;
    // The kind picks the function under test. The last branch takes whatever is left, which is
    // "folder engine" now; a new or misspelt kind would land there too, so it needs a branch of
    // its own.
    if (kind == QLatin1String("system"))
        said = systemReason(code);
    else if (kind == QLatin1String("folder system"))
        said = folderSystemReason(code);
    else if (kind == QLatin1String("create"))
        said = createReason(code);
    else if (kind == QLatin1String("engine"))
        said = enginePhrase(sqlite::refusal(code, QString()));
    else
        said = folderEnginePhrase(sqlite::refusal(code, QString()));
    QCOMPARE(said, text);
}

// These tests open no window, so an application object without the GUI is enough and they run
// where there is no display.
QTEST_GUILESS_MAIN(TestReasons)
#include "tst_reasons.moc"
