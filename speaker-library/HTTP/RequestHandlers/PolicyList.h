#pragma once

#include "Core/SerialQueue.h"
#include "HTTP/HTTPRequestHandler.h"
#include "HTTP/RequestHandlers/Policy.h"
#include "logging/Logger.h"

#include <QList>

#include <memory>
#include <optional>
#include <utility>

class HTTPRequestHandler;

// The ordered rules through which PolicyBased decorators send requests. The first
// rule whose filter accepts a request decides it, and its lifetime is counted down
// as it is chosen. Lookups and changes are serialised on the list's own queue, so
// one list may serve many decorators and concurrent requests.
class PolicyList {
public:
    explicit PolicyList(QList<Policy> policies = {});

    // Read and replace the rules (not from a filter or map: they run on the queue
    // or while it is busy).
    QList<Policy> policies() const;
    void setPolicies(QList<Policy> policies);
    void append(Policy policy);

    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request,
                                         std::shared_ptr<HTTPRequestHandler> backingHandler);
    // Returns at once; the callback is called exactly once, from another thread.
    void handleRequest(HTTPRequest request, std::shared_ptr<HTTPRequestHandler> backingHandler,
                       Policy::Completion callback);

    // The logger of the lists and of their PolicyBased decorators.
    static const Logging::Logger& logger();

private:
    void queue_handleRequest(HTTPRequest request, std::shared_ptr<HTTPRequestHandler> backingHandler,
                             Policy::Completion callback);
    std::optional<std::pair<Policy, qsizetype>> queue_policy(const HTTPRequest& request);

    QList<Policy> m_policies;
    // Last, so that it drains its tasks before the rules go away.
    mutable Core::SerialQueue m_queue;
};
