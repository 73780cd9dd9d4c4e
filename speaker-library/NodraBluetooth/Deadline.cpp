/*
 * Runs one cancellable time limit at a time. start stops the previous limit, then arms a new one
 * through Core::startTimeLimit with a fresh shared flag. stop sets that flag and calls the stored
 * stop function, and the destructor does the same.
 */
#include "NodraBluetooth/Deadline.h"

#include "Core/MainThread.h"

#include <QCoreApplication>

#include <utility>

namespace NodraBluetooth {

Deadline::Deadline(std::optional<Core::Sleep> sleep) : m_sleep(std::move(sleep)) {}

Deadline::~Deadline()
{
    stop();
}

void Deadline::start(std::chrono::milliseconds duration, std::function<void()> expire)
{
    Q_ASSERT(Core::MainThread::isCurrent());
    stop();
    // Each start gets its own flag, so an expiry queued by an earlier limit still sees that
    // earlier limit's flag, which stop has already set.
    auto stopped = std::make_shared<bool>(false);
    m_stopped = stopped;
    m_stopLimit = Core::startTimeLimit(m_sleep, duration, [stopped, expire = std::move(expire)] {
        // The exchange lets the expiry run at most once, and it never runs once stop has set the
        // flag first.
        if (!std::exchange(*stopped, true))
            expire();
    });
}

void Deadline::stop()
{
    Q_ASSERT(!m_stopped || Core::MainThread::isCurrent() || !QCoreApplication::instance());
    if (m_stopped)
        *std::exchange(m_stopped, nullptr) = true;
    if (m_stopLimit)
        std::exchange(m_stopLimit, nullptr)();
}

} // namespace NodraBluetooth
