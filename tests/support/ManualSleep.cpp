#include "ManualSleep.h"

#include "Core/CallbackBridge.h"
#include "Core/MainThread.h"

#include <mutex>

namespace TestSupport {

struct ManualSleep::State {
    Mode mode;
    mutable std::mutex mutex;
    QList<std::chrono::milliseconds> requested;
    QList<Core::Completion<void>> pending;
};

namespace {

QCoro::Task<void> manualSleep(std::shared_ptr<ManualSleep::State> state, std::chrono::milliseconds duration,
                              Core::CancellationToken token)
{
    {
        std::lock_guard lock(state->mutex);
        state->requested.append(duration);
    }
    token.throwIfCancelled();
    // Named first: g++ 12 destroys a lambda written inside a co_await expression twice.
    std::function<void(Core::Completion<void>)> start = [state, token](Core::Completion<void> completion) {
        token.onCancel([completion] {
            completion(Core::Result<void>::failure(std::make_exception_ptr(Core::CancelledError())));
        });
        if (state->mode == ManualSleep::Mode::immediate) {
            Core::MainThread::post([completion] { completion(Core::Result<void>::success()); });
            return;
        }
        std::lock_guard lock(state->mutex);
        state->pending.append(completion);
    };
    QCoro::Task<void> waited = Core::awaitCallback<void>(std::move(start));
    co_await std::move(waited);
}

} // namespace

ManualSleep::ManualSleep(Mode mode) : m_state(std::make_shared<State>())
{
    m_state->mode = mode;
}

Core::Sleep ManualSleep::sleep() const
{
    return [state = m_state](std::chrono::milliseconds duration, Core::CancellationToken token) {
        return manualSleep(state, duration, std::move(token));
    };
}

QList<std::chrono::milliseconds> ManualSleep::requested() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->requested;
}

int ManualSleep::pendingCount() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->pending.size());
}

void ManualSleep::releaseAll()
{
    QList<Core::Completion<void>> pending;
    {
        std::lock_guard lock(m_state->mutex);
        pending.swap(m_state->pending);
    }
    for (const auto& completion : pending)
        completion(Core::Result<void>::success());
}

} // namespace TestSupport
