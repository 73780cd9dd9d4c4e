/*
 * Holds the ordered rules and decides each request against them on one serial queue. A request is
 * queued, the first rule whose filter accepts it is picked, and that rule's count is decremented
 * there. The rule's map then runs on the global thread pool: a request map answers directly, while
 * a response map waits for the backing handler first. The coroutine overload wraps the callback
 * overload, and the accessors use the same queue synchronously.
 */
#include "HTTP/RequestHandlers/PolicyList.h"

#include "Core/CallbackBridge.h"
#include "Core/Constants.h"
#include "logging/LoggingManager.h"

#include <QStringList>
#include <QThreadPool>

// One logger is shared by all lists and built on first use.
const Logging::Logger& PolicyList::logger()
{
    static const Logging::Logger logger = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.HTTP.PolicyBased"));
    return logger;
}

PolicyList::PolicyList(QList<Policy> policies)
    : m_policies(std::move(policies)),
      m_queue(QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.HTTP.PolicyList"))
{
}

QList<Policy> PolicyList::policies() const
{
    // Runs on the queue, so a copy is never taken while a request is changing the rules.
    return m_queue.sync([this] { return m_policies; });
}

void PolicyList::setPolicies(QList<Policy> policies)
{
    // Blocks until the queue has swapped the rules, so a request queued after this call sees the
    // new list.
    m_queue.sync([this, &policies] { m_policies = std::move(policies); });
}

void PolicyList::append(Policy policy)
{
    m_queue.sync([this, &policy] { m_policies.append(std::move(policy)); });
}

// Turns the callback overload into an awaitable: awaitCallback hands it a completion, and the task
// resumes with whatever is passed to that completion.
QCoro::Task<HTTPReply> PolicyList::handleRequest(HTTPRequest request,
                                                 std::shared_ptr<HTTPRequestHandler> backingHandler)
{
    // Named first: g++ 12 destroys a lambda written inside a co_await expression twice.
    std::function<void(Policy::Completion)> start =
        [this, request = std::move(request), backingHandler = std::move(backingHandler)](
            Policy::Completion completion) mutable {
            handleRequest(std::move(request), std::move(backingHandler), std::move(completion));
        };
    QCoro::Task<HTTPReply> answered = Core::awaitCallback<HTTPReply>(std::move(start));
    co_return co_await std::move(answered);
}

void PolicyList::handleRequest(HTTPRequest request, std::shared_ptr<HTTPRequestHandler> backingHandler,
                               Policy::Completion callback)
{
    // Returns at once; the lookup runs later on the queue.
    m_queue.async([this, request = std::move(request), backingHandler = std::move(backingHandler),
                   callback = std::move(callback)]() mutable {
        queue_handleRequest(std::move(request), std::move(backingHandler), std::move(callback));
    });
}

void PolicyList::queue_handleRequest(HTTPRequest request, std::shared_ptr<HTTPRequestHandler> backingHandler,
                                     Policy::Completion callback)
{
    Q_ASSERT(m_queue.isCurrent());
    NLOG_DEBUG(logger(), QStringLiteral("Handling request: ") + request.description());
    // found holds a copy of the rule, so its map still runs if the list changes or drops the rule
    // afterwards.
    std::optional<std::pair<Policy, qsizetype>> found = queue_policy(request);
    if (!found) {
        NLOG_DEBUG(logger(), QStringLiteral("No matching policy"));
        // With no rule, the backing handler's completion overload answers the callback directly.
        backingHandler->handleRequest(std::move(request), std::move(callback));
        return;
    }
    auto& [policy, index] = *found;
    // Counted as the rule is chosen, before its map runs.
    if (!policy.lifetime.isPerpetual()) {
        const qint64 remaining = policy.lifetime.remaining();
        // A count below 2 means this request takes the last turn. For example, count(1) is removed
        // now, while count(3) becomes count(2). Counts of 0 or less are removed too.
        if (remaining < 2)
            m_policies.removeAt(index);
        else
            m_policies[index].lifetime = Policy::Lifetime::count(remaining - 1);
    }
    QThreadPool* const pool = QThreadPool::globalInstance();
    // With no pool the callback is never called.
    if (!pool) {
        // The application has ended: nobody is left to answer.
        NLOG_DEBUG(logger(), QStringLiteral("No thread pool: request dropped"));
        return;
    }
    // The map runs off the queue, so a slow rule does not hold up other lookups.
    pool->start([map = policy.map, request = std::move(request),
                                          backingHandler = std::move(backingHandler),
                                          callback = std::move(callback)]() mutable {
        if (!map.isResponse()) {
            map.requestFunction()(request, callback);
            return;
        }
        // The request is copied because it is both sent on and later handed to the response
        // function.
        HTTPRequest forwarded = request;
        // The completion overload posts the request to the main thread and calls this lambda
        // there, so a response function runs on the main thread's event loop.
        backingHandler->handleRequest(
            std::move(forwarded),
            [function = map.responseFunction(), request = std::move(request),
             callback = std::move(callback)](Core::Result<HTTPReply> result) {
                function(request, std::move(result), callback);
            });
    });
}

std::optional<std::pair<Policy, qsizetype>> PolicyList::queue_policy(const HTTPRequest& request)
{
    Q_ASSERT(m_queue.isCurrent());
    // Rule descriptions are built only when debug logging is on.
    if (logger().isEnabled(Logging::Level::debug)) {
        QStringList descriptions;
        for (const Policy& policy : std::as_const(m_policies))
            descriptions.append(policy.description());
        NLOG_DEBUG(logger(), QStringLiteral("Finding policy in: [") + descriptions.join(QLatin1String(", ")) + u']');
    }
    for (qsizetype index = 0; index < m_policies.size(); ++index) {
        // The first match wins: later rules that would also accept the request are not asked.
        if (m_policies[index].filter(request))
            return std::make_pair(m_policies[index], index);
    }
    return std::nullopt;
}
