/*
 * Turns the KEY=value facts of a test cluster into libpq keywords, and those into sessions,
 * scratch databases and timed connection attempts. Cluster::load must come first, as it supplies
 * the facts that params(), password() and the scripts read. Plain SQL goes through connectWith and
 * then run or exec; attempt and waitResult poll the socket themselves so that a deadline of the
 * test's own can end the wait. Failures come back as text, false or empty results, apart from
 * LocalSocket, which aborts the process.
 */
#include "pg_cluster.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUuid>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pgtest {

Params &Params::set(const QByteArray &key, const QByteArray &value)
{
    remove(key);
    m_pairs.append({key, value});
    return *this;
}

Params &Params::remove(const QByteArray &key)
{
    m_pairs.removeIf([&](const auto &p) { return p.first == key; });
    return *this;
}

QByteArray Params::value(const QByteArray &key) const
{
    for (const auto &p : m_pairs)
        if (p.first == key)
            return p.second;
    return {};
}

QByteArray Params::conninfo() const
{
    QByteArray out;
    for (const auto &p : m_pairs) {
        QByteArray v = p.second;
        // Backslashes are doubled before quotes are escaped: a'b becomes 'a\'b'. In the other
        // order the backslash put before the quote would be doubled too, and the quote would end
        // the value early.
        v.replace('\\', "\\\\").replace('\'', "\\'");
        out += p.first + "='" + v + "' ";
    }
    return out.trimmed();
}

namespace {
// Fills out with pointers into pairs, not copies, so the array holds until the pairs change or the
// same list is filled again. Keywords and values have a list each because libpq takes both arrays
// in one call and matches them by index.
const char *const *nullTerminated(QList<const char *> &out, const QList<std::pair<QByteArray, QByteArray>> &pairs,
                                   bool keys)
{
    out.clear();
    for (const auto &p : pairs)
        out.append((keys ? p.first : p.second).constData());
    out.append(nullptr);
    return out.constData();
}
} // namespace

const char *const *Params::keywords() const { return nullTerminated(m_keys, m_pairs, true); }
const char *const *Params::values() const { return nullTerminated(m_values, m_pairs, false); }

Cluster Cluster::load(const QString &envFile)
{
    // This also clears PGPASSFILE, and startOwn comes through here as well, so a test sets that
    // variable after its last load or startOwn.
    for (const QString &name : QProcessEnvironment::systemEnvironment().keys())
        if (name.startsWith(QLatin1String("PG")))
            qunsetenv(name.toLocal8Bit().constData());

    Cluster c;
    c.m_file = envFile;
    QFile f(envFile);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : f.readAll().split('\n')) {
            // Cut at the first equals sign: KEY=a=b gives KEY and a=b, while a line with none, or
            // with nothing before it, is skipped.
            const qsizetype eq = line.indexOf('=');
            if (eq > 0)
                c.m_facts.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
        }
    }
    return c;
}

QString Cluster::notReadyReason() const
{
    // Asked first, because a failed startOwn may also have left no facts, and the advice below
    // about the fixture would then mislead.
    if (!m_startOutput.isEmpty())
        return QStringLiteral("the test's own cluster did not start: %1").arg(m_startOutput);
    if (m_facts.isEmpty())
        return QStringLiteral("no test cluster: %1 is missing; run this test through ctest, whose fixture "
                              "starts the server (tests/pg/cluster.sh or netns.sh start %2)")
            .arg(m_file, QFileInfo(m_file).path());
    if (fact("QPG_STATUS") == QLatin1String("unavailable"))
        return QStringLiteral("PostgreSQL server unavailable here: %1").arg(fact("QPG_REASON"));
    return QStringLiteral("the test cluster did not start (status \"%1\" in %2)").arg(fact("QPG_STATUS"), m_file);
}

bool Cluster::mustFailWhenNotReady() const
{
    return !qEnvironmentVariableIsEmpty("CI") || fact("QPG_STATUS") != QLatin1String("unavailable");
}

Params Cluster::params(const QByteArray &role, Via via) const
{
    Params p;
    if (via == Via::Socket) {
        p.set("host", factBytes("QPG_SOCKET_DIR"));
    } else {
        // The name is what the certificate is checked against; the address
        // is where to connect, so no name is looked up.
        p.set("host", factBytes("QPG_HOSTNAME"))
            .set("hostaddr", factBytes("QPG_HOST"))
            .set("sslmode", "verify-full")
            .set("sslrootcert", factBytes("QPG_CA"));
    }
    p.set("port", factBytes("QPG_PORT"))
        .set("dbname", factBytes("QPG_DATABASE"))
        .set("user", role)
        .set("passfile", factBytes("QPG_PASSFILE"))
        .set("gssencmode", "disable")
        .set("connect_timeout", "5");
    return p;
}

