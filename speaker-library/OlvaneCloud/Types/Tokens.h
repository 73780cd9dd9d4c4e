#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"

namespace OlvaneCloud::Types {

// The cloud token set of an account of the older kind (kept in the keychain).
struct Tokens {
    QString accessToken{};  // "access_token", a compact JSON Web Token
    QString refreshToken{}; // "refresh_token"
    qint64 expiresAt = 0; // "expires_at", as the cloud sends it

    static Tokens fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // Both tokens hidden, expiresAt kept.
    Tokens redacted() const;
    QString description() const;
    bool operator==(const Tokens&) const = default;
};

size_t qHash(const Tokens& tokens, size_t seed = 0);

} // namespace OlvaneCloud::Types
