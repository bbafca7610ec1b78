/*
 * Polls the server's session list from a separate thread, pausing 10 ms between looks, and runs
 * the caller's action once when a matching session shows up, or not at all if the deadline passes
 * first.
 */
#include "lock_wait.h"

#include <QElapsedTimer>

#include <chrono>

WhenLockWaited::WhenLockWaited(const pgtest::Cluster &cluster, std::function<void()> action, int deadlineMs,
                               const QByteArray &waiting)
{
    const pgtest::Params watcher = cluster.params(cluster.factBytes("QPG_SUPERUSER"), pgtest::Via::Socket);
    const QByteArray seen = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'quitarel' AND " + waiting;
    m_thread = std::thread([this, watcher, seen, action = std::move(action), deadlineMs] {
        const pgtest::Conn c = pgtest::connectWith(watcher);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < deadlineMs) {
            const pgtest::Result r = pgtest::exec(c.get(), seen);
            if (PQresultStatus(r.get()) == PGRES_TUPLES_OK && QByteArray(PQgetvalue(r.get(), 0, 0)).toInt() > 0) {
                action();
                m_ran = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

bool WhenLockWaited::join()
{
    if (m_thread.joinable())
        m_thread.join();
    // m_ran is a plain bool, so it may be read only after the join, which puts the thread's write
    // before this read.
    return m_ran;
}
