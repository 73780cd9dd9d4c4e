/*
 * Forwards each request, after a debug log line, to the shared PolicyList together with the
 * backing handler.
 */
#include "HTTP/RequestHandlers/PolicyBased.h"


namespace HTTP::RequestHandlers {

PolicyBased::PolicyBased(std::shared_ptr<PolicyList> policyList,
                         std::shared_ptr<HTTPRequestHandler> backingHandler)
    : m_policyList(std::move(policyList)), m_backingHandler(std::move(backingHandler))
{
    Q_ASSERT(m_policyList && m_backingHandler);
}

// The cancellation token goes unused: the list and its rules are always awaited to the end.
QCoro::Task<HTTPReply> PolicyBased::handleRequest(HTTPRequest request, Core::CancellationToken)
{
    NLOG_DEBUG(PolicyList::logger(), QStringLiteral("Handling request: ") + request.description());
    // A local copy keeps the list alive across the suspension.
    const std::shared_ptr<PolicyList> list = m_policyList;
    co_return co_await list->handleRequest(std::move(request), m_backingHandler);
}

} // namespace HTTP::RequestHandlers
