#include "Session/Nodra/TimeoutRPCHandler.h"

#include "Core/CallbackBridge.h"
#include "Core/MainThread.h"
#include "Core/Subscription.h"
#include "Core/TimeLimit.h"

#include <cmath>
#include <mutex>

namespace {

void onMainThread(std::function<void()> work)
{
    if (Core::MainThread::isCurrent())
        work();
    else
        Core::MainThread::post(std::move(work));
}

std::exception_ptr timeoutError()
{
    return std::make_exception_ptr(TimeoutRPCHandler::Error(TimeoutRPCHandler::Error::Case::timeout));
}

using StopBound = Core::StopTimeLimit;

// One call from its start to its one outcome. It keeps itself alive while it waits
// (the subscription's handlers hold it), while a bound runs and while the forwarded
// call runs; finishing releases all of that.
class PendingCall : public std::enable_shared_from_this<PendingCall> {
public:
    struct Request {
        QString method;
        JSON::Value params;
        QString expectedResultType;
    };

    PendingCall(Request request, Core::Completion<JSON::Value> completion, std::chrono::milliseconds timeout,
                std::optional<Core::Sleep> sleep)
        : m_request(std::move(request)), m_completion(std::move(completion)), m_timeout(timeout),
          m_sleep(std::move(sleep))
    {
    }

    void start(const TimeoutRPCHandler::HandlerPublisher& handlers,
               const TimeoutRPCHandler::OfferedHandler& offeredHandler)
    {
        if (offeredHandler && Core::MainThread::isCurrent()) {
            if (std::shared_ptr<JSONRPCHandler> handler = offeredHandler()) {
                forward(handler);
                return;
            }
        }
        auto self = shared_from_this();
        // A handler the publisher holds already arrives inside sink(): on the main
        // thread it is taken there and then, and no wait starts at all.
        Core::Subscription subscription =
            handlers.filter([](const std::shared_ptr<JSONRPCHandler>& handler) { return handler != nullptr; })
                .first()
                .sink(
                    [self](const std::shared_ptr<JSONRPCHandler>& handler) {
                        onMainThread([self, handler] { self->forward(handler); });
                    },
                    [self](std::exception_ptr) {
                        // Finished (or failed) without offering a handler.
                        onMainThread([self] { self->expire(Stage::waiting); });
                    });
        {
            std::lock_guard lock(m_mutex);
            if (m_stage == Stage::waiting)
                std::swap(m_subscription, subscription);
        }
        subscription.cancel(); // only when the call has moved on already
        if (isAt(Stage::waiting))
            keep(m_stopWait, startBound(Stage::waiting), Stage::waiting);
    }

private:
    enum class Stage { waiting, forwarded, finished };

    bool isAt(Stage stage)
    {
        std::lock_guard lock(m_mutex);
        return m_stage == stage;
    }

    StopBound startBound(Stage stage)
    {
        std::function<void()> expire = [self = shared_from_this(), stage] { self->expire(stage); };
        return Core::startTimeLimit(m_sleep, m_timeout, std::move(expire));
    }

