// The requester's header includes this one where the nested type is needed; the
// guard sits below the parent include so that either may be included first.
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#ifndef NODRA_OLVANECLOUD_REQUESTER_TOKENREFRESHHTTPHANDLER_H
#define NODRA_OLVANECLOUD_REQUESTER_TOKENREFRESHHTTPHANDLER_H

#include "HTTP/HTTPRequestHandler.h"

#include <memory>

class AccessTokenIssuer;

// Watches the answers of an authenticated chain: after a 403 it makes the issuer
// forget its token and sends the same request once more, which then carries a fresh
// token. The second answer is the caller's, whatever it is.
class OlvaneCloudRequester::TokenRefreshHTTPHandler : public HTTPRequestHandler {
public:
    TokenRefreshHTTPHandler(std::shared_ptr<HTTPRequestHandler> httpHandler,
                            std::shared_ptr<AccessTokenIssuer> accessTokenIssuer);

    using HTTPRequestHandler::handleRequest;
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request,
                                         Core::CancellationToken cancellation = {}) override;

    const std::shared_ptr<HTTPRequestHandler>& httpHandler() const { return m_httpHandler; }
    const std::shared_ptr<AccessTokenIssuer>& accessTokenIssuer() const { return m_accessTokenIssuer; }

private:
    const std::shared_ptr<HTTPRequestHandler> m_httpHandler;
    const std::shared_ptr<AccessTokenIssuer> m_accessTokenIssuer;
};

#endif // NODRA_OLVANECLOUD_REQUESTER_TOKENREFRESHHTTPHANDLER_H
