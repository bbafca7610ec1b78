// quitarel-servidor run as the admin runs it, against the real cluster, each
// case on a database of its own: its help and exit codes, connection
// strings with a password refused without showing it, preparar making the
// ledger once and printing the desks' GRANTs, verificar saying how each
// part stands, a table not of our shape left untouched, and the password
// asked for on a terminal without echo, with the progress bar drawn there.

#include "pg_cluster.h"
#include "tool_process.h"

#include <QTemporaryFile>
#include <QtTest/QTest>

using pgtest::Cluster;
using pgtest::LocalSocket;
using pgtest::Params;
using pgtest::ScratchDatabase;
using pgtest::Via;
using pgtest::Run;
using pgtest::runTool;
using pgtest::runOnTerminal;


class TestPgServerTool : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void helpAndUsage_data();
    void helpAndUsage();
    void preparesOnceAndVerifies();
    void foreignTableLeftUntouched();
    void connectionRefused();
    void passwordAskedOnTerminal();

private:
    QString conninfo(const ScratchDatabase &db, const char *roleFact, Via via = Via::Tls) const
    {
        return QString::fromUtf8(asAdminTypesIt(db.params(m_cluster.factBytes(roleFact), via)).conninfo());
    }
    QString passfile() const { return m_cluster.fact("QPG_PASSFILE"); }
    // The password file is the tool's environment's, not the string's, and
    // the tool sets its own timeout.
    static Params asAdminTypesIt(Params p) { return p.remove("passfile").remove("connect_timeout"); }

    Cluster m_cluster;
    QTemporaryFile m_emptyPassfile;
};

void TestPgServerTool::initTestCase()
{
    m_cluster = Cluster::load(QStringLiteral(QUITAREL_PG_CLUSTER_ENV));
    PG_REQUIRE(m_cluster);
    QVERIFY(m_emptyPassfile.open());
}

void TestPgServerTool::helpAndUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QString>("says");   // on the standard output for the help, else on the error
    const QString office = QStringLiteral("host=servidor.escritorio dbname=quitarel");
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("Códigos de saída:");
    QTest::newRow("nothing") << QStringList{} << 2 << QStringLiteral("Falta o comando.");
    QTest::newRow("an unknown command") << QStringList{QStringLiteral("apagar"), office} << 2
                                        << QStringLiteral("Comando desconhecido: apagar.");
    QTest::newRow("no connection") << QStringList{QStringLiteral("verificar")} << 2
                                   << QStringLiteral("Falta a CONEXAO do comando verificar.");
    QTest::newRow("one argument too many") << QStringList{QStringLiteral("verificar"), office, QStringLiteral("x")} << 2
                                           << QStringLiteral("Argumentos a mais");
    QTest::newRow("--papel without a name") << QStringList{QStringLiteral("preparar"), office, QStringLiteral("--papel")}
                                            << 2 << QStringLiteral("Falta o nome do papel");
    QTest::newRow("a password in the string")
        << QStringList{QStringLiteral("preparar"), office + QStringLiteral(" password=segredo")} << 2
        << QStringLiteral("traz uma senha (password)");
    QTest::newRow("a password in a URI")
        << QStringList{QStringLiteral("verificar"), QStringLiteral("postgresql://admin:segredo@servidor/quitarel")} << 2
        << QStringLiteral("traz uma senha (password)");
    QTest::newRow("server settings in the string")
        << QStringList{QStringLiteral("verificar"), office + QStringLiteral(" options='-c search_path=x'")} << 2
        << QStringLiteral("define o parâmetro options");
    QTest::newRow("enviar without a connection") << QStringList{QStringLiteral("enviar")} << 2
                                                 << QStringLiteral("Falta a CONEXAO do comando enviar.");
    QTest::newRow("a password for enviar")
        << QStringList{QStringLiteral("enviar"), office + QStringLiteral(" password=segredo")} << 2
        << QStringLiteral("traz uma senha (password)");
    // trazer takes the link's connection, never one of its own.
    QTest::newRow("trazer with a connection") << QStringList{QStringLiteral("trazer"), office} << 2
                                              << QStringLiteral("O comando trazer não leva argumentos");
}

void TestPgServerTool::helpAndUsage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exit);
    QFETCH(QString, says);
    const Run r = runTool(args, passfile());
    QCOMPARE(r.exit, exit);
    const QString where = exit == 0 ? r.out : r.err;
    QVERIFY2(where.contains(says), qPrintable(where));
    QVERIFY2(!(r.out + r.err).contains(QStringLiteral("segredo")), qPrintable(r.out + r.err));
}

