/*
 * Keeps the reconnect bookkeeping in a State that the advisor owns and pending retries hold only
 * weakly. succeeded, failed and stateChanged update isConnected and attempts. scheduleRetry
 * derives the next delay from attempts and starts a detached retryLater coroutine. After its
 * sleep, that coroutine calls whichever shouldRetryCallback is set at that moment. Each coroutine
 * gets its own copy of the pending token, which the destructor cancels.
 */
#include "Errors/RetryAdvisor.h"

#include "Core/DetachedTask.h"
#include "Errors/PerformWithRetry.h"

// Owned by the advisor alone. Retries see it through weak pointers and receive copies of pending.
struct RetryAdvisor::State {
    std::function<void()> shouldRetryCallback;
    bool isConnected = false;
    qint64 attempts = 0;
    Core::CancellationToken pending;
};

RetryAdvisor::RetryAdvisor(double maxDelay, Backoff backoff)
    : m_state(std::make_shared<State>()), m_maxDelay(maxDelay), m_backoff(std::move(backoff))
{
}

RetryAdvisor::~RetryAdvisor()
{
    // Besides this cancel, pending retries also find State gone once m_state is released, since
    // they only hold it weakly.
    m_state->pending.cancel();
}

std::function<void()> RetryAdvisor::shouldRetryCallback() const
{
    return m_state->shouldRetryCallback;
}

void RetryAdvisor::setShouldRetryCallback(std::function<void()> callback)
{
    m_state->shouldRetryCallback = std::move(callback);
}

bool RetryAdvisor::isConnected() const
{
    return m_state->isConnected;
}

qint64 RetryAdvisor::attempts() const
{
    return m_state->attempts;
}

void RetryAdvisor::succeeded()
{
    NLOG_AT(RetryLog::logger(), Logging::Level::debug, "succeeded()", QStringLiteral("Succeeded"));
    // attempts resets only on the change from disconnected to connected, so repeated success
    // reports change nothing more.
    if (!m_state->isConnected)
        m_state->attempts = 0;
    m_state->isConnected = true;
}

void RetryAdvisor::failed(std::exception_ptr error)
{
    QString message = QStringLiteral("failed");
    if (error) {
        QString description = QStringLiteral("unknown error");
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            description = Core::describe(failure);
        } catch (...) {
        }
        message = QStringLiteral("failed with error: ") + description;
    }
    NLOG_AT(RetryLog::logger(), Logging::Level::debug, "failed(error:)", message);
    // Losing an established connection restarts attempts at 0 and schedules two retries: one at
    // 2^0 ms plus jitter, then, with attempts now 1, one at 2^1 ms plus jitter. A failure while
    // already disconnected schedules one retry, and each one raises the next delay.
    const bool wasConnected = m_state->isConnected;
    m_state->isConnected = false;
    if (wasConnected) {
        m_state->attempts = 0;
        scheduleRetry();
    }
    scheduleRetry();
}

void RetryAdvisor::stateChanged()
{
    NLOG_AT(RetryLog::logger(), Logging::Level::debug, "stateChanged()", QStringLiteral("state changed"));
    // Restarts the back-off. A retry is scheduled only while disconnected, and then at attempts 0.
    m_state->attempts = 0;
    if (!m_state->isConnected)
        scheduleRetry();
}

void RetryAdvisor::scheduleRetry()
{
    // The delay uses attempts before the increment. The first retry after a reset waits 2^0 = 1 ms
    // plus jitter, capped at m_maxDelay seconds.
    const double delay = m_backoff.delaySeconds(m_state->attempts, m_maxDelay);
    RetryLog::logDelay("scheduleRetry()", m_state->attempts, delay);
    ++m_state->attempts;
    // A pending retry is never withdrawn by later reports, only with the advisor.
    Core::runDetached(retryLater(m_backoff.sleep, Backoff::sleepDuration(delay), m_state->pending, m_state),
                      [](std::exception_ptr failure) {
                          // The failure handler of the detached task. Cancellation ends quietly;
                          // any other failure is logged as an error and goes no further.
                          try {
                              std::rethrow_exception(failure);
                          } catch (const Core::CancelledError&) {
                              // withdrawn with the advisor
                          } catch (const std::exception& error) {
                              NLOG_ERROR(RetryLog::logger(), QStringLiteral("Retry failed: ") + Core::describe(error));
                          } catch (...) {
                              NLOG_ERROR(RetryLog::logger(), QStringLiteral("Retry failed"));
                          }
                      });
}

QCoro::Task<void> RetryAdvisor::retryLater(Core::Sleep sleep, std::chrono::milliseconds delay,
                                           Core::CancellationToken token, std::weak_ptr<State> weakState)
{
    // Sleeps with its own copy of the token; a failure here ends the task and reaches the handler
    // set in scheduleRetry.
    co_await sleep(delay, token);
    // Both checks are needed, because State may be gone, or the token may have been cancelled
    // after the sleep finished.
    const std::shared_ptr<RetryAdvisor::State> state = weakState.lock();
    if (!state || token.isCancelled())
        co_return;
    // The callback is read when the retry falls due, so the one set latest runs. It runs from a
    // local copy, so replacing the callback during the call does not destroy the function that is
    // running.
    if (const std::function<void()> callback = state->shouldRetryCallback)
        callback();
}
