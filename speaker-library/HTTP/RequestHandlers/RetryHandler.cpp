/*
 * Retries a backing handler through performWithRetry. Each attempt sends a fresh copy of the
 * request and turns answers 429 and 500-599 into HTTPResponseError. isTransient then decides
 * whether a failure is tried again.
 */
#include "HTTP/RequestHandlers/RetryHandler.h"

#include "Errors/AttributedError.h"
#include "Errors/PerformWithRetry.h"
#include "HTTP/HTTPResponseError.h"

namespace HTTP::RequestHandlers {

namespace {

// Other answers, and responses that are not HTTP, pass through. The thrown errors report
// themselves as transient, so the retry loop treats them like a transient transport failure.
QCoro::Task<HTTPReply> attempt(std::shared_ptr<HTTPRequestHandler> backing, HTTPRequest request,
                               Core::CancellationToken cancellation)
{
    HTTPReply reply = co_await backing->handleRequest(std::move(request), std::move(cancellation));
    if (!reply.response.isHTTP())
        co_return reply;
    const int status = *reply.response.statusCode;
    if (status == 429)
        throw HTTPResponseError(HTTPResponseError::Case::rateLimitingError);
    // For example, 503 throws serverError, while 404 or 499 return to the caller as they are.
    if (status >= 500 && status <= 599)
        throw HTTPResponseError(HTTPResponseError::Case::serverError);
    co_return reply;
}

} // namespace

RetryHandler::RetryHandler(std::shared_ptr<HTTPRequestHandler> backingHandler, qint64 maximumAttempts,
                           Backoff backoff)
    : m_backingHandler(std::move(backingHandler)),
      m_maximumAttempts(maximumAttempts),
      m_backoff(std::move(backoff))
{
    Q_ASSERT(m_backingHandler);
}

QCoro::Task<HTTPReply> RetryHandler::handleRequest(HTTPRequest request, Core::CancellationToken cancellation)
{
    // The functions are named first: g++ 12 destroys a lambda written inside a
    // co_await expression twice.
    std::function<bool(const std::exception_ptr&)> shouldRetry = [](const std::exception_ptr& error) {
        return isTransient(error);
    };
    std::function<QCoro::Task<HTTPReply>()> operation =
        [backing = m_backingHandler, request = std::move(request), cancellation] {
            return attempt(backing, request, cancellation);
        };
    // The same token goes to every attempt and to the waits between them.
    QCoro::Task<HTTPReply> retried = performWithRetry(m_maximumAttempts, std::move(shouldRetry),
                                                      std::move(operation), m_backoff, cancellation);
    co_return co_await std::move(retried);
}

} // namespace HTTP::RequestHandlers
