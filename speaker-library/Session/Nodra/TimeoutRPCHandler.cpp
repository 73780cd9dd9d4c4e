#include "Session/Nodra/TimeoutRPCHandler.h"

#include "Core/CallbackBridge.h"
#include "Core/Cancellation.h"
#include "Core/DetachedTask.h"
#include "Core/Subscription.h"

#include <cmath>
#include <mutex>

namespace {

std::exception_ptr timeoutError()
{
    return std::make_exception_ptr(TimeoutRPCHandler::Error(TimeoutRPCHandler::Error::Case::timeout));
}

// One call from its start to its one outcome. It keeps itself alive while it waits
// (the subscription's handlers hold it) and while its clock or the forwarded call
// runs; finishing releases all of that.
class PendingCall : public std::enable_shared_from_this<PendingCall> {
public:
    PendingCall(Core::Completion<JSON::Value> completion, std::chrono::milliseconds timeout,
                Core::Sleep sleep)
        : m_completion(std::move(completion)), m_timeout(timeout), m_sleep(std::move(sleep))
    {
    }

    void start(const TimeoutRPCHandler::HandlerPublisher& handlers, QString method,
               JSON::Value params, QString expectedResultType)
    {
        startClock(m_clock);
        auto self = shared_from_this();
        Core::Subscription subscription =
            handlers.filter([](const std::shared_ptr<JSONRPCHandler>& handler) { return handler != nullptr; })
                .first()
                .receiveOnMain()
                .sink(
                    [self, method, params, expectedResultType](const std::shared_ptr<JSONRPCHandler>& handler) {
                        self->forward(handler, method, params, expectedResultType);
                    },
                    [self](std::exception_ptr) {
                        // Finished (or failed) without offering a handler.
                        if (self->isWaiting())
                            self->finish(Core::Result<JSON::Value>::failure(timeoutError()));
                    });
        std::unique_lock lock(m_mutex);
        if (m_stage == Stage::waiting) {
            m_subscription = std::move(subscription);
            return;
        }
        lock.unlock();
        subscription.cancel();
    }

private:
    enum class Stage { waiting, forwarded, finished };

    bool isWaiting()
    {
        std::lock_guard lock(m_mutex);
        return m_stage == Stage::waiting;
    }

    // Main thread.
    void forward(const std::shared_ptr<JSONRPCHandler>& handler, const QString& method,
                 const JSON::Value& params, const QString& expectedResultType)
    {
        const Core::CancellationToken answerClock;
        Core::CancellationToken waitClock;
        Core::Subscription subscription;
        {
            std::lock_guard lock(m_mutex);
            if (m_stage != Stage::waiting)
                return; // too late: the call has its time-out already
            m_stage = Stage::forwarded;
            waitClock = std::exchange(m_clock, answerClock);
            subscription = std::move(m_subscription);
        }
        waitClock.cancel();
        subscription.cancel();
        startClock(answerClock);
        Core::runDetached(forwardCall(shared_from_this(), handler, method, params, expectedResultType), {});
    }

    void finish(Core::Result<JSON::Value> outcome)
    {
        Core::Completion<JSON::Value> completion;
        Core::Subscription subscription;
        Core::CancellationToken clock;
        {
            std::lock_guard lock(m_mutex);
            if (m_stage == Stage::finished)
                return;
            m_stage = Stage::finished;
            completion = std::move(m_completion);
            subscription = std::move(m_subscription);
            clock = m_clock;
        }
        clock.cancel();
        subscription.cancel();
        completion(std::move(outcome));
    }

    void startClock(Core::CancellationToken token)
    {
        Core::runDetached(runClock(shared_from_this(), token), {});
    }

    static QCoro::Task<void> runClock(std::shared_ptr<PendingCall> call, Core::CancellationToken token)
    {
        try {
            co_await call->m_sleep(call->m_timeout, token);
        } catch (...) {
            co_return; // cancelled: the call moved on or ended
        }
        // A clock that ran out just as it was replaced resumes after the replacement.
        if (!token.isCancelled())
            call->finish(Core::Result<JSON::Value>::failure(timeoutError()));
    }

    static QCoro::Task<void> forwardCall(std::shared_ptr<PendingCall> call,
                                         std::shared_ptr<JSONRPCHandler> handler, QString method,
                                         JSON::Value params, QString expectedResultType)
    {
        std::optional<Core::Result<JSON::Value>> outcome;
        try {
            outcome.emplace(Core::Result<JSON::Value>::success(co_await handler->callJSON(
                std::move(method), std::move(params), std::move(expectedResultType))));
        } catch (...) {
            outcome.emplace(Core::Result<JSON::Value>::failure(std::current_exception()));
        }
        call->finish(std::move(*outcome));
    }

    std::mutex m_mutex;
    Stage m_stage = Stage::waiting;
    Core::Completion<JSON::Value> m_completion;
    Core::Subscription m_subscription;
    Core::CancellationToken m_clock;
    const std::chrono::milliseconds m_timeout;
    const Core::Sleep m_sleep;
};

} // namespace

TimeoutRPCHandler::TimeoutRPCHandler(HandlerPublisher handlerPublisher, double timeoutSeconds,
                                     Core::Sleep sleep)
    : m_handlerPublisher(std::move(handlerPublisher)), m_timeout(milliseconds(timeoutSeconds)),
      m_sleep(std::move(sleep))
{
}

std::chrono::milliseconds TimeoutRPCHandler::milliseconds(double seconds)
{
    const double product = seconds * 1000.0;
    Q_ASSERT(std::isfinite(product) && product >= -9223372036854775808.0 && product < 9223372036854775808.0);
    return std::chrono::milliseconds(static_cast<qint64>(std::trunc(product)));
}

QCoro::Task<JSON::Value> TimeoutRPCHandler::callJSON(QString method, JSON::Value params,
                                                     QString expectedResultType)
{
    // Named outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    std::function<void(Core::Completion<JSON::Value>)> start =
        [handlers = m_handlerPublisher, timeout = std::max(m_timeout, std::chrono::milliseconds(0)),
         sleep = m_sleep, method = std::move(method), params = std::move(params),
         expectedResultType = std::move(expectedResultType)](Core::Completion<JSON::Value> completion) {
            auto call = std::make_shared<PendingCall>(std::move(completion), timeout, sleep);
            call->start(handlers, method, params, expectedResultType);
        };
    co_return co_await Core::awaitCallback<JSON::Value>(std::move(start));
}
