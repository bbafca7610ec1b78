/*
 * Holds one PostgreSQL session over libpq's non-blocking calls and reports failures as typed
 * values. open() makes one attempt, and a second if a password has to be asked for; until it
 * succeeds, exec() only refuses. exec() sends a single statement, waits for the socket in short
 * slices and returns either a result or a refusal. Transaction is built on exec(): its constructor
 * begins, commit() ends, and its destructor rolls back what is still active. The cancel handle is
 * shared with cancel() under m_cancelMutex, so finish() cannot free it while a cancel request is
 * being sent.
 */
#include "ledger/pg/connection.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QVarLengthArray>

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

namespace ledger::pg {

namespace {

// A statement that has not answered in this long is said to wait.
constexpr int WaitHookAfterMs = 100;
// How often a watched statement asks whether to go on.
constexpr int WatchEveryMs = 20;
// Past the server's statement_timeout, how long an answer may still take
// (its refusal on its way) before the connection is taken for lost.
constexpr int AnswerGraceMs = 3000;
// What notices a dead link: keepalive probes on an idle one, and a limit on
// how long sent bytes may go unacknowledged (which on Linux also bounds the
// probes). The server is told of a cut within about this long.
constexpr const char *KeepalivesIdle = "2";
constexpr const char *KeepalivesInterval = "1";
constexpr const char *KeepalivesCount = "3";
// In milliseconds, while libpq takes the keepalive values above in seconds.
constexpr const char *TcpUserTimeoutMs = "3000";

// Stands in for libpq's default receiver, which prints server notices to stderr. The result stays
// libpq's own, so it is not cleared here.
void ignoreNotice(void *, const PGresult *) {}

using Pairs = QList<std::pair<QByteArray, QByteArray>>;

// The string's own keywords, in libpq's order; empty when it does not parse.
Pairs parsed(const QByteArray &conninfo, QString *error = nullptr)
{
    Pairs out;
    char *message = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.constData(), &message);
    // An empty string parses well and also gives an empty list, so callers tell the two apart by
    // the error text.
    if (!options) {
        if (error)
            *error = message ? QString::fromUtf8(message).trimmed() : QStringLiteral("out of memory");
        PQfreemem(message);
        return out;
    }
    // libpq lists the keywords it knows, with a null value for those the string does not set.
    for (PQconninfoOption *o = options; o->keyword; ++o)
        if (o->val)
            out.append({QByteArray(o->keyword), QByteArray(o->val)});
    PQconninfoFree(options);
    return out;
}

// A missing keyword and one set to nothing both come back empty.
QByteArray valueOf(const Pairs &pairs, const char *key)
{
    for (const auto &p : pairs)
        if (p.first == key)
            return p.second;
    return {};
}

// A plain connect to where libpq failed to reach, for the system's own word
// on why: only errno tells a refusal from a missing route, whatever the
// language libpq speaks.
int probeErrno(const Target &t, const QByteArray &hostaddr, int waitMs)
{
    int fd = -1;
    int result = 0;
    if (t.local()) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // For host /tmp and port 5432 this is /tmp/.s.PGSQL.5432.
        const QByteArray path = (t.host + QStringLiteral("/.s.PGSQL.") + t.port).toLocal8Bit();
        // A path that just fills the field is refused too: the zeroed struct must keep one byte to
        // end the string.
        if (size_t(path.size()) >= sizeof a.sun_path)
            return ENAMETOOLONG;
        memcpy(a.sun_path, path.constData(), size_t(path.size()));
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        result = fd < 0 ? errno : (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? 0 : errno);
        if (fd >= 0)
            ::close(fd);
        return result;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // An address libpq had already resolved is taken as it is, so the probe asks no name server
    // and tries the same machine.
    hints.ai_flags = hostaddr.isEmpty() ? 0 : AI_NUMERICHOST;
    addrinfo *found = nullptr;
    const QByteArray name = hostaddr.isEmpty() ? t.host.toUtf8() : hostaddr;
    if (::getaddrinfo(name.constData(), t.port.toLatin1().constData(), &hints, &found) != 0 || !found)
        return EHOSTUNREACH;
    // Non-blocking, so that waitMs and not the system's own connect timeout bounds the wait.
    fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        result = errno;
    } else if (::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
        result = 0;
    } else if (errno != EINPROGRESS) {
        result = errno;
    } else {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, waitMs) <= 0) {
            result = ETIMEDOUT;
        } else {
            // Writable only means that the attempt has ended; SO_ERROR tells how, with 0 for a
            // connection made.
            socklen_t len = sizeof result;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &len);
        }
    }
    if (fd >= 0)
        ::close(fd);
    ::freeaddrinfo(found);
    return result;
}