QByteArray Cluster::password(const QByteArray &role) const
{
    QFile f(fact("QPG_PASSFILE"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        // The fields are host, port, database, role and password. A colon inside the password
        // would give a sixth field, and the line would be passed over.
        if (fields.size() == 5 && fields[3] == role)
            return fields[4];
    }
    return {};
}

bool Cluster::script(const char *scriptFact, const QStringList &args, QString *output) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList all = args;
    // The folder goes after the subcommand, so args needs at least one entry: cut becomes cut
    // followed by the folder.
    all.insert(1, QFileInfo(m_file).path());
    p.start(fact(scriptFact), all);
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

bool Cluster::cut(bool on) const
{
    QString out;
    const bool ok = script("QPG_NETNS_SCRIPT", {on ? QStringLiteral("cut") : QStringLiteral("restore")}, &out);
    if (!ok)
        qWarning("netns.sh: %s", qPrintable(out));
    return ok;
}

Cluster Cluster::startOwn(const QString &dir, const QByteArray &cert) const
{
    QProcess start;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!cert.isEmpty())
        env.insert(QStringLiteral("QPG_CERT"), QString::fromLatin1(cert));
    start.setProcessEnvironment(env);
    start.setProcessChannelMode(QProcess::MergedChannels);
    start.start(fact("QPG_SCRIPT"), {QStringLiteral("start"), dir});
    const bool ok = start.waitForFinished(120000) && start.exitStatus() == QProcess::NormalExit && start.exitCode() == 0;
    Cluster own = load(dir + QStringLiteral("/cluster.env"));
    // Exit code 0 is not enough, since the facts may still say that the server is unavailable. The
    // exit code in the text keeps m_startOutput non-empty even for a silent script, and
    // notReadyReason relies on that.
    if (!ok || !own.ready())
        own.m_startOutput = QString::fromLocal8Bit(start.readAll()).trimmed() + QStringLiteral(" (exit ")
                            + QString::number(start.exitCode()) + u')';
    return own;
}

void Cluster::stopOwn() const
{
    if (!m_file.isEmpty() && !fact("QPG_SCRIPT").isEmpty())
        QProcess::execute(fact("QPG_SCRIPT"), {QStringLiteral("stop"), QFileInfo(m_file).path()});
}

