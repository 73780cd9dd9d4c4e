/*
 * Out-of-line helpers for the callback forms of call(). nextTurn is awaited by bridge before
 * anything else, and logBridgeFailure reports failures that escape a detached bridge.
 */
#include "JSON-RPC/JSONRPCHandler.h"

#include "logging/LoggingManager.h"

QCoro::Task<void> JSONRPCHandler::nextTurn()
{
    std::function<void(Core::Completion<void>)> finishAtOnce = [](Core::Completion<void> done) {
        done(Core::Result<void>::success());
    };
    // Completes with immediate success through awaitCallback.
    co_await Core::awaitCallback<void>(std::move(finishAtOnce));
}

void JSONRPCHandler::logBridgeFailure(std::exception_ptr error)
{
    // Uses the same logger category as the logging decorator.
    static const Logging::Logger logger = LoggingManager::shared().logger(
        QStringLiteral("com.olvane.NodraTower.JSONRPCHandler"));
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        NLOG_ERROR(logger, QStringLiteral("Callback failed: ") + Core::describe(exception));
    } catch (...) {
        NLOG_ERROR(logger, QStringLiteral("Callback failed"));
    }
}
