/*
 * Wraps another JSON-RPC handler and writes one line before each call, with the method, params and
 * expected result type, and one after it, with the result or the failure. Both lines use the level
 * given at construction. Each line is assembled by joined, and params and results are rendered by
 * dump. A failure is logged first and then rethrown unchanged, so callers see exactly what the
 * backing handler produced.
 */
#include "JSON-RPC/Handlers/Logging.h"

#include "logging/LoggingManager.h"

#include <algorithm>
#include <string>
#include <type_traits>

namespace JSONRPC::Handlers {

namespace {

const ::Logging::Logger& logger()
{
    // A function-local static, created on first use and shared by every decorator instance.
    static const ::Logging::Logger instance =
        LoggingManager::shared().logger(QStringLiteral("com.olvane.NodraTower.JSONRPCHandler"));
    return instance;
}

const char* const function = "call(method:params:expectedResultType:)";

std::string dump(const JSON::Value& value)
{
    // Indent -1 gives one compact line. The replace handler substitutes invalid UTF-8 instead of
    // throwing, so writing a log line cannot fail the call.
    return value.dump(-1, ' ', false, JSON::Value::error_handler_t::replace);
}

// The parts one after the other, in one allocation: a line is made for every call.
template <typename... Parts>
QString joined(const Parts&... parts)
{
    const auto size = [](const auto& part) -> qsizetype {
        if constexpr (std::is_same_v<std::decay_t<decltype(part)>, std::string>)
            return qsizetype(part.size());
        else
            return part.size();
    };
    const auto append = [](QString& line, const auto& part) {
        if constexpr (std::is_same_v<std::decay_t<decltype(part)>, std::string>)
        {
            // Pure ASCII is appended as Latin-1, skipping UTF-8 decoding. Any byte of 0x80 or
            // above takes the UTF-8 path, since "é" (two such bytes) would otherwise show as two
            // wrong characters.
            const bool ascii =
                std::all_of(part.cbegin(), part.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            if (ascii)
                line.append(QLatin1StringView(part.data(), qsizetype(part.size())));
            else
                line.append(QString::fromUtf8(part.data(), qsizetype(part.size())));
        }
        else
            line.append(part);
    };
    QString line;
    // For std::string this counts bytes, which is never fewer than the UTF-16 units they decode
    // to, so the reservation is never short.
    line.reserve((size(parts) + ...));
    (append(line, parts), ...);
    return line;
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        // Any other thrown type gets the fixed text below.
        return Core::describe(exception);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

Logging::Logging(std::shared_ptr<JSONRPCHandler> backingHandler, ::Logging::Level logLevel)
    : m_backingHandler(std::move(backingHandler)), m_logLevel(logLevel)
{
    // Only checked in debug builds, but callJSON dereferences the handler unconditionally.
    Q_ASSERT(m_backingHandler);
}

QCoro::Task<JSON::Value> Logging::callJSON(QString method, JSON::Value params,
                                           QString expectedResultType)
{
    // The decorator may go away while the call runs; keep what the second line needs.
    const std::shared_ptr<JSONRPCHandler> backing = m_backingHandler;
    // Copied for the same reason as the backing handler.
    const ::Logging::Level level = m_logLevel;

    NLOG_AT(logger(), level, function,
            joined(QLatin1StringView("method = "), method, QLatin1StringView(", params = "), dump(params),
                   QLatin1StringView(", expectedResultType = "), expectedResultType));
    std::exception_ptr failure;
    JSON::Value result;
    try {
        // The arguments can be moved here because the first log line has already used them.
        result = co_await backing->callJSON(std::move(method), std::move(params),
                                            std::move(expectedResultType));
    } catch (...) {
        // Kept so the outcome line is written after the catch, and then the very same exception is
        // rethrown.
        failure = std::current_exception();
    }
    if (failure) {
        NLOG_AT(logger(), level, function,
                QStringLiteral("result = failure(") + describe(failure) + u')');
        // Rethrowing the stored pointer keeps the original exception type, such as JSONRPC::Error,
        // for the caller.
        std::rethrow_exception(failure);
    }
    NLOG_AT(logger(), level, function,
            joined(QLatin1StringView("result = success("), dump(result), QLatin1StringView(")")));
    co_return result;
}

} // namespace JSONRPC::Handlers