// The name is scratch_ and 32 hex digits, 40 characters: within PostgreSQL's limit of 63 bytes and
// usable in SQL without quotes.
ScratchDatabase::ScratchDatabase(const Cluster &cluster)
    : m_cluster(cluster), m_name("scratch_" + QUuid::createUuid().toByteArray(QUuid::Id128))
{
    const Conn super = connectWith(cluster.params(cluster.factBytes("QPG_SUPERUSER"), Via::Socket));
    // template0 is what lets the encoding and locale differ from the server's defaults.
    m_error = run(super.get(), "CREATE DATABASE " + m_name + " OWNER " + cluster.factBytes("QPG_ADMIN")
                                   + " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
}

ScratchDatabase::~ScratchDatabase()
{
    if (!made())
        return;
    const Conn super = connectWith(m_cluster.params(m_cluster.factBytes("QPG_SUPERUSER"), Via::Socket));
    // FORCE ends sessions that are still connected, which would otherwise make the drop fail.
    const QString dropped = run(super.get(), "DROP DATABASE " + m_name + " WITH (FORCE)");
    if (!dropped.isEmpty())
        qWarning("scratch database %s left: %s", m_name.constData(), qPrintable(dropped));
}

Params ScratchDatabase::params(const QByteArray &role, Via via) const
{
    return m_cluster.params(role, via).set("dbname", m_name);
}

LocalSocket::LocalSocket(bool listening)
{
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        qFatal("no local port: %s", strerror(errno));
    port = ntohs(a.sin_port);
    // Nothing here accepts: the kernel completes the connection from the backlog, and the client
    // then waits for a reply. Without listen the connect is refused.
    if (listening && ::listen(fd, 8) != 0)
        qFatal("listen: %s", strerror(errno));
}

void LocalSocket::close()
{
    if (fd >= 0)
        ::close(fd);
    // Lets the destructor run after an explicit close without closing a descriptor number that may
    // have been reused.
    fd = -1;
}

// Waits for the connection to succeed or fail. A failed one is returned too, and run then gives
// its error.
Conn connectWith(const Params &p) { return Conn(PQconnectdbParams(p.keywords(), p.values(), 0)); }

QByteArray sqlState(const PGresult *r)
{
    const char *s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? QByteArray(s) : QByteArray();
}

Result exec(PGconn *c, const QByteArray &sql) { return Result(PQexec(c, sql.constData())); }

QString run(PGconn *c, const QByteArray &sql)
{
    const Result r = exec(c, sql);
    // PQexec can give a null result, which PQresultStatus counts as a fatal error; the message is
    // read from the connection, so it is there even then.
    const ExecStatusType s = PQresultStatus(r.get());
    if (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK)
        return {};
    return QString::fromUtf8(PQerrorMessage(c)).trimmed() + QStringLiteral(" [") + QString::fromLatin1(sqlState(r.get()))
           + u']';
}

Result waitResult(PGconn *c, int deadlineMs, bool *timedOut)
{
    QElapsedTimer clock;
    clock.start();
    *timedOut = false;
    // PQconsumeInput fails on a broken connection, which ends the loop and leaves the error for
    // PQgetResult.
    while (PQconsumeInput(c) && PQisBusy(c)) {
        const qint64 left = deadlineMs - clock.elapsed();
        if (left <= 0) {
            *timedOut = true;
            return {};
        }
        pollfd fd{PQsocket(c), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
    Result r(PQgetResult(c));
    // libpq takes a new statement only after PQgetResult has given null; just the first result is
    // kept.
    while (PGresult *rest = PQgetResult(c))
        PQclear(rest);
    return r;
}

Attempt attempt(const Params &p, int deadlineMs)
{
    Attempt a;
    QElapsedTimer clock;
    clock.start();
    a.conn.reset(PQconnectStartParams(p.keywords(), p.values(), 0));
    PGconn *c = a.conn.get();
    PQsetErrorVerbosity(c, PQERRORS_VERBOSE);
    PostgresPollingStatusType poll = PQstatus(c) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    if (PQstatus(c) != CONNECTION_BAD)
        a.lastStage = PQstatus(c);
    while (poll != PGRES_POLLING_OK && poll != PGRES_POLLING_FAILED) {
        const qint64 left = deadlineMs - clock.elapsed();
        if (left <= 0) {
            a.timedOut = true;
            break;
        }
        // The socket is fetched on each turn, since PQconnectPoll may change it, for instance when
        // it tries another address.
        pollfd fd{PQsocket(c), short(poll == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (::poll(&fd, 1, int(left)) == 0)
            continue;
        poll = PQconnectPoll(c);
        // BAD and OK are outcomes, not stages: after a certificate fault lastStage stays at
        // CONNECTION_SSL_STARTUP.
        if (PQstatus(c) != CONNECTION_BAD && PQstatus(c) != CONNECTION_OK)
            a.lastStage = PQstatus(c);
    }
    a.ms = clock.elapsed();
    a.status = a.timedOut ? CONNECTION_BAD : PQstatus(c);
    a.needsPassword = PQconnectionNeedsPassword(c);
    a.usedPassword = PQconnectionUsedPassword(c);
    a.message = QString::fromUtf8(PQerrorMessage(c)).trimmed();
    // Verbose messages read like FATAL:  28P01: password..., with two spaces before the code; here
    // 28P01 is captured.
    static const QRegularExpression code(QStringLiteral(":  ([0-9A-Z]{5}): "));
    if (const QRegularExpressionMatch m = code.match(a.message); m.hasMatch())
        a.sqlState = m.captured(1).toLatin1();
    return a;
}

const char *stageName(ConnStatusType s)
{
    switch (s) {
    case CONNECTION_OK: return "CONNECTION_OK";
    case CONNECTION_BAD: return "CONNECTION_BAD";
    case CONNECTION_STARTED: return "CONNECTION_STARTED";
    case CONNECTION_MADE: return "CONNECTION_MADE";
    case CONNECTION_AWAITING_RESPONSE: return "CONNECTION_AWAITING_RESPONSE";
    case CONNECTION_AUTH_OK: return "CONNECTION_AUTH_OK";
    case CONNECTION_SETENV: return "CONNECTION_SETENV";
    case CONNECTION_SSL_STARTUP: return "CONNECTION_SSL_STARTUP";
    case CONNECTION_NEEDED: return "CONNECTION_NEEDED";
    case CONNECTION_CHECK_WRITABLE: return "CONNECTION_CHECK_WRITABLE";
    case CONNECTION_CONSUME: return "CONNECTION_CONSUME";
    case CONNECTION_GSS_STARTUP: return "CONNECTION_GSS_STARTUP";
    case CONNECTION_CHECK_TARGET: return "CONNECTION_CHECK_TARGET";
    case CONNECTION_CHECK_STANDBY: return "CONNECTION_CHECK_STANDBY";
    }
    return "?";
}

} // namespace pgtest
