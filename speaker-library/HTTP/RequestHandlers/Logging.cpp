/*
 * Wraps a backing handler so that each request is logged before it is forwarded and its reply or
 * failure is logged after. Both lines carry the same fresh identifier, so they can be paired in
 * the log. The reply or exception passes to the caller unchanged.
 */
#include "HTTP/RequestHandlers/Logging.h"

#include "Core/Constants.h"
#include "Core/RequestIdentifier.h"
#include "HTTP/HTTPHeaderRedaction.h"
#include "logging/LoggingManager.h"

#include <exception>

namespace HTTP::RequestHandlers {

namespace {

// Created once on first use and shared by every Logging decorator.
const ::Logging::Logger& httpLogger()
{
    static const ::Logging::Logger logger = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.HTTPHandler"));
    return logger;
}

// Turns a stored exception into text; anything not derived from std::exception becomes "unknown
// error".
QString describeFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return Core::describe(error);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

constexpr const char* function = "handleRequest(_:)";

} // namespace

Logging::Logging(std::shared_ptr<HTTPRequestHandler> backingHandler, ::Logging::Level logLevel)
    : m_backingHandler(std::move(backingHandler)), m_logLevel(logLevel)
{
    Q_ASSERT(m_backingHandler);
}

QCoro::Task<HTTPReply> Logging::handleRequest(HTTPRequest request, Core::CancellationToken cancellation)
{
    // Members are copied into the coroutine frame before the first suspension, so the forwarded
    // call keeps its own reference to the backing handler.
    const std::shared_ptr<HTTPRequestHandler> backing = m_backingHandler;
    const ::Logging::Level level = m_logLevel;
    const ::Logging::Logger& logger = httpLogger();
    const QString identifier = Core::newRequestIdentifier();

    NLOG_AT(logger, level, function,
            QLatin1String("Request[") + identifier + QLatin1String("]: ") + request.description()
                + QLatin1String(", ") + HTTPHeaderRedaction::describe(request.headerFields));

    // The failure is kept outside the catch so that it can be logged and then rethrown to the
    // caller unchanged.
    std::exception_ptr failure;
    try {
        HTTPReply reply = co_await backing->handleRequest(std::move(request), std::move(cancellation));
        NLOG_AT(logger, level, function,
                QLatin1String("Result[") + identifier + QLatin1String("]: (")
                    + QString::number(reply.body.size()) + QLatin1String(" bytes, ")
                    + reply.response.description() + u')');
        // On success the reply is returned as received, and the failure path below is skipped.
        co_return reply;
    } catch (...) {
        failure = std::current_exception();
    }
    NLOG_AT(logger, level, function,
            QLatin1String("Result[") + identifier + QLatin1String("]: ") + describeFailure(failure));
    std::rethrow_exception(failure);
}

} // namespace HTTP::RequestHandlers