bool nameResolves(const QString &host)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int e = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (found)
        ::freeaddrinfo(found);
    return e == 0;
}

// Copies the strings out of libpq, so the Target may outlive the connection; attempt() relies on
// this when it calls finish().
Target targetOf(const PGconn *c)
{
    const auto s = [](const char *v) { return v ? QString::fromUtf8(v) : QString(); };
    return {s(PQhost(c)), s(PQport(c)), s(PQdb(c)), s(PQuser(c))};
}

// Empty for a null result and for errors that libpq raised itself, as these carry no SQLSTATE.
QByteArray sqlStateOf(const PGresult *r)
{
    const char *s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? QByteArray(s) : QByteArray();
}

// Zero only looks and a negative time waits without end. A signal restarts the wait at its full
// length, so callers with a deadline keep their own clock. A hang-up counts as ready too, which
// lets the next libpq call discover it.
bool waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    int r;
    do
        r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

} // namespace

void Result::Clear::operator()(pg_result *r) const { PQclear(r); }

int Result::rowCount() const { return m_result ? PQntuples(m_result.get()) : 0; }
int Result::columnCount() const { return m_result ? PQnfields(m_result.get()) : 0; }

// SQL NULL and a position out of range both give nullopt; an empty text does not.
Value Result::value(int row, int column) const
{
    if (!m_result || row < 0 || row >= rowCount() || column < 0 || column >= columnCount()
        || PQgetisnull(m_result.get(), row, column))
        return std::nullopt;
    return QString::fromUtf8(PQgetvalue(m_result.get(), row, column), PQgetlength(m_result.get(), row, column));
}

// libpq gives the count as text: "3" after UPDATE 3, and an empty string, read here as 0, after a
// command that counts no rows.
qint64 Result::affected() const { return m_result ? QByteArray(PQcmdTuples(m_result.get())).toLongLong() : 0; }

QByteArray Result::command() const { return m_result ? QByteArray(PQcmdStatus(m_result.get())) : QByteArray(); }

RefusalKind refusalKind(const QByteArray &sqlState)
{
    if (sqlState == "55P03")
        return RefusalKind::LockTimeout;
    // The server sends this state both for its timeout and for a cancel request. exec() therefore
    // checks for its own cancel before it comes here.
    if (sqlState == "57014")
        return RefusalKind::StatementTimeout;
    if (sqlState == "40001")
        return RefusalKind::Serialization;
    if (sqlState == "42501")
        return RefusalKind::InsufficientPrivilege;
    if (sqlState == "22021")
        return RefusalKind::BadText;
    return RefusalKind::Other;
}

Connection::Connection(QByteArray conninfo, SessionSettings settings)
    : m_conninfo(std::move(conninfo)), m_settings(std::move(settings))
{
}

Connection::~Connection() { finish(); }

