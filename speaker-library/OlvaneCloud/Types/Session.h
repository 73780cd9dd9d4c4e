#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"

namespace OlvaneCloud::Types {

// A signed-in cloud session; its identifier also names the account.
struct Session {
    QString sessionID{};   // "session_id"
    QString accessToken{}; // "access_token", a compact JSON Web Token

    static Session fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    // The access token hidden, sessionID kept.
    Session redacted() const;
    QString description() const;
    bool operator==(const Session&) const = default;
};

size_t qHash(const Session& session, size_t seed = 0);

} // namespace OlvaneCloud::Types
