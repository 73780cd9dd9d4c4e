#pragma once

// Anything that performs JSON-RPC calls: the 2.0 client over a transport, and the
// decorators and sessions stacked around it. Implementations provide one operation
// over JSON values; callers use the typed call() forms on top of it, which encode the
// params and decode the "result" as the type they name.

#include "Core/CallbackBridge.h"
#include "Core/DetachedTask.h"
#include "Core/Result.h"
#include "JSON-RPC/ResultType.h"
#include "JSON/Coding.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class JSONRPCHandler : public std::enable_shared_from_this<JSONRPCHandler> {
public:
    virtual ~JSONRPCHandler() = default;

    // The one operation: sends method and params (in their JSON form) and gives the
    // answer's raw "result", or throws: JSONRPC::Error for an error answer, else the
    // transport's or the handler's own error. expectedResultType names the type the
    // caller will decode the result as. Any thread may call; an implementation does
    // not touch itself after its first suspension unless it holds itself alive.
    virtual QCoro::Task<JSON::Value> callJSON(QString method, JSON::Value params,
                                              QString expectedResultType) = 0;

    // The result decoded as R; one that does not decode fails this call only, with
    // JSON::DecodingError. Params that cannot be encoded fail it with JSON::EncodingError
    // before anything is sent.
    template <typename R, typename P>
    QCoro::Task<R> call(QString method, const P& params, JSONRPC::ResultType<R>)
    {
        JSON::Value encoded = encodeParams(params);
        const JSON::Value result =
            co_await callJSON(std::move(method), std::move(encoded), JSONRPC::resultTypeName<R>());
        co_return JSON::decode<R>(result);
    }

    // For methods whose result is not wanted; it must still be a JSON string.
    template <typename P>
    QCoro::Task<void> call(QString method, const P& params)
    {
        JSON::Value encoded = encodeParams(params);
        const JSON::Value result = co_await callJSON(std::move(method), std::move(encoded),
                                                     JSONRPC::resultTypeName<QString>());
        (void)JSON::decode<QString>(result);
    }

    // Starts the call and returns at once; the callback is called once with the
    // outcome, from a later turn of the caller's event loop, never from within here.
    template <typename R, typename P>
    void call(QString method, const P& params, JSONRPC::ResultType<R>,
              std::type_identity_t<std::function<void(Core::Result<R>)>> callback)
    {
        startBridge<R>(std::move(method), Core::Result<JSON::Value>::capture([&] {
                           return encodeParams(params);
                       }),
                       std::move(callback));
    }

    // As above for a result that must be a JSON string, which is dropped.
    template <typename P>
    void call(QString method, const P& params, std::function<void(Core::Result<void>)> callback)
    {
        startBridge<void>(std::move(method), Core::Result<JSON::Value>::capture([&] {
                              return encodeParams(params);
                          }),
                          std::move(callback));
    }

private:
    template <typename P>
    static JSON::Value encodeParams(const P& params)
    {
        if constexpr (std::is_same_v<P, JSON::Value>)
            return params;
        else
            return JSON::encodeValue(params);
    }

    template <typename R>
    void startBridge(QString method, Core::Result<JSON::Value> params,
                     std::function<void(Core::Result<R>)> callback)
    {
        // Kept alive until the outcome is known when shared (the usual case).
        Core::runDetached(bridge<R>(weak_from_this().lock(), this, std::move(method),
                                    std::move(params), std::move(callback)),
                          &logBridgeFailure);
    }

    template <typename R>
    static QCoro::Task<void> bridge(std::shared_ptr<JSONRPCHandler> keepAlive,
                                    JSONRPCHandler* handler, QString method,
                                    Core::Result<JSON::Value> params,
                                    std::function<void(Core::Result<R>)> callback)
    {
        co_await nextTurn();
        std::optional<Core::Result<R>> outcome;
        try {
            const QString& type = JSONRPC::resultTypeName<std::conditional_t<std::is_void_v<R>, QString, R>>();
            const JSON::Value result =
                co_await handler->callJSON(std::move(method), std::move(params).take(), type);
            if constexpr (std::is_void_v<R>) {
                (void)JSON::decode<QString>(result);
                outcome.emplace(Core::Result<void>::success());
            } else {
                outcome.emplace(Core::Result<R>::success(JSON::decode<R>(result)));
            }
        } catch (...) {
            outcome.emplace(Core::Result<R>::failure(std::current_exception()));
        }
        keepAlive.reset();
        if (callback)
            callback(std::move(*outcome));
    }

    static QCoro::Task<void> nextTurn();
    static void logBridgeFailure(std::exception_ptr error);
};
