#pragma once

// What the server tests share: the facts of a cluster started by
// cluster.sh or netns.sh, and libpq connections made from them.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <libpq-fe.h>

#include <memory>
#include <utility>

namespace pgtest {

// Connection keywords for PQconnectdbParams, later ones overriding earlier.
class Params {
public:
    Params &set(const QByteArray &key, const QByteArray &value);
    Params &remove(const QByteArray &key);
    QByteArray value(const QByteArray &key) const;
    // The same as one libpq connection string (key='value' ...).
    QByteArray conninfo() const;
    // Keyword and value arrays, null-terminated, alive as long as this.
    const char *const *keywords() const;
    const char *const *values() const;

private:
    QList<std::pair<QByteArray, QByteArray>> m_pairs;
    mutable QList<const char *> m_keys, m_values;
};

struct ConnDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
struct ResultDeleter {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

enum class Via { Socket, Tls };

class Cluster {
public:
    // Reads the facts file that the fixture wrote. Also clears every PG*
    // variable of this process, so that what a developer has set for libpq
    // (PGSSLMODE, PGHOST, PGPASSWORD, ...) cannot change what a test sees.
    static Cluster load(const QString &envFile);

    bool ready() const { return m_facts.value(QStringLiteral("QPG_STATUS")) == QLatin1String("ready"); }
    // Why the server cannot be had here, or that the fixture did not run.
    QString notReadyReason() const;
    // True when a test should fail rather than skip (in CI, or when the
    // fixture did not run at all).
    bool mustFailWhenNotReady() const;

    QString fact(const char *key) const { return m_facts.value(QString::fromLatin1(key)); }
    QByteArray factBytes(const char *key) const { return fact(key).toUtf8(); }

    // Keywords to reach the cluster's database as a role: over the Unix
    // socket, or over TCP with TLS checked against the cluster's CA and host
    // name (verify-full). Always with the cluster's pgpass file, no GSSAPI
    // and a short connect_timeout.
    Params params(const QByteArray &role, Via via = Via::Tls) const;
    // The role's password, read from the pgpass file.
    QByteArray password(const QByteArray &role) const;

    // Runs one of the cluster's scripts (cluster.sh restart, netns.sh cut...)
    // with this cluster's folder; true when it succeeded.
    bool script(const char *scriptFact, const QStringList &args, QString *output = nullptr) const;
    // A pgnet cluster's link cut (netns.sh cut: every packet dropped), or
    // let through again; true when done, netns.sh's words warned otherwise.
    bool cut(bool on) const;

    // A cluster of a test's own in dir (one it restarts, say), started with
    // this one's script; cert "other" presents the certificate whose name
    // matches no host. Not ready, with the script's output as the reason,
    // when it did not start. stopOwn() removes it.
    Cluster startOwn(const QString &dir, const QByteArray &cert = {}) const;
    void stopOwn() const;

private:
    QString m_file;
    QMap<QString, QString> m_facts;
    QString m_startOutput;
};

// A database of a test's own on a cluster, owned by the admin role (as an
// office's would be), its public schema untouched; dropped at the end.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const Cluster &cluster);
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase &) = delete;
    ScratchDatabase &operator=(const ScratchDatabase &) = delete;

    bool made() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    QByteArray name() const { return m_name; }
    // The cluster's keywords for a role, on this database.
    Params params(const QByteArray &role, Via via = Via::Tls) const;

private:
    const Cluster &m_cluster;
    QByteArray m_name;
    QString m_error;
};

// A TCP socket on 127.0.0.1 with a port of its own, listening or not (a
// port where nothing answers, or where nobody ever replies); closed at the end.
struct LocalSocket {
    int fd = -1;
    quint16 port = 0;
    explicit LocalSocket(bool listening);
    ~LocalSocket() { close(); }
    LocalSocket(const LocalSocket &) = delete;
    LocalSocket &operator=(const LocalSocket &) = delete;
    void close();
};

Conn connectWith(const Params &p);
// The SQLSTATE of a result, empty when it has none.
QByteArray sqlState(const PGresult *r);
// Runs a statement without parameters.
Result exec(PGconn *c, const QByteArray &sql);
// Runs SQL that must succeed; gives nothing then, the error message otherwise.
QString run(PGconn *c, const QByteArray &sql);
// Waits, at most deadlineMs, for the result of a statement sent with
// PQsendQuery; a failed connection gives its error result. Sets *timedOut
// when the deadline passed first (and gives no result).
Result waitResult(PGconn *c, int deadlineMs, bool *timedOut);

// How a connection attempt went, made with the asynchronous API so that the
// stage it failed at is known: a failure before the server answered is a
// network fault, one in the TLS start-up a certificate fault, one while
// awaiting the server's response an authentication or server refusal.
struct Attempt {
    ConnStatusType status = CONNECTION_BAD;
    // The last stage PQconnectPoll reported before the end (CONNECTION_NEEDED
    // when the attempt failed before any: the host name did not resolve, or
    // the TCP connect was refused at once).
    ConnStatusType lastStage = CONNECTION_NEEDED;
    bool needsPassword = false;
    bool usedPassword = false;
    bool timedOut = false;   // our own deadline passed first
    qint64 ms = 0;
    // The server's SQLSTATE when it refused the start-up (28P01, 3D000...),
    // empty for a fault of the client or the network. libpq gives no
    // PGresult for a failed start-up; with PQERRORS_VERBOSE set before the
    // first poll the code is in the message, after the severity.
    QByteArray sqlState;
    QString message;
    Conn conn;
};
Attempt attempt(const Params &p, int deadlineMs);
const char *stageName(ConnStatusType s);

} // namespace pgtest

// Skips the test with the reason why the cluster is not ready (outside CI),
// or fails it.
#define PG_REQUIRE(cluster)                                                                             \
    do {                                                                                                 \
        if (!(cluster).ready()) {                                                                        \
            if ((cluster).mustFailWhenNotReady())                                                        \
                QFAIL(qPrintable((cluster).notReadyReason()));                                           \
            QSKIP(qPrintable((cluster).notReadyReason()));                                               \
        }                                                                                                \
    } while (false)
