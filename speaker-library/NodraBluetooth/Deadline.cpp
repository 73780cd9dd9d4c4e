#include "NodraBluetooth/Deadline.h"

#include "Core/DetachedTask.h"
#include "Core/MainThread.h"
#include "Core/MainThreadTimers.h"

namespace NodraBluetooth {

namespace {

QCoro::Task<void> expireAfter(Core::Sleep sleep, std::chrono::milliseconds duration, Core::CancellationToken token,
                              std::function<void()> expire)
{
    try {
        co_await sleep(duration, token);
    } catch (const Core::CancelledError&) {
        co_return;
    }
    // Stopped after the sleep ended but before this resumed.
    if (!token.isCancelled())
        expire();
}

} // namespace

Deadline::Deadline(std::optional<Core::Sleep> sleep) : m_sleep(std::move(sleep)) {}

Deadline::~Deadline()
{
    stop();
}

void Deadline::start(std::chrono::milliseconds duration, std::function<void()> expire)
{
    Q_ASSERT(Core::MainThread::isCurrent());
    stop();
    if (!m_sleep) {
        // Stopping the timer, also from the destructor, keeps it from running.
        m_timer = Core::MainThreadTimers::start(duration, [this, expire = std::move(expire)] {
            m_timer = 0;
            expire();
        });
        return;
    }
    Core::CancellationToken token;
    m_token = token;
    // A cancelled token, also from the destructor, keeps expire from running.
    Core::runDetached(expireAfter(*m_sleep, duration, token,
                                  [this, expire = std::move(expire)] {
                                      m_token.reset();
                                      expire();
                                  }),
                      [](std::exception_ptr) {});
}

void Deadline::stop()
{
    if (m_timer != 0)
        Core::MainThreadTimers::stop(std::exchange(m_timer, 0));
    if (m_token)
        std::exchange(m_token, std::nullopt)->cancel();
}

} // namespace NodraBluetooth
