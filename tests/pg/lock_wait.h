#pragma once

// The moment a desk's write is under way on the server and waits there (on
// another session's lock, say): the window that sent it waits inside the
// statement and cannot act, so what happens then (a crash, a commit, a
// desk killed, a cut) is done from a thread of its own.

#include "pg_cluster.h"

#include <functional>
#include <thread>

class WhenLockWaited {
public:
    // Watches the cluster (as its superuser) for a session of the program
    // (application_name quitarel) waiting on a lock (or as `waiting`, a
    // condition on pg_stat_activity, says), then runs action, on a thread
    // of its own; gives up after deadlineMs.
    WhenLockWaited(const pgtest::Cluster &cluster, std::function<void()> action, int deadlineMs = 10000,
                   const QByteArray &waiting = "wait_event_type = 'Lock'");
    ~WhenLockWaited() { join(); }
    WhenLockWaited(const WhenLockWaited &) = delete;
    WhenLockWaited &operator=(const WhenLockWaited &) = delete;

    // Waits for the thread; true when the wait was seen and the action ran.
    bool join();

private:
    std::thread m_thread;
    bool m_ran = false;
};
