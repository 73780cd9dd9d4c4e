#pragma once

// One remote D-Bus object on a speaker (bus name, object path, interface name),
// reached through a JSON-RPC handler: each call is the JSON-RPC method "call" with a
// DBus::Request as params, answered by a DBus::Response whose body is the reply. The
// reply's sender, interface, member and signature are not compared with the call.
// Adds no errors of its own and logs nothing. Any number of calls may run at once.

#include "DBus/Request.h"
#include "DBus/Response.h"
#include "DBus/Tuples.h"
#include "JSON-RPC/JSONRPCHandler.h"

#include <QString>

#include <functional>
#include <memory>
#include <type_traits>

namespace DBus {

class Interface {
public:
    Interface(std::shared_ptr<JSONRPCHandler> rpcHandler, QString destination, QString path,
              QString interface);

    const std::shared_ptr<JSONRPCHandler>& rpcHandler() const { return m_rpcHandler; }
    const QString& destination() const { return m_destination; }
    const QString& path() const { return m_path; }
    const QString& interface() const { return m_interface; }

    // The reply's body as R. Forms without a result still need a well-formed reply.
    template <typename R, typename A>
    QCoro::Task<R> call(QString method, QString signature, const A& arguments,
                        JSONRPC::ResultType<R>) const
    {
        co_return co_await callFor<R>(request(std::move(method), std::move(signature), arguments));
    }
    template <typename A>
    QCoro::Task<void> call(QString method, QString signature, const A& arguments) const
    {
        co_await callFor<Tuple0>(request(std::move(method), std::move(signature), arguments));
    }
    template <typename R>
    QCoro::Task<R> call(QString method, QString signature, JSONRPC::ResultType<R>) const
    {
        co_return co_await callFor<R>(request(std::move(method), std::move(signature), Tuple0 {}));
    }
    QCoro::Task<void> call(QString method, QString signature) const;
    template <typename R>
    QCoro::Task<R> call(QString method, JSONRPC::ResultType<R>) const
    {
        co_return co_await callFor<R>(request(std::move(method), QString(), Tuple0 {}));
    }
    QCoro::Task<void> call(QString method) const;

    // Return at once; the completion is called once, on a later turn, with the body
    // or the failure.
    template <typename R, typename A>
    void call(QString method, QString signature, const A& arguments, JSONRPC::ResultType<R>,
              std::type_identity_t<std::function<void(Core::Result<R>)>> completion) const
    {
        callBack<R>(request(std::move(method), std::move(signature), arguments), std::move(completion));
    }
    template <typename A>
    void call(QString method, QString signature, const A& arguments,
              std::function<void(Core::Result<void>)> completion) const
    {
        callBack<void>(request(std::move(method), std::move(signature), arguments),
                       std::move(completion));
    }
    template <typename R>
    void call(QString method, JSONRPC::ResultType<R>,
              std::type_identity_t<std::function<void(Core::Result<R>)>> completion) const
    {
        callBack<R>(request(std::move(method), QString(), Tuple0 {}), std::move(completion));
    }
    void call(QString method, std::function<void(Core::Result<void>)> completion) const;

private:
    template <typename A>
    Request<A> request(QString method, QString signature, const A& arguments) const
    {
        return Request<A> { m_destination, m_path, m_interface, std::move(method),
                            std::move(signature), arguments };
    }

    // The handler is held by the call, so the interface object may go away meanwhile.
    template <typename R, typename A>
    QCoro::Task<R> callFor(Request<A> request) const
    {
        const std::shared_ptr<JSONRPCHandler> handler = m_rpcHandler;
        Response<R> response =
            co_await handler->call(QStringLiteral("call"), request, JSONRPC::resultType<Response<R>>);
        co_return std::move(response.body);
    }

    template <typename R, typename A>
    void callBack(Request<A> request, std::function<void(Core::Result<R>)> completion) const
    {
        using Body = std::conditional_t<std::is_void_v<R>, Tuple0, R>;
        m_rpcHandler->call(
            QStringLiteral("call"), request, JSONRPC::resultType<Response<Body>>,
            [completion = std::move(completion)](Core::Result<Response<Body>> outcome) {
                if (!completion)
                    return;
                if (!outcome.isSuccess())
                    completion(Core::Result<R>::failure(outcome.error()));
                else if constexpr (std::is_void_v<R>)
                    completion(Core::Result<void>::success());
                else
                    completion(Core::Result<R>::success(std::move(outcome).take().body));
            });
    }

    std::shared_ptr<JSONRPCHandler> m_rpcHandler;
    QString m_destination;
    QString m_path;
    QString m_interface;
};

} // namespace DBus
