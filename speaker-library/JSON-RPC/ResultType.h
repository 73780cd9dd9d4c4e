#pragma once

// Names the type a JSON-RPC caller expects as the result:
// handler.call(method, params, JSONRPC::resultType<QString>).

#include <QString>

#include <typeinfo>

namespace JSONRPC {

template <typename T>
struct ResultType {
    using Type = T;
};

template <typename T>
inline constexpr ResultType<T> resultType {};

// The type's name without namespaces, also inside template arguments:
// "Response<Tuple0>" for DBus::Response<DBus::Tuple0>.
QString shortTypeName(const std::type_info& type);

template <typename T>
const QString& resultTypeName()
{
    static const QString name = shortTypeName(typeid(T));
    return name;
}

} // namespace JSONRPC
