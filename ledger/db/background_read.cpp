/*
 * Runs one read on a worker thread with its own connection. The mutex guards the pointer through
 * which cancel() reaches that connection from another thread.
 */
#include "ledger/db/background_read.h"

namespace ledger::db {

void BackgroundRead::start(Opener open, std::function<void(Connection &)> read, std::function<void()> done)
{
    m_thread = std::thread([this, open = std::move(open), read = std::move(read), done = std::move(done)] {
        run(open, read);
        if (done)
            done();
    });
}

void BackgroundRead::run(const Opener &open, const std::function<void(Connection &)> &read)
{
    Status why = Status::success();
    const std::unique_ptr<Connection> connection = open(why);
    if (!connection)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_connection = m_cancelled.load() ? nullptr : connection.get();
    }
    if (m_connection)
        read(*connection);
    // Cleared under the lock before the connection is destroyed on return, so cancel() never
    // interrupts a dead object.
    std::lock_guard lock(m_mutex);
    m_connection = nullptr;
}

void BackgroundRead::cancel()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock: run() either sees the flag or has already published its connection.
        m_cancelled.store(true);
        if (m_connection)
            m_connection->interrupt();
    }
    wait();
}

void BackgroundRead::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace ledger::db
