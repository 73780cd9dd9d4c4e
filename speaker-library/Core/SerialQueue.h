#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace Core {

// A labelled worker thread that runs its tasks one at a time, in the order given.
// Shared mutable state that belongs to it is touched only from its tasks.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    // Runs the tasks already queued, then stops the worker.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }
    // Whether the caller runs on this queue's worker thread.
    bool isCurrent() const;

    // Queues the task and returns at once. A task that throws is reported on
    // standard error; the queue goes on.
    void async(std::function<void()> task);

    // Runs the work on the queue after everything queued before it and returns its
    // result (or rethrows its failure). Calling it from the queue's own thread is a
    // programming error and aborts, since it could never finish.
    template <typename Work>
    auto sync(Work&& work) -> std::invoke_result_t<Work>;

private:
    void run();
    void checkNotCurrent() const;

    QString m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_worker;
};

template <typename Work>
auto SerialQueue::sync(Work&& work) -> std::invoke_result_t<Work>
{
    using R = std::invoke_result_t<Work>;
    checkNotCurrent();
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result {};
    async([&] {
        try {
            if constexpr (std::is_void_v<R>)
                work();
            else
                result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
    if (failure)
        std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<R>)
        return std::move(*result);
}

} // namespace Core
