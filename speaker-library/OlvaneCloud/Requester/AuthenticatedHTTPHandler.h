// The requester's header includes this one where the nested type is needed; the
// guard sits below the parent include so that either may be included first.
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"

#ifndef NODRA_OLVANECLOUD_REQUESTER_AUTHENTICATEDHTTPHANDLER_H
#define NODRA_OLVANECLOUD_REQUESTER_AUTHENTICATEDHTTPHANDLER_H

#include "HTTP/HTTPRequestHandler.h"

#include <memory>

class AccessTokenIssuer;

// Puts the account's access token into every request as a bearer token, replacing
// any "Authorization" the request had. Without a token nothing is sent.
class OlvaneCloudRequester::AuthenticatedHTTPHandler : public HTTPRequestHandler {
public:
    AuthenticatedHTTPHandler(std::shared_ptr<HTTPRequestHandler> backingService,
                             std::shared_ptr<AccessTokenIssuer> accessTokenIssuer);

    using HTTPRequestHandler::handleRequest;
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request,
                                         Core::CancellationToken cancellation = {}) override;

    const std::shared_ptr<HTTPRequestHandler>& backingService() const { return m_backingService; }
    const std::shared_ptr<AccessTokenIssuer>& accessTokenIssuer() const { return m_accessTokenIssuer; }

private:
    const std::shared_ptr<HTTPRequestHandler> m_backingService;
    const std::shared_ptr<AccessTokenIssuer> m_accessTokenIssuer;
};

#endif // NODRA_OLVANECLOUD_REQUESTER_AUTHENTICATEDHTTPHANDLER_H
