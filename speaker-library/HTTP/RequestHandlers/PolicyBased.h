#pragma once

#include "HTTP/HTTPRequestHandler.h"
#include "HTTP/RequestHandlers/PolicyList.h"

#include <memory>

namespace HTTP::RequestHandlers {

// Sends each request through a PolicyList: the first matching rule answers it
// itself or rewrites the backing handler's answer; unmatched requests go to the
// backing handler unchanged.
//
// This is also the HTTP fake of the tests: a chain over a PolicyBased whose rules
// answer every request (and a backing handler that fails loudly) exercises code
// that talks HTTP without any network.
class PolicyBased : public HTTPRequestHandler {
public:
    PolicyBased(std::shared_ptr<PolicyList> policyList, std::shared_ptr<HTTPRequestHandler> backingHandler);

    using HTTPRequestHandler::handleRequest;
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request,
                                         Core::CancellationToken cancellation = {}) override;

    const std::shared_ptr<PolicyList>& policyList() const { return m_policyList; }
    const std::shared_ptr<HTTPRequestHandler>& backingHandler() const { return m_backingHandler; }

private:
    std::shared_ptr<PolicyList> m_policyList;
    std::shared_ptr<HTTPRequestHandler> m_backingHandler;
};

} // namespace HTTP::RequestHandlers
