/*
 * Waits for an access token from the shared issuer, sets it as the request's bearer header, and
 * forwards the request to the wrapped handler.
 */
#include "OlvaneCloud/Requester/AuthenticatedHTTPHandler.h"

#include "OlvaneCloud/AccessTokens/AccessTokenIssuer.h"

OlvaneCloudRequester::AuthenticatedHTTPHandler::AuthenticatedHTTPHandler(
    std::shared_ptr<HTTPRequestHandler> backingService,
    std::shared_ptr<AccessTokenIssuer> accessTokenIssuer)
    : m_backingService(std::move(backingService)),
      m_accessTokenIssuer(std::move(accessTokenIssuer))
{
}

QCoro::Task<HTTPReply>
OlvaneCloudRequester::AuthenticatedHTTPHandler::handleRequest(HTTPRequest request,
                                                              Core::CancellationToken cancellation)
{
    // Both links are kept alive by this frame while it waits.
    const auto backingService = m_backingService;
    // A failed token issue throws out of this frame, so the request is never forwarded.
    const AccessToken token = co_await m_accessTokenIssuer->issueToken();
    request.headerFields.setValue(QStringLiteral("Authorization"),
                                  QStringLiteral("Bearer ") + token.jwtRepresentation());
    // The cancellation token reaches only the forward; the wait for the token above cannot be
    // cancelled here.
    co_return co_await backingService->handleRequest(std::move(request), std::move(cancellation));
}
