#pragma once

#include "Core/Cancellation.h"
#include "Core/Result.h"
#include "HTTP/HTTPReply.h"
#include "HTTP/HTTPRequest.h"

#include <qcoro/qcorotask.h>

#include <memory>

// Anything that answers HTTP requests. Behaviour is stacked by decorators that wrap
// another handler (logging, retrying, policies); the innermost one talks to the
// network. Handlers are shared (std::shared_ptr) and serve concurrent requests.
class HTTPRequestHandler : public std::enable_shared_from_this<HTTPRequestHandler> {
public:
    virtual ~HTTPRequestHandler() = default;

    // Performs the request: the body and response of any answer the server gave,
    // or a thrown failure. Waits that a handler adds end early with
    // Core::CancelledError when the token is cancelled.
    virtual QCoro::Task<HTTPReply> handleRequest(HTTPRequest request,
                                                 Core::CancellationToken cancellation = {}) = 0;

    // For callers that take a completion: returns at once, runs the request as its
    // own task on the main thread's event loop (where the network handler lives) and
    // calls the completion exactly once, there, with the reply or the failure. The
    // handler is kept alive until then when it is owned by a std::shared_ptr.
    void handleRequest(HTTPRequest request, Core::Completion<HTTPReply> completion);
};
