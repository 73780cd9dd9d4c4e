/*
 * Puts the two marker headers on each outgoing request with the value "true", then hands the
 * request to the wrapped handler and returns that handler's reply unchanged.
 */
#include "Shared/LegacyAuthFlowRequestHandler.h"

namespace AuthUI {

namespace {

// Adds a value the way a request's header values accumulate: after a comma.
void addValue(HTTPHeaderFields& fields, const QString& name, const QString& value)
{
    // An absent header gets the bare value, and an existing "a" becomes "a,true", so any value a
    // caller set stays first.
    const std::optional<QString> existing = fields.value(name);
    fields.setValue(name, existing ? *existing + u',' + value : value);
}

} // namespace

LegacyAuthFlowRequestHandler::LegacyAuthFlowRequestHandler(std::shared_ptr<HTTPRequestHandler> nextHandler)
    : m_nextHandler(std::move(nextHandler))
{
    Q_ASSERT(m_nextHandler);
}

QCoro::Task<HTTPReply> LegacyAuthFlowRequestHandler::handleRequest(HTTPRequest request,
                                                                   Core::CancellationToken cancellation)
{
    addValue(request.headerFields, QStringLiteral("x-olvane-legacy-auth-flow"), QStringLiteral("true"));
    addValue(request.headerFields, QStringLiteral("x-olvane-skip-text-notification"), QStringLiteral("true"));
    co_return co_await m_nextHandler->handleRequest(std::move(request), std::move(cancellation));
}

} // namespace AuthUI
