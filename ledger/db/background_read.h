#pragma once

#include "ledger/db/connection.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace ledger::db {

// A read of the ledger on a connection and a thread of their own, for a
// long read the window need not wait for. cancel() interrupts the statement
// under way and waits for the thread; so does the destructor.
class BackgroundRead {
public:
    BackgroundRead() = default;
    ~BackgroundRead() { cancel(); }
    BackgroundRead(const BackgroundRead &) = delete;
    BackgroundRead &operator=(const BackgroundRead &) = delete;

    // Opens a connection through open on a new thread and runs read there,
    // unless the open failed or cancel() came first; then done(), if given,
    // in any case.
    void start(Opener open, std::function<void(Connection &)> read, std::function<void()> done = {});
    void cancel();
    void wait();
    bool cancelled() const { return m_cancelled.load(); }

private:
    void run(const Opener &open, const std::function<void(Connection &)> &read);

    std::mutex m_mutex;
    Connection *m_connection = nullptr;
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread;
};

} // namespace ledger::db
