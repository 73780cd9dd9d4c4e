#pragma once

#include "HTTP/HTTPRequestHandler.h"
#include "logging/LogLevel.h"

#include <memory>

namespace HTTP::RequestHandlers {

// Logs each request and its outcome under one fresh request identifier, at one
// level, with credentials and cookies hidden; changes nothing in either.
class Logging : public HTTPRequestHandler {
public:
    Logging(std::shared_ptr<HTTPRequestHandler> backingHandler, ::Logging::Level logLevel);

    using HTTPRequestHandler::handleRequest;
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request,
                                         Core::CancellationToken cancellation = {}) override;

    const std::shared_ptr<HTTPRequestHandler>& backingHandler() const { return m_backingHandler; }
    ::Logging::Level logLevel() const { return m_logLevel; }

private:
    std::shared_ptr<HTTPRequestHandler> m_backingHandler;
    ::Logging::Level m_logLevel;
};

} // namespace HTTP::RequestHandlers
