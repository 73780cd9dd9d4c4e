/*
 * Maps each method to its wire text and back; the reverse lookup tries every entry of allMethods
 * against rawValue.
 */
#include "HTTP/Method.h"

namespace HTTP {

QString rawValue(Method method)
{
    switch (method) {
    case Method::get:
        return QStringLiteral("GET");
    case Method::post:
        return QStringLiteral("POST");
    case Method::put:
        return QStringLiteral("PUT");
    case Method::delete_:
        return QStringLiteral("DELETE");
    }
    // Reached only for a value outside the enumerators, and gives an empty string.
    return {};
}

std::optional<Method> methodFromRawValue(QStringView text)
{
    for (const Method method : allMethods) {
        if (text == rawValue(method))
            return method;
    }
    return std::nullopt;
}

} // namespace HTTP
