#pragma once

#include "Errors/Backoff.h"
#include "HTTP/HTTPRequestHandler.h"

#include <memory>

namespace HTTP::RequestHandlers {

// Sends a request again after a back-off when it fails in a way that may pass: a
// transient transport failure, an answer 429 or an answer 500-599. Those answers
// never reach the caller: once retries are used up it gets HTTPResponseError.
class RetryHandler : public HTTPRequestHandler {
public:
    // maximumAttempts retries after the first send.
    RetryHandler(std::shared_ptr<HTTPRequestHandler> backingHandler, qint64 maximumAttempts,
                 Backoff backoff = {});

    using HTTPRequestHandler::handleRequest;
    // A cancelled token ends a wait between attempts with Core::CancelledError.
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request,
                                         Core::CancellationToken cancellation = {}) override;

    const std::shared_ptr<HTTPRequestHandler>& backingHandler() const { return m_backingHandler; }
    qint64 maximumAttempts() const { return m_maximumAttempts; }

private:
    std::shared_ptr<HTTPRequestHandler> m_backingHandler;
    qint64 m_maximumAttempts;
    Backoff m_backoff;
};

} // namespace HTTP::RequestHandlers
