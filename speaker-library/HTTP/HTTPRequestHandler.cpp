/*
 * Bridges the coroutine form of handleRequest to a completion callback. The request is posted to
 * the main thread and run there as a detached task, and its outcome, a value or an exception, is
 * handed to the completion on that thread. A completion that throws is logged rather than
 * propagated.
 */
#include "HTTP/HTTPRequestHandler.h"

#include "Core/Constants.h"
#include "Core/DetachedTask.h"
#include "Core/MainThread.h"
#include "logging/LoggingManager.h"

#include <optional>

namespace {

// Captures either outcome in a Result, so the completion is called once whichever way the awaited
// request ends.
QCoro::Task<void> complete(HTTPRequestHandler* handler, std::shared_ptr<HTTPRequestHandler> keepAlive,
                           HTTPRequest request, Core::Completion<HTTPReply> completion)
{
    std::optional<Core::Result<HTTPReply>> result;
    try {
        result.emplace(Core::Result<HTTPReply>::success(co_await handler->handleRequest(std::move(request))));
    } catch (...) {
        result.emplace(Core::Result<HTTPReply>::failure(std::current_exception()));
    }
    // The handler reference is let go before the completion runs, so the completion does not hold
    // the handler.
    keepAlive.reset();
    completion(std::move(*result));
}

} // namespace

void HTTPRequestHandler::handleRequest(HTTPRequest request, Core::Completion<HTTPReply> completion)
{
    Q_ASSERT(completion);
    // weak_from_this().lock() is null when no std::shared_ptr owns the handler; the request then
    // runs without keeping it alive.
    Core::MainThread::post([this, keepAlive = weak_from_this().lock(), request = std::move(request),
                            completion = std::move(completion)]() mutable {
        Core::runDetached(complete(this, std::move(keepAlive), std::move(request), std::move(completion)),
                          [](std::exception_ptr failure) {
                              // Failures of the request go to the completion; only a
                              // completion that throws lands here.
                              static const Logging::Logger logger = LoggingManager::shared().logger(
                                  QLatin1String(Constants::applicationPrefix)
                                  + QLatin1String(".NodraTower.HTTPHandler"));
                              // This text stays when the thrown value is not a std::exception.
                              QString what = QStringLiteral("unknown exception");
                              try {
                                  std::rethrow_exception(failure);
                              } catch (const std::exception& error) {
                                  what = Core::describe(error);
                              } catch (...) {
                              }
                              NLOG_ERROR(logger, QStringLiteral("Completion of an HTTP request threw: ") + what);
                          });
    });
}
