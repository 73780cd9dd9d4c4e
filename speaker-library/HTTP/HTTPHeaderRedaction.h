#pragma once

#include "HTTP/HTTPHeaderFields.h"

#include <QString>

// How header fields reach a log line: credentials and session cookies hidden.
namespace HTTPHeaderRedaction {

inline constexpr const char* redactedValue = "<redacted>";

// Authorization, Proxy-Authorization, Cookie, Set-Cookie, any leading or inner part of
// "Authorization", and every name holding "authorization", "token" or "api-key";
// all compared without regard to case.
bool isSecret(const QString& name);

// ["Name": "value", ...] with secret values written as "<redacted>"; [:] when empty.
QString describe(const HTTPHeaderFields& fields);

} // namespace HTTPHeaderRedaction