    // Keeps a bound while the call is still at its stage; stops it otherwise.
    void keep(StopBound& slot, StopBound stop, Stage stage)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_stage == stage) {
                slot = std::move(stop);
                return;
            }
        }
        stop();
    }

    // A bound ran out, or the publisher finished: the end only while the call is
    // still at that stage.
    void expire(Stage stage)
    {
        if (isAt(stage))
            finish(Core::Result<JSON::Value>::failure(timeoutError()));
    }

    // Main thread.
    void forward(const std::shared_ptr<JSONRPCHandler>& handler)
    {
        StopBound stopWait;
        Core::Subscription subscription;
        {
            std::lock_guard lock(m_mutex);
            if (m_stage != Stage::waiting)
                return; // too late: the call has its time-out already
            m_stage = Stage::forwarded;
            stopWait = std::exchange(m_stopWait, {});
            subscription = std::move(m_subscription);
        }
        if (stopWait)
            stopWait();
        subscription.cancel();
        keep(m_stopAnswer, startBound(Stage::forwarded), Stage::forwarded);
        // Only the one forward gets here: the request is taken. The task keeps itself
        // alive and catches everything.
        forwardCall(shared_from_this(), handler, std::move(m_request));
    }

    void finish(Core::Result<JSON::Value> outcome)
    {
        Core::Completion<JSON::Value> completion;
        Core::Subscription subscription;
        StopBound stopWait, stopAnswer;
        {
            std::lock_guard lock(m_mutex);
            if (m_stage == Stage::finished)
                return;
            m_stage = Stage::finished;
            completion = std::move(m_completion);
            subscription = std::move(m_subscription);
            stopWait = std::exchange(m_stopWait, {});
            stopAnswer = std::exchange(m_stopAnswer, {});
        }
        if (stopWait)
            stopWait();
        if (stopAnswer)
            stopAnswer();
        subscription.cancel();
        completion(std::move(outcome));
    }

    static QCoro::Task<void> forwardCall(std::shared_ptr<PendingCall> call, std::shared_ptr<JSONRPCHandler> handler,
                                         Request request)
    {
        std::optional<Core::Result<JSON::Value>> outcome;
        try {
            QCoro::Task<JSON::Value> answer = handler->callJSON(
                std::move(request.method), std::move(request.params), std::move(request.expectedResultType));
            // The started call needs no handle on its handler. Held here, a handler that
            // never answers and that everyone else let go would live on with this call
            // long after its time-out; let go, it fails the call as it goes.
            handler.reset();
            outcome.emplace(Core::Result<JSON::Value>::success(co_await std::move(answer)));
        } catch (...) {
            outcome.emplace(Core::Result<JSON::Value>::failure(std::current_exception()));
        }
        call->finish(std::move(*outcome));
    }

    Request m_request;
    std::mutex m_mutex;
    Stage m_stage = Stage::waiting;
    Core::Completion<JSON::Value> m_completion;
    Core::Subscription m_subscription;
    StopBound m_stopWait;
    StopBound m_stopAnswer;
    const std::chrono::milliseconds m_timeout;
    const std::optional<Core::Sleep> m_sleep;
};

} // namespace

TimeoutRPCHandler::TimeoutRPCHandler(HandlerPublisher handlerPublisher, double timeoutSeconds,
                                     std::optional<Core::Sleep> sleep, OfferedHandler offeredHandler)
    : m_handlerPublisher(std::move(handlerPublisher)), m_timeout(milliseconds(timeoutSeconds)),
      m_sleep(std::move(sleep)), m_offeredHandler(std::move(offeredHandler))
{
}

std::chrono::milliseconds TimeoutRPCHandler::milliseconds(double seconds)
{
    const double product = seconds * 1000.0;
    Q_ASSERT(std::isfinite(product) && product >= -9223372036854775808.0 && product < 9223372036854775808.0);
    return std::chrono::milliseconds(static_cast<qint64>(std::trunc(product)));
}

QCoro::Task<JSON::Value> TimeoutRPCHandler::callJSON(QString method, JSON::Value params, QString expectedResultType)
{
    // Named outside the co_await: g++ 12 destroys temporaries of a co_await expression twice.
    auto request = std::make_shared<PendingCall::Request>(
        PendingCall::Request { std::move(method), std::move(params), std::move(expectedResultType) });
    std::function<void(Core::Completion<JSON::Value>)> start =
        [handlers = m_handlerPublisher, offered = m_offeredHandler,
         timeout = std::max(m_timeout, std::chrono::milliseconds(0)), sleep = m_sleep,
         request](Core::Completion<JSON::Value> completion) {
            auto call = std::make_shared<PendingCall>(std::move(*request), std::move(completion), timeout, sleep);
            call->start(handlers, offered);
        };
    co_return co_await Core::awaitCallbackPromptly<JSON::Value>(std::move(start));
}
