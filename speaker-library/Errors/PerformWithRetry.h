#pragma once

#include "Core/Cancellation.h"
#include "Errors/Backoff.h"
#include "logging/Logger.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <type_traits>

namespace RetryLog {
// The logger of the retry tools ("...NodraTower.RetryAdvisor").
const Logging::Logger& logger();
void logDelay(const char* function, qint64 attempts, double delaySeconds);
} // namespace RetryLog

// Runs the operation and, while it fails with an error that shouldRetry accepts,
// runs it again after the capped (60 s), jittered back-off: at most
// maximumAttempts more times. The caller gets the last run's very error, or
// Core::CancelledError when the token is cancelled during a wait.
template <typename Operation, typename T = typename std::invoke_result_t<Operation&>::value_type>
QCoro::Task<T> performWithRetry(qint64 maximumAttempts,
                                std::function<bool(const std::exception_ptr&)> shouldRetry,
                                Operation operation, Backoff backoff = {},
                                Core::CancellationToken cancellation = {})
{
    constexpr double capSeconds = 60.0;
    for (qint64 retries = 0;; ++retries) {
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
                co_return;
            } else {
                co_return co_await operation();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (retries >= maximumAttempts || !shouldRetry(failure))
            std::rethrow_exception(failure);
        const double delay = backoff.delaySeconds(retries, capSeconds);
        RetryLog::logDelay("performWithRetry(maximumAttempts:shouldRetry:operation:)", retries, delay);
        co_await backoff.sleep(Backoff::sleepDuration(delay), cancellation);
    }
}
