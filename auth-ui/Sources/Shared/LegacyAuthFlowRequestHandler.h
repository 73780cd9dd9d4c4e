#pragma once

#include "HTTP/HTTPRequestHandler.h"

#include <memory>

namespace AuthUI {

// Marks every request as one of the older sign-in flow: adds "true" to the headers
// "x-olvane-legacy-auth-flow" and "x-olvane-skip-text-notification" (after a comma
// when the header already has a value), then forwards it unchanged otherwise.
class LegacyAuthFlowRequestHandler : public HTTPRequestHandler {
public:
    explicit LegacyAuthFlowRequestHandler(std::shared_ptr<HTTPRequestHandler> nextHandler);

    const std::shared_ptr<HTTPRequestHandler>& nextHandler() const { return m_nextHandler; }

    using HTTPRequestHandler::handleRequest;
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request,
                                         Core::CancellationToken cancellation = {}) override;

private:
    std::shared_ptr<HTTPRequestHandler> m_nextHandler;
};

} // namespace AuthUI
