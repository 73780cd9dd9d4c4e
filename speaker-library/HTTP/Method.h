#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace HTTP {

// The request methods the system sends. (delete_ carries an underscore only
// because delete is a C++ keyword; its text is "DELETE".)
enum class Method { get, post, put, delete_ };

inline constexpr std::array<Method, 4> allMethods = {Method::get, Method::post, Method::put,
                                                     Method::delete_};

// "GET", "POST", "PUT", "DELETE".
QString rawValue(Method method);
// Exact, case-sensitive: "get" gives nothing.
std::optional<Method> methodFromRawValue(QStringView text);

} // namespace HTTP
