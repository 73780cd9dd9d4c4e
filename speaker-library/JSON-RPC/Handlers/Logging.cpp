#include "JSON-RPC/Handlers/Logging.h"

#include "logging/LoggingManager.h"

namespace JSONRPC::Handlers {

namespace {

const ::Logging::Logger& logger()
{
    static const ::Logging::Logger instance =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.NodraTower.JSONRPCHandler"));
    return instance;
}

const char* const function = "call(method:params:expectedResultType:)";

QString text(const JSON::Value& value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, JSON::Value::error_handler_t::replace));
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return Core::describe(exception);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

Logging::Logging(std::shared_ptr<JSONRPCHandler> backingHandler, ::Logging::Level logLevel)
    : m_backingHandler(std::move(backingHandler)), m_logLevel(logLevel)
{
    Q_ASSERT(m_backingHandler);
}

QCoro::Task<JSON::Value> Logging::callJSON(QString method, JSON::Value params,
                                           QString expectedResultType)
{
    // The decorator may go away while the call runs; keep what the second line needs.
    const std::shared_ptr<JSONRPCHandler> backing = m_backingHandler;
    const ::Logging::Level level = m_logLevel;

    NLOG_AT(logger(), level, function,
            QStringLiteral("method = ") + method + QStringLiteral(", params = ") + text(params)
                + QStringLiteral(", expectedResultType = ") + expectedResultType);
    std::exception_ptr failure;
    JSON::Value result;
    try {
        result = co_await backing->callJSON(std::move(method), std::move(params),
                                            std::move(expectedResultType));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        NLOG_AT(logger(), level, function,
                QStringLiteral("result = failure(") + describe(failure) + u')');
        std::rethrow_exception(failure);
    }
    NLOG_AT(logger(), level, function, QStringLiteral("result = success(") + text(result) + u')');
    co_return result;
}

} // namespace JSONRPC::Handlers
