#pragma once

#include "Core/Result.h"

#include <qcoro/qcorotask.h>

#include <QThread>

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace Core {

namespace detail {

// Queues the coroutine's resumption on the event loop of the thread it waits on
// (the main thread when that thread has no event loop).
void resumeLater(QThread* thread, std::coroutine_handle<> handle);

template <typename T>
struct CallbackState {
    std::atomic<bool> called { false };
    std::atomic<bool> started { false };
    std::optional<Result<T>> result;
};

// Prompt: a completion after start has returned, on the coroutine's own thread,
// resumes it at once; otherwise (and always when not prompt) on a later turn.
template <typename T, bool prompt = false>
struct CallbackAwaiter {
    std::shared_ptr<CallbackState<T>> state;
    std::function<void(Completion<T>)> start;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QThread* thread = QThread::currentThread();
        auto started = std::move(start);
        started([state = state, thread, handle](Result<T> result) {
            if (state->called.exchange(true))
                return; // a second call is ignored
            state->result.emplace(std::move(result));
            if (prompt && state->started.load() && QThread::currentThread() == thread)
                handle.resume();
            else
                resumeLater(thread, handle);
        });
        state->started.store(true);
    }
    void await_resume() const noexcept {}
};

template <typename T, bool prompt>
QCoro::Task<T> awaitCallback(std::function<void(Completion<T>)> start)
{
    auto state = std::make_shared<CallbackState<T>>();
    // A named awaiter: g++ 12 destroys a temporary awaiter twice.
    CallbackAwaiter<T, prompt> awaiter { state, std::move(start) };
    co_await awaiter;
    if constexpr (std::is_void_v<T>)
        std::move(*state->result).take();
    else
        co_return std::move(*state->result).take();
}

} // namespace detail

// As awaitCallback, but a completion that comes after start has returned, on the
// coroutine's own thread, resumes it there and then instead of on a later turn of
// the event loop: for completions that are themselves the end of a callback chain
// on that thread.
template <typename T>
QCoro::Task<T> awaitCallbackPromptly(std::function<void(Completion<T>)> start)
{
    return detail::awaitCallback<T, true>(std::move(start));
}

// Turns a callback-style operation into a coroutine: calls start with a completion
// and resumes when the completion is first called, from any thread. The coroutine
// always resumes on a later turn of its own thread's event loop, never inside start.
//
// g++ 12 destroys some temporaries of a co_await expression twice: capturing
// lambdas and brace-initialised aggregates. Name them before the co_await:
//     std::function<void(Core::Completion<int>)> start = [self](auto done) { ... };
//     const int value = co_await Core::awaitCallback<int>(std::move(start));
template <typename T>
QCoro::Task<T> awaitCallback(std::function<void(Completion<T>)> start)
{
    return detail::awaitCallback<T, false>(std::move(start));
}

} // namespace Core
