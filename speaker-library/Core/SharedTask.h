#pragma once

#include "Core/DetachedTask.h"
#include "Core/Result.h"

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace Core {

// Single-flight work: the work starts once, and every waiter gets its one outcome
// (the value, copied, or the failure). Copies share the same work. Confined to the
// thread that made it (usually the main thread).
template <typename T>
class SharedTask {
public:
    explicit SharedTask(QCoro::Task<T> work);

    bool isFinished() const { return m_state->result.has_value(); }
    // Waits for the work's outcome; returns at once when it is already known.
    QCoro::Task<T> wait() const;

private:
    struct State {
        std::optional<Result<T>> result;
        std::vector<std::coroutine_handle<>> waiters;
    };
    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->result.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    static QCoro::Task<void> drive(QCoro::Task<T> work, std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

template <typename T>
SharedTask<T>::SharedTask(QCoro::Task<T> work)
    : m_state(std::make_shared<State>())
{
    runDetached(drive(std::move(work), m_state), {});
}

template <typename T>
QCoro::Task<void> SharedTask<T>::drive(QCoro::Task<T> work, std::shared_ptr<State> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            state->result.emplace(Result<T>::success());
        } else {
            state->result.emplace(Result<T>::success(co_await std::move(work)));
        }
    } catch (...) {
        state->result.emplace(Result<T>::failure(std::current_exception()));
    }
    auto waiters = std::move(state->waiters);
    for (auto waiter : waiters)
        waiter.resume();
}

template <typename T>
QCoro::Task<T> SharedTask<T>::wait() const
{
    auto state = m_state;
    Awaiter awaiter { state }; // named: g++ 12 destroys a temporary awaiter twice
    co_await awaiter;
    if constexpr (std::is_void_v<T>)
        state->result->value();
    else
        co_return state->result->value();
}

} // namespace Core