void TestPgServerTool::preparesOnceAndVerifies()
{
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    const QString admin = conninfo(db, "QPG_ADMIN");
    const QString desk = m_cluster.fact("QPG_DESK");
    const QStringList prepare{QStringLiteral("preparar"), admin, QStringLiteral("--papel"), desk};

    const Run first = runTool(prepare, passfile());
    QVERIFY2(first.exit == 0, qPrintable(first.err));
    QVERIFY2(first.err.contains(QStringLiteral("A tabela a_pagar e a sequência dos seus IDs foram criadas no banco ")),
             qPrintable(first.err));
    QVERIFY2(first.err.contains(QStringLiteral("Índices das buscas e filtros criados: 8 (de 8).")), qPrintable(first.err));
    // The GRANTs alone on the standard output, ready for psql.
    const QStringList printed = first.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(printed.size(), 3);
    QVERIFY(printed[0].startsWith(QStringLiteral("-- ")));
    QCOMPARE(printed[1],
             QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON TABLE public.a_pagar TO \"%1\";").arg(desk));
    QCOMPARE(printed[2], QStringLiteral("GRANT USAGE ON SEQUENCE public.\"a_pagar_ID_seq\" TO \"%1\";").arg(desk));

    const Run again = runTool(prepare, passfile());
    QVERIFY2(again.exit == 0, qPrintable(again.err));
    QVERIFY2(again.err.contains(QStringLiteral("já existia")), qPrintable(again.err));
    QVERIFY2(again.err.contains(QStringLiteral("Os 8 índices das buscas e filtros já existiam.")), qPrintable(again.err));
    QCOMPARE(again.out, first.out);

    // Before the GRANTs the desk may do nothing; after them, what a desk does.
    const QString deskConninfo = conninfo(db, "QPG_DESK", Via::Socket);
    const Run before = runTool({QStringLiteral("verificar"), deskConninfo}, passfile());
    QCOMPARE(before.exit, 1);
    QVERIFY2(before.out.contains(QStringLiteral("faltam os direitos de ler (SELECT)")), qPrintable(before.out));
    const pgtest::Conn owner = pgtest::connectWith(db.params(m_cluster.factBytes("QPG_ADMIN"), Via::Socket));
    for (const QString &grant : printed.mid(1))
        QCOMPARE(pgtest::run(owner.get(), grant.toUtf8()), QString());
    const Run deskView = runTool({QStringLiteral("verificar"), deskConninfo}, passfile());
    QVERIFY2(deskView.exit == 0, qPrintable(deskView.out + deskView.err));
    QVERIFY2(deskView.out.contains(QStringLiteral("TLS: não usado (conexão local, pelo soquete desta máquina).")),
             qPrintable(deskView.out));
    QVERIFY2(deskView.out.contains(QStringLiteral("pode ler, incluir, alterar e excluir lançamentos e numerar os novos.")),
             qPrintable(deskView.out));
    QVERIFY2(!deskView.out.contains(QStringLiteral("Além disso")), qPrintable(deskView.out));

    const Run adminView = runTool({QStringLiteral("verificar"), admin}, passfile());
    QVERIFY2(adminView.exit == 0, qPrintable(adminView.out + adminView.err));
    const QStringList lines = adminView.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QVERIFY2(lines[0].startsWith(QStringLiteral("Conexão: estabelecida com o banco %1 do servidor localhost (porta %2), "
                                                "como usuário %3 (PostgreSQL ")
                                     .arg(QString::fromUtf8(db.name()), m_cluster.fact("QPG_PORT"),
                                          m_cluster.fact("QPG_ADMIN"))),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QStringLiteral("TLS: em uso (TLSv")), qPrintable(lines[1]));
    QVERIFY2(lines[1].endsWith(QStringLiteral("com o nome do servidor (sslmode=verify-full).")), qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("Tabela a_pagar: no formato do programa (as 9 colunas, o ID numerado pelo servidor)."));
    QVERIFY2(lines[3].contains(QStringLiteral("Além disso, %1 é dono da tabela").arg(m_cluster.fact("QPG_ADMIN"))),
             qPrintable(lines[3]));
    QCOMPARE(lines[4], QStringLiteral("Índices: os 8 das buscas e filtros estão presentes."));

    // An index gone is said, by name.
    QCOMPARE(pgtest::run(owner.get(), "DROP INDEX a_pagar_texto_valor"), QString());
    const Run missing = runTool({QStringLiteral("verificar"), admin}, passfile());
    QCOMPARE(missing.exit, 1);
    QVERIFY2(missing.out.contains(QStringLiteral("Índices: faltam 1 de 8 (a_pagar_texto_valor)")), qPrintable(missing.out));
}