// Safe to repeat, as both pointers are nulled. m_wasOpen is left alone, so a session given up in
// exec() still shows as lost.
void Connection::finish()
{
    {
        const std::lock_guard lock(m_cancelMutex);
        if (m_cancel)
            PQfreeCancel(m_cancel);
        m_cancel = nullptr;
    }
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

// Meant to be called while exec() runs, also from another thread. The lock is held until the
// request has gone out, so finish() waits for it before freeing the handle.
void Connection::cancel()
{
    const std::lock_guard lock(m_cancelMutex);
    // With no statement running there is nothing to stop, and a late request could hit the next
    // one.
    if (!m_cancel || !m_running.load())
        return;
    // Set before the request leaves, so that exec() finds it when the server's 57014 arrives.
    m_cancelled = true;
    char error[256];
    (void)PQcancel(m_cancel, error, int(sizeof error));
}

// Clearing m_wasOpen makes this a chosen end: lost() is false afterwards.
void Connection::close()
{
    finish();
    m_wasOpen = false;
}

// Reads libpq's own record without touching the network, so a cut link looks open until something
// reads from or writes to it.
bool Connection::isOpen() const { return m_conn && PQstatus(m_conn) == CONNECTION_OK; }
bool Connection::lost() const { return m_wasOpen && !isOpen(); }

// An idle socket turns readable when the server closes it. Reading then makes libpq mark the
// connection bad, and isOpen() and lost() tell the truth.
void Connection::lookForGoodbye()
{
    if (isOpen() && waitFor(PQsocket(m_conn), POLLIN, 0))
        (void)PQconsumeInput(m_conn);
}

// Without a connection only the string's own keywords are known, and those it leaves out stay
// empty; a live connection also has libpq's defaults.
Target Connection::target() const
{
    if (m_conn)
        return targetOf(m_conn);
    const Pairs own = parsed(m_conninfo);
    const auto s = [&](const char *k) { return QString::fromUtf8(valueOf(own, k)); };
    return {s("host"), s("port"), s("dbname"), s("user")};
}

StartupFailure Connection::open()
{
    StartupFailure f = attempt();
    if (f.fault == StartupFault::PasswordNeeded && m_password.isNull() && m_passwordHook) {
        // libpq takes the password as a C string, so one holding a NUL would be cut short; it is
        // dropped and the first failure stands.
        if (std::optional<Secret> given = m_passwordHook(f.target); given && !given->containsNul()) {
            m_password = std::move(*given);
            f = attempt();
        }
    }
    if (f.fault == StartupFault::PasswordRefused || f.fault == StartupFault::PasswordNeeded)
        m_password.wipe();   // asked again next time, never tried twice
    // Once true it survives a failed reopening, so lost() keeps reporting the session that went
    // away.
    m_wasOpen = m_wasOpen || !f.failed();
    return f;
}

StartupFailure Connection::attempt()
{
    finish();
    QString parseError;
    const Pairs own = parsed(m_conninfo, &parseError);
    if (own.isEmpty() && !parseError.isEmpty())
        return {StartupFault::Other, target(), {}, 0, parseError};

    // A default the string may change: no GSSAPI unless it asks for it, as
    // libpq would otherwise first try any Kerberos ticket it finds.
    Pairs keys{{"gssencmode", "disable"}};
    keys += own;
    // The session every desk needs, after the string's own keywords so that
    // these are the ones in force.
    const int connectSeconds = std::max(2, (m_settings.connectDeadlineMs + 999) / 1000);
    // The timeout is rounded up to whole seconds, at least 2: 2500 ms gives 3, 500 ms gives 2.
    // libpq leaves it to callers who poll for themselves, so the loop below holds the real
    // deadline. "options" replaces the string's own as a whole and is not merged with it.
    keys += Pairs{
        {"client_encoding", "UTF8"},
        {"application_name", m_settings.applicationName},
        {"connect_timeout", QByteArray::number(connectSeconds)},
        {"keepalives", "1"},
        {"keepalives_idle", KeepalivesIdle},
        {"keepalives_interval", KeepalivesInterval},
        {"keepalives_count", KeepalivesCount},
        {"tcp_user_timeout", TcpUserTimeoutMs},
        {"options", "-c lock_timeout=" + QByteArray::number(m_settings.lockTimeoutMs)
                        + " -c statement_timeout=" + QByteArray::number(m_settings.statementTimeoutMs)
                        + (m_settings.readOnly ? " -c default_transaction_read_only=on" : "")},
    };
    // These hold bare pointers into keys, which must not change until libpq has copied them.
    QVarLengthArray<const char *, 32> keywords, values;
    for (const auto &k : keys) {
        keywords.append(k.first.constData());
        values.append(k.second.constData());
    }
    // Comes last, so it overrides a password in the string, and points straight at the secret
    // without a copy in keys.
    if (!m_password.isNull()) {
        keywords.append("password");
        values.append(m_password.data());
    }
    keywords.append(nullptr);
    values.append(nullptr);

    QElapsedTimer clock;
    clock.start();
    m_conn = PQconnectStartParams(keywords.constData(), values.constData(), 0);
    if (!m_conn)
        return {StartupFault::Other, target(), {}, 0, QStringLiteral("out of memory")};
    // Before the first poll, so that the server's refusal carries its SQLSTATE.
    PQsetErrorVerbosity(m_conn, PQERRORS_VERBOSE);
    PQsetNoticeReceiver(m_conn, &ignoreNotice, nullptr);

    // The last stage under way, kept because PQstatus says only CONNECTION_BAD after a failure.
    // Still CONNECTION_NEEDED at the end means that libpq got no further than the start, as with a
    // name it cannot resolve.
    ConnStatusType stage = CONNECTION_NEEDED;
    bool timedOut = false;
    // libpq asks that a fresh connection be treated as if the last poll had wanted to write.
    PostgresPollingStatusType poll = PQstatus(m_conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    if (PQstatus(m_conn) != CONNECTION_BAD)
        stage = PQstatus(m_conn);
    while (poll != PGRES_POLLING_OK && poll != PGRES_POLLING_FAILED) {
        const qint64 left = m_settings.connectDeadlineMs - clock.elapsed();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        // The socket is asked for anew in each round, since libpq may open another one for the
        // next address. A wait that runs out goes back to the deadline check.
        if (!waitFor(PQsocket(m_conn), poll == PGRES_POLLING_READING ? POLLIN : POLLOUT, int(left)))
            continue;
        poll = PQconnectPoll(m_conn);
        if (PQstatus(m_conn) != CONNECTION_BAD && PQstatus(m_conn) != CONNECTION_OK)
            stage = PQstatus(m_conn);
    }
    if (!timedOut && poll == PGRES_POLLING_OK && PQstatus(m_conn) == CONNECTION_OK) {
        // Sending never blocks: a full socket buffer is waited for with the
        // statement's own deadline.
        PQsetnonblocking(m_conn, 1);
        // cancel() may look at the handle from another thread.
        const std::lock_guard lock(m_cancelMutex);
        m_cancel = PQgetCancel(m_conn);
        return {};
    }

    StartupFailure f;
    f.target = targetOf(m_conn);
    f.detail = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
    // A failed connect leaves no result to ask, so the code is cut from the verbose message:
    // "FATAL:  28P01: password..." gives 28P01. The severity word is not matched, as it may be
    // translated.
    static const QRegularExpression code(QStringLiteral(":  ([0-9A-Z]{5}): "));
    if (const QRegularExpressionMatch m = code.match(f.detail); m.hasMatch())
        f.sqlState = m.captured(1).toLatin1();
    // Both are read before finish(), which frees what they come from.
    const bool needsPassword = PQconnectionNeedsPassword(m_conn);
    const QByteArray hostaddr = PQhostaddr(m_conn);
    finish();

    if (timedOut) {
        f.fault = StartupFault::TimedOut;
    } else if (stage == CONNECTION_NEEDED || stage == CONNECTION_STARTED) {
        // Before the server answered: the name, or the network.
        if (stage == CONNECTION_NEEDED && !f.target.local() && valueOf(own, "hostaddr").isEmpty()
            && !nameResolves(f.target.host)) {
            f.fault = StartupFault::HostUnknown;
        } else {
            // The probe gets what is left of the deadline, within 1 to 1000 ms: of 5000 ms, a
            // failure after 4700 leaves 300, and one after 20 leaves 4980, cut to 1000.
            const int waitMs = int(std::clamp<qint64>(m_settings.connectDeadlineMs - clock.elapsed(), 1, 1000));
            f.systemError = probeErrno(f.target, hostaddr, waitMs);
            switch (f.systemError) {
            case ECONNREFUSED:
            case ENOENT:   // a local server's socket is gone: it is stopped
                f.fault = StartupFault::Refused;
                break;
            case EHOSTUNREACH:
            case ENETUNREACH:
                f.fault = StartupFault::Unreachable;
                break;
            case ETIMEDOUT: f.fault = StartupFault::TimedOut; break;
            // Also taken for 0, when the probe got through where libpq had not.
            default: f.fault = StartupFault::Other; break;
            }
        }
    } else if (stage == CONNECTION_SSL_STARTUP && f.sqlState.isEmpty()) {
        // With a SQLSTATE the server itself has refused, and the tests below go by its code.
        f.fault = StartupFault::CertificateRefused;
    } else if (needsPassword) {
        // Kept apart from a refused password because open() calls the password hook only for this
        // fault.
        f.fault = StartupFault::PasswordNeeded;
    } else if (f.sqlState == "28P01") {
        f.fault = StartupFault::PasswordRefused;
    } else if (f.sqlState == "3D000") {
        f.fault = StartupFault::DatabaseMissing;
    } else {
        f.fault = StartupFault::Other;
    }
    return f;
}

Result Connection::exec(const QByteArray &sql, const Values &values)
{
    Result out;
    // Drops any result, so that a refusal never comes with rows. It moves out away, so its value
    // must be returned at once.
    const auto refuse = [&](RefusalKind kind, QByteArray state, QString detail) {
        out.m_result.reset();
        out.m_refusal = {kind, std::move(state), std::move(detail)};
        return std::move(out);
    };
    if (!isOpen())
        return refuse(RefusalKind::ConnectionLost, {}, QStringLiteral("no connection"));

    // Text goes as UTF-8 C strings: a NUL would cut it short unseen, and a
    // lone surrogate could only be sent changed, so neither is sent.
    QList<QByteArray> utf8;
    utf8.reserve(values.size());
    for (const Value &v : values) {
        if (v && (v->contains(QChar(0)) || !QStringView(*v).isValidUtf16()))
            return refuse(RefusalKind::BadText, {}, QStringLiteral("a value holds a NUL or a lone surrogate"));
        utf8.append(v ? v->toUtf8() : QByteArray());
    }
    // The pointers lead into utf8, which is complete by now and must outlive the send. A null
    // pointer is SQL NULL; an empty text keeps a real pointer.
    QVarLengthArray<const char *, 16> params;
    for (qsizetype i = 0; i < values.size(); ++i)
        params.append(values[i] ? utf8[i].constData() : nullptr);

    // Cleared before m_running is set: the other way round, a cancel() arriving in between would
    // be wiped and its 57014 reported as a timeout.
    m_cancelled = false;
    m_running = true;
    // Resets the flag on each way out of exec(), early refusals included.
    struct Ran {
        std::atomic<bool> &running;
        ~Ran() { running = false; }
    } ran{m_running};
    // Parameter types are left to the server, and the final 0 asks for results as text, which
    // Result::value() reads as UTF-8.
    if (!PQsendQueryParams(m_conn, sql.constData(), int(params.size()), nullptr, params.constData(), nullptr,
                           nullptr, 0)) {
        const QString why = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        return refuse(isOpen() ? RefusalKind::Other : RefusalKind::ConnectionLost, {}, why);
    }

    QElapsedTimer clock;
    clock.start();
    // A timeout of 5000 ms gives 8000, so the server's own refusal normally comes first. A timeout
    // of 0 gives -1, no deadline at all.
    const qint64 deadline = m_settings.statementTimeoutMs > 0 ? m_settings.statementTimeoutMs + AnswerGraceMs : -1;
    // Starts as true when there is no hook, so an empty one is not called.
    bool hookCalled = !m_waitHook;
    bool watchCancelled = false;
    // Waits for the socket; false when the deadline passed first.
    const auto await = [&](short events) {
        for (;;) {
            // The shortest of the pending waits wins: 40 ms into a deadline of 8000, with a hook
            // and a watch set, it is min(7960, 60, 20) = 20. With none of them it stays -1 and
            // only the socket ends the wait.
            qint64 slice = deadline < 0 ? -1 : std::max<qint64>(0, deadline - clock.elapsed());
            if (!hookCalled)
                slice = slice < 0 ? WaitHookAfterMs : std::min<qint64>(slice, std::max<qint64>(0, WaitHookAfterMs - clock.elapsed()));
            if (m_goOn && !watchCancelled)
                slice = slice < 0 ? WatchEveryMs : std::min<qint64>(slice, WatchEveryMs);
            if (waitFor(PQsocket(m_conn), events, int(slice)))
                return true;
            // Asked until the first no. The wait then goes on, because the server's answer to the
            // cancel still has to be read.
            if (m_goOn && !watchCancelled && !m_goOn()) {
                watchCancelled = true;
                cancel();
            }
            if (!hookCalled && clock.elapsed() >= WaitHookAfterMs) {
                // Set first, so the hook runs once per statement. It runs inside exec() with the
                // statement in flight, so it must not start another on this connection.
                hookCalled = true;
                m_waitHook();
            }
            if (deadline >= 0 && clock.elapsed() >= deadline)
                return false;
        }
    };
    const auto noAnswer = [&]() {
        // Neither the server nor the network has said anything in time:
        // the session is given up rather than left hanging.
        finish();
        return refuse(RefusalKind::ConnectionLost, {},
                      QStringLiteral("no answer from the server in %1 ms").arg(clock.elapsed()));
    };

    for (;;) {
        const int flushed = PQflush(m_conn);
        if (flushed <= 0)
            break;
        // Input is watched as well: a server blocked on sending to us would not read the rest of
        // the statement until we take its data.
        if (!await(POLLOUT | POLLIN))
            return noAnswer();
        // A failure only leaves the loop; the error is collected with the results below.
        if (!PQconsumeInput(m_conn))
            break;
    }

    // Results are read until libpq returns null, as it would refuse the next statement before
    // that. The first good one and the first error are kept, the rest cleared.
    std::unique_ptr<pg_result, Result::Clear> first, firstError;
    for (;;) {
        while (PQisBusy(m_conn)) {
            if (!await(POLLIN))
                return noAnswer();
            if (!PQconsumeInput(m_conn))
                break;
        }
        PGresult *r = PQgetResult(m_conn);
        if (!r)
            break;
        const ExecStatusType s = PQresultStatus(r);
        const bool failed = s == PGRES_FATAL_ERROR || s == PGRES_BAD_RESPONSE || s == PGRES_NONFATAL_ERROR;
        if (failed && !firstError)
            firstError.reset(r);
        else if (!first && !failed)
            first.reset(r);
        else
            PQclear(r);
    }

    // An error outweighs a result that came before it.
    if (!firstError && first && isOpen()) {
        out.m_result = std::move(first);
        return out;
    }
    const QByteArray state = sqlStateOf(firstError.get());
    const QString why = firstError ? QString::fromUtf8(PQresultErrorMessage(firstError.get())).trimmed()
                                   : QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
    // The loss goes before the SQLSTATE: a server that shuts down may send a state and then close,
    // and commit() needs to see ConnectionLost.
    if (!isOpen())
        return refuse(RefusalKind::ConnectionLost, state, why);
    if (state == "57014" && m_cancelled.load())
        return refuse(RefusalKind::Interrupted, state, why);
    return refuse(refusalKind(state), state, why);
}

bool Connection::tlsInUse() const { return m_conn && PQsslInUse(m_conn); }

QString Connection::tlsProtocol() const
{
    const char *p = m_conn ? PQsslAttribute(m_conn, "protocol") : nullptr;
    return p ? QString::fromUtf8(p) : QString();
}

QByteArray Connection::option(const char *keyword) const
{
    if (!m_conn)
        return {};
    // Filled with a copy, since the options are freed before the return. An unknown keyword and an
    // unset one both give an empty array.
    QByteArray out;
    PQconninfoOption *options = PQconninfo(m_conn);
    for (PQconninfoOption *o = options; o && o->keyword; ++o)
        if (qstrcmp(o->keyword, keyword) == 0 && o->val)
            out = o->val;
    PQconninfoFree(options);
    return out;
}

int Connection::serverVersion() const { return m_conn ? PQserverVersion(m_conn) : 0; }

// Answers what became of a transaction whose COMMIT got no reply. nullopt means not known: the
// question failed, or the status is another one, such as "in progress".
std::optional<bool> Connection::committed(const QByteArray &xid)
{
    const Result r = exec("SELECT pg_xact_status($1::xid8)", {QString::fromLatin1(xid)});
    // An ID "in the future" (22023, the function's only refusal of a valid
    // ID) is one the server lost in a crash, with all it wrote: a commit is
    // on disk before it is answered.
    if (r.refusal().sqlState == "22023" && isOpen())
        return false;
    if (!r.ok() || r.rowCount() != 1)
        return std::nullopt;
    const QString status = r.text(0, 0);
    if (status == QLatin1String("committed"))
        return true;
    if (status == QLatin1String("aborted"))
        return false;
    return std::nullopt;
}

Transaction::Transaction(Connection &connection, Kind kind) : m_connection(connection)
{
    // A reading transaction takes one snapshot for all its statements; a writing one runs at the
    // session's default isolation level.
    const Result begun = m_connection.exec(kind == Kind::Write ? QByteArrayLiteral("BEGIN")
                                                               : QByteArrayLiteral("BEGIN ISOLATION LEVEL REPEATABLE "
                                                                                   "READ READ ONLY"));
    if (!begun.ok()) {
        m_refusal = begun.refusal();
        return;
    }
    // Set before the ID is asked for, so that the destructor still rolls back if that fails.
    m_active = true;
    if (kind == Kind::Write) {
        // Makes the server assign the ID now, while the link works: committed() needs it if the
        // answer to COMMIT is lost.
        const Result id = m_connection.exec("SELECT pg_current_xact_id()::text");
        if (!id.ok()) {
            m_refusal = id.refusal();
            return;
        }
        m_xid = id.text(0, 0).toLatin1();
    }
}

Transaction::~Transaction()
{
    // A lost connection has nothing to roll back: the server did on its own.
    if (m_active && m_connection.isOpen())
        (void)m_connection.exec("ROLLBACK");
}

Refusal Transaction::commit()
{
    // After a failed BEGIN its refusal is given again; a second commit() after a good one is
    // refused as having no transaction.
    if (!m_active)
        return m_refusal.refused() ? m_refusal
                                   : Refusal{RefusalKind::Other, {}, QStringLiteral("no transaction to commit")};
    // Cleared before COMMIT is sent, so the destructor does not follow it with a ROLLBACK,
    // whatever the answer.
    m_active = false;
    // exec() reports ConnectionLost both for a link already down and for one lost while waiting.
    // Only in the second case may the server have committed, so the state is noted beforehand.
    const bool sent = m_connection.isOpen();
    const Result r = m_connection.exec("COMMIT");
    if (!r.ok()) {
        // In doubt only if COMMIT may have reached the server and there is an ID to ask
        // committed() about.
        m_inDoubt = sent && r.refusal().kind == RefusalKind::ConnectionLost && !m_xid.isEmpty();
        m_refusal = r.refusal();
        return m_refusal;
    }
    // The server answers ROLLBACK to the COMMIT of a transaction that a
    // refused statement had ended.
    if (r.command() != "COMMIT") {
        m_refusal = {RefusalKind::Other, {}, QStringLiteral("the transaction had been aborted")};
        return m_refusal;
    }
    return {};
}

} // namespace ledger::pg
