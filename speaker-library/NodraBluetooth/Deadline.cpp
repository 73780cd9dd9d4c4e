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
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    m_stopped = stopped;
    // Runs on the main thread; a limit stopped meanwhile, also by the destructor,
    // finds the flag set and leaves this alone.
    std::function<void()> expireUnlessStopped = [this, stopped, expire = std::move(expire)] {
        if (stopped->exchange(true))
            return;
        m_timer = 0;
        m_token.reset();
        expire();
    };
    if (m_sleep) {
        Core::CancellationToken token;
        m_token = token;
        Core::runDetached(expireAfter(*m_sleep, duration, token, std::move(expireUnlessStopped)),
                          [](std::exception_ptr) {});
    } else {
        m_timer = Core::MainThreadTimers::start(duration, std::move(expireUnlessStopped));
    }
}

void Deadline::stop()
{
    if (m_stopped)
        std::exchange(m_stopped, nullptr)->store(true);
    if (m_token)
        std::exchange(m_token, std::nullopt)->cancel();
    if (const quint64 timer = std::exchange(m_timer, 0)) {
        if (Core::MainThread::isCurrent())
            Core::MainThreadTimers::stop(timer);
        else
            Core::MainThread::post([timer] { Core::MainThreadTimers::stop(timer); });
    }
}

} // namespace NodraBluetooth