// A table another tool made, not of our shape: said, and not touched, not
// even given an index.
void TestPgServerTool::foreignTableLeftUntouched()
{
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    const pgtest::Conn owner = pgtest::connectWith(db.params(m_cluster.factBytes("QPG_ADMIN"), Via::Socket));
    QCOMPARE(pgtest::run(owner.get(), "CREATE TABLE a_pagar (\"ID\" integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                                      "nro_documento text, data_vencimento date, valor_documento text, "
                                      "cod_fornecedor text, tipo_documento text, \"Descrição\" text, "
                                      "\"data_lançamento\" text, data_pagamento text)"),
             QString());
    const auto relations = [&] {
        const pgtest::Result r = pgtest::exec(owner.get(), "SELECT string_agg(relname, ' ' ORDER BY relname) FROM pg_class "
                                                           "WHERE relnamespace = 'public'::regnamespace");
        return QByteArray(PQgetvalue(r.get(), 0, 0));
    };
    const QByteArray before = relations();

    const Run prepared = runTool({QStringLiteral("preparar"), conninfo(db, "QPG_ADMIN")}, passfile());
    QCOMPARE(prepared.exit, 1);
    QVERIFY2(prepared.err.contains(QStringLiteral("A coluna data_vencimento da tabela a_pagar é do tipo date")),
             qPrintable(prepared.err));
    QVERIFY2(prepared.err.contains(QStringLiteral("Nada foi alterado no servidor.")), qPrintable(prepared.err));
    QCOMPARE(prepared.out, QString());
    QCOMPARE(relations(), before);

    const Run verified = runTool({QStringLiteral("verificar"), conninfo(db, "QPG_ADMIN")}, passfile());
    QCOMPARE(verified.exit, 1);
    QVERIFY2(verified.out.contains(QStringLiteral("Tabela a_pagar: fora do formato do programa, que não a usaria:")),
             qPrintable(verified.out));
}

void TestPgServerTool::connectionRefused()
{
    LocalSocket closed(false);
    closed.close();
    Params p = asAdminTypesIt(m_cluster.params(m_cluster.factBytes("QPG_ADMIN")));
    p.set("port", QByteArray::number(closed.port));
    const Run r = runTool({QStringLiteral("verificar"), QString::fromUtf8(p.conninfo())}, passfile());
    QCOMPARE(r.exit, 3);
    QVERIFY2(r.err.contains(QStringLiteral("Não foi possível conectar ao banco quitarel do servidor localhost (porta %1), "
                                           "como usuário %2: o servidor recusou a conexão")
                                .arg(closed.port)
                                .arg(m_cluster.fact("QPG_ADMIN"))),
             qPrintable(r.err));
}

// No password in any of libpq's places: asked on the terminal, not shown
// as typed; with no terminal, the tool says the server wants one.
void TestPgServerTool::passwordAskedOnTerminal()
{
    ScratchDatabase db(m_cluster);
    QVERIFY2(db.made(), qPrintable(db.error()));
    const QString admin = conninfo(db, "QPG_ADMIN");
    const QByteArray password = m_cluster.password(m_cluster.factBytes("QPG_ADMIN"));
    QVERIFY(!password.isEmpty());

    const Run detached = runTool({QStringLiteral("preparar"), admin}, m_emptyPassfile.fileName());
    QCOMPARE(detached.exit, 3);
    QVERIFY2(detached.err.contains(QStringLiteral("o servidor pede uma senha, e nenhuma foi informada")),
             qPrintable(detached.err));

    const QByteArray prompt = "Senha de " + m_cluster.factBytes("QPG_ADMIN") + " para o banco " + db.name();
    const Run typed = runOnTerminal({QStringLiteral("preparar"), admin}, m_emptyPassfile.fileName(), prompt, password);
    QVERIFY2(typed.exit == 0, qPrintable(typed.out));
    QVERIFY2(typed.out.contains(QString::fromUtf8(prompt)), qPrintable(typed.out));
    QVERIFY2(!typed.out.contains(QString::fromUtf8(password)), qPrintable(typed.out));   // no echo
    QVERIFY2(typed.out.contains(QStringLiteral("] 100% ")), qPrintable(typed.out));     // the bar, on a terminal
    QVERIFY2(typed.out.contains(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE")), qPrintable(typed.out));

    const Run wrong = runOnTerminal({QStringLiteral("verificar"), admin}, m_emptyPassfile.fileName(), prompt, "errada");
    QCOMPARE(wrong.exit, 3);
    QVERIFY2(wrong.out.contains(QStringLiteral("o servidor recusou a senha")), qPrintable(wrong.out));
}

QTEST_GUILESS_MAIN(TestPgServerTool)
#include "tst_pg_server_tool.moc"
