/*
 * Holds a debug session identifier, coded under "session_id", with the same coding, description,
 * redaction and hashing members as the other cloud types.
 */
#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"

namespace OlvaneCloud::Types {

// A reference to a debug session.
struct DebugSession {
    QString sessionID{}; // "session_id"

    static DebugSession fromJSON(const JSON::Reader& reader)
    {
        return DebugSession{reader.object().required<QString>("session_id")};
    }
    JSON::Value toJSON() const { return JSON::ObjectWriter().required("session_id", sessionID).take(); }
    // Returns an unchanged copy, since the identifier is not treated as a secret.
    DebugSession redacted() const { return *this; }
    QString description() const
    {
        return TextForm::Record("DebugSession").field("sessionID", sessionID).text();
    }
    bool operator==(const DebugSession&) const = default;
};

inline size_t qHash(const DebugSession& value, size_t seed = 0)
{
    return Hasher(seed).add(value.sessionID).result();
}

} // namespace OlvaneCloud::Types
