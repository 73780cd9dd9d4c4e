/*
 * Starts a one-shot expiry either on MainThreadTimers or over an injected Sleep, and returns a
 * function that stops it. On the main thread the timer starts directly. From another thread the
 * start is posted, and a shared handle and stopped flag let a stop that runs before the post skip
 * the start. With a Sleep, stopping cancels a token. runSleep swallows the sleep's failure and
 * checks the token again after waking, since the stop may come just as the sleep ends.
 */
#include "Core/TimeLimit.h"

#include "Core/Cancellation.h"
#include "Core/MainThread.h"
#include "Core/MainThreadTimers.h"

#include <atomic>
#include <memory>

namespace Core {

namespace {

void onMainThread(std::function<void()> work)
{
    if (MainThread::isCurrent())
        work();
    else
        MainThread::post(std::move(work));
}

StopTimeLimit startTimer(std::chrono::milliseconds duration, std::function<void()> expire)
{
    if (MainThread::isCurrent()) {
        const quint64 handle = MainThreadTimers::start(duration, std::move(expire));
        return [handle] { onMainThread([handle] { MainThreadTimers::stop(handle); }); };
    }
    auto handle = std::make_shared<quint64>(0); // main thread only
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    MainThread::post([duration, expire = std::move(expire), handle, stopped] {
        // A stop that ran first leaves the handle at 0 and starts no timer.
        if (!stopped->load())
            *handle = MainThreadTimers::start(duration, expire);
    });
    return [handle, stopped] {
        stopped->store(true);
        onMainThread([handle] { MainThreadTimers::stop(*handle); });
    };
}

QCoro::Task<void> runSleep(Sleep sleep, std::chrono::milliseconds duration, CancellationToken token,
                           std::function<void()> expire)
{
    try {
        co_await sleep(duration, token);
    } catch (...) {
        co_return; // stopped
    }
    if (!token.isCancelled())
        onMainThread(std::move(expire));
}

} // namespace

StopTimeLimit startTimeLimit(const std::optional<Sleep>& sleep, std::chrono::milliseconds duration,
                             std::function<void()> expire)
{
    if (!sleep)
        return startTimer(duration, std::move(expire));
    CancellationToken token;
    // Keeps itself alive and catches everything.
    runSleep(*sleep, duration, token, std::move(expire));
    return [token]() mutable { token.cancel(); };
}

} // namespace Core
