#pragma once

// A JSON-RPC handler that writes two lines per call around the handler it wraps:
// the method, params and expected result type before, the outcome after. It changes
// nothing that passes through it.

#include "JSON-RPC/JSONRPCHandler.h"
#include "logging/LogLevel.h"

#include <memory>

namespace JSONRPC::Handlers {

class Logging final : public JSONRPCHandler {
public:
    Logging(std::shared_ptr<JSONRPCHandler> backingHandler, ::Logging::Level logLevel);

    QCoro::Task<JSON::Value> callJSON(QString method, JSON::Value params,
                                      QString expectedResultType) override;

    const std::shared_ptr<JSONRPCHandler>& backingHandler() const { return m_backingHandler; }
    ::Logging::Level logLevel() const { return m_logLevel; }

private:
    std::shared_ptr<JSONRPCHandler> m_backingHandler;
    ::Logging::Level m_logLevel;
};

} // namespace JSONRPC::Handlers
