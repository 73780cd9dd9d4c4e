/*
 * Turns a type's runtime name into the short form that resultTypeName caches once per type.
 */
#include "JSON-RPC/ResultType.h"

#include <QRegularExpression>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace JSONRPC {

QString shortTypeName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    // Falls back to the mangled name when demangling fails.
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : type.name());
    static const QRegularExpression qualifier(QStringLiteral("[A-Za-z_][A-Za-z0-9_]*::"));
    // Removes every qualifier, so "std::vector<int, std::allocator<int> >" becomes "vector<int,
    // allocator<int> >".
    name.remove(qualifier);
    return name;
}

} // namespace JSONRPC
