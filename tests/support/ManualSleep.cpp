/*
 * Implements a Core::Sleep whose waits are recorded and ended as the test decides. sleep() hands
 * out a function that captures the shared State. Each call to that function runs manualSleep,
 * which records the duration and registers a completion through awaitCallback. In immediate mode
 * the completion is posted to the main thread. In manual mode it is kept under a number in pending
 * until releaseAll() or cancellation. State lives on while any returned function or running wait
 * holds it.
 */
#include "ManualSleep.h"

#include "Core/CallbackBridge.h"
#include "Core/MainThread.h"

#include <mutex>

namespace TestSupport {

struct ManualSleep::State {
    Mode mode;
    mutable std::mutex mutex;
    QList<std::chrono::milliseconds> requested;
    // Waits not yet ended, by number; a cancelled wait leaves the list.
    QList<std::pair<int, Core::Completion<void>>> pending;
    // Numbers start at 1; a wait in immediate mode keeps number 0 and is never in pending.
    int nextNumber = 0;
};

namespace {

QCoro::Task<void> manualSleep(std::shared_ptr<ManualSleep::State> state, std::chrono::milliseconds duration,
                              Core::CancellationToken token)
{
    {
        std::lock_guard lock(state->mutex);
        // Recorded before the cancellation check, so a wait asked for with an already-cancelled
        // token still shows in requested().
        state->requested.append(duration);
    }
    token.throwIfCancelled();
    // Named first: g++ 12 destroys a lambda written inside a co_await expression twice.
    std::function<void(Core::Completion<void>)> start = [state, token](Core::Completion<void> completion) {
        int number = 0;
        if (state->mode == ManualSleep::Mode::manual) {
            std::lock_guard lock(state->mutex);
            number = ++state->nextNumber;
            state->pending.append({ number, completion });
        }
        // On cancel the entry leaves pending, so pendingCount() and releaseAll() no longer see it.
        // The wait then fails with CancelledError. In immediate mode number is 0 and the removal
        // finds nothing.
        token.onCancel([state, number, completion] {
            {
                std::lock_guard lock(state->mutex);
                state->pending.removeIf([number](const auto& entry) { return entry.first == number; });
            }
            completion(Core::Result<void>::failure(std::make_exception_ptr(Core::CancelledError())));
        });
        if (state->mode == ManualSleep::Mode::immediate)
            Core::MainThread::post([completion] { completion(Core::Result<void>::success()); });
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
    QList<std::pair<int, Core::Completion<void>>> pending;
    {
        std::lock_guard lock(m_state->mutex);
        // Swapped out under the lock and completed after releasing it, so resumed code may ask for
        // a new sleep; such new waits go to the fresh list and are not released by this call.
        pending.swap(m_state->pending);
    }
    for (const auto& entry : pending)
        entry.second(Core::Result<void>::success());
}

} // namespace TestSupport
