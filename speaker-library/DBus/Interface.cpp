/*
 * Holds the non-template call overloads for methods with no arguments and no result. Each builds a
 * request with an empty Tuple0 body and, when no signature is given, an empty one, then hands it
 * to callFor or callBack.
 */
#include "DBus/Interface.h"

namespace DBus {

Interface::Interface(std::shared_ptr<JSONRPCHandler> rpcHandler, QString destination,
                     QString path, QString interface)
    : m_rpcHandler(std::move(rpcHandler)),
      m_destination(std::move(destination)),
      m_path(std::move(path)),
      m_interface(std::move(interface))
{
    // Every call dereferences m_rpcHandler, so an empty one is caught here in debug builds.
    Q_ASSERT(m_rpcHandler);
}

QCoro::Task<void> Interface::call(QString method, QString signature) const
{
    co_await callFor<Tuple0>(request(std::move(method), std::move(signature), Tuple0 {}));
}

QCoro::Task<void> Interface::call(QString method) const
{
    co_await callFor<Tuple0>(request(std::move(method), QString(), Tuple0 {}));
}

void Interface::call(QString method, std::function<void(Core::Result<void>)> completion) const
{
    callBack<void>(request(std::move(method), QString(), Tuple0 {}), std::move(completion));
}

} // namespace DBus
