#pragma once

#include "Core/Sleep.h"
#include "HTTP/HTTPRequestHandler.h"

#include <cstdint>
#include <memory>

namespace HTTP::RequestHandlers {

// Waits a fixed time before it forwards each request.
class Slow : public HTTPRequestHandler {
public:
    // delay in seconds: finite, not below zero, under 2^64 nanoseconds.
    Slow(std::shared_ptr<HTTPRequestHandler> backingHandler, double delay,
         Core::Sleep sleep = Core::realSleep());

    using HTTPRequestHandler::handleRequest;
    // A cancelled token ends the wait with Core::CancelledError; nothing is sent.
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request,
                                         Core::CancellationToken cancellation = {}) override;

    const std::shared_ptr<HTTPRequestHandler>& backingHandler() const { return m_backingHandler; }
    std::uint64_t delayNanoseconds() const { return m_delayNanoseconds; }

private:
    std::shared_ptr<HTTPRequestHandler> m_backingHandler;
    std::uint64_t m_delayNanoseconds;
    Core::Sleep m_sleep;
};

} // namespace HTTP::RequestHandlers
