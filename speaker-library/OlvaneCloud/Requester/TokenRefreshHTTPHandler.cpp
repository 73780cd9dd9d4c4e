/*
 * Wraps another HTTP handler. A reply with status 403 makes it tell the access-token issuer that
 * the token was rejected and send the same request once more, returning that second reply as it
 * is. Every other reply passes straight through.
 */
#include "OlvaneCloud/Requester/TokenRefreshHTTPHandler.h"

#include "OlvaneCloud/AccessTokens/AccessTokenIssuer.h"
#include "logging/LoggingManager.h"

namespace {

// The function-local static builds the logger on first use, and every later call shares it.
const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QStringLiteral("com.olvane.NodraTower.TokenRefreshHTTPHandler"));
    return instance;
}

} // namespace

OlvaneCloudRequester::TokenRefreshHTTPHandler::TokenRefreshHTTPHandler(
    std::shared_ptr<HTTPRequestHandler> httpHandler,
    std::shared_ptr<AccessTokenIssuer> accessTokenIssuer)
    : m_httpHandler(std::move(httpHandler)), m_accessTokenIssuer(std::move(accessTokenIssuer))
{
}

QCoro::Task<HTTPReply>
OlvaneCloudRequester::TokenRefreshHTTPHandler::handleRequest(HTTPRequest request,
                                                             Core::CancellationToken cancellation)
{
    // Both links are kept alive by this frame while it waits.
    const auto httpHandler = m_httpHandler;
    const auto issuer = m_accessTokenIssuer;
    HTTPReply reply = co_await httpHandler->handleRequest(request, cancellation);
    // Only 403 leads to a retry. A 401, a success or any other failure goes back to the caller
    // untouched.
    if (reply.response.statusCode != 403) {
        NLOG_AT(logger(), Logging::Level::trace, "handleRequest(_:)",
                QStringLiteral("non-403 response"));
        co_return reply;
    }
    NLOG_AT(logger(), Logging::Level::debug, "handleRequest(_:)",
            QStringLiteral("got a 403; attempting to refresh"));
    issuer->tokenWasRejected();
    // The first call took a copy of request and cancellation, so they can be moved into this
    // second and last call.
    co_return co_await httpHandler->handleRequest(std::move(request), std::move(cancellation));
}
