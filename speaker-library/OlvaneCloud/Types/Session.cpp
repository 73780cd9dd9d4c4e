/*
 * Codes a session's two required members and builds the copy of it that logs show. In that copy
 * the access token is replaced while the session identifier stays readable.
 */
#include "OlvaneCloud/Types/Session.h"

namespace OlvaneCloud::Types {

Session Session::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    return Session{
        object.required<QString>("session_id"),
        object.required<QString>("access_token"),
    };
}

JSON::Value Session::toJSON() const
{
    return JSON::ObjectWriter()
        .required("session_id", sessionID)
        .required("access_token", accessToken)
        .take();
}

Session Session::redacted() const
{
    // Keeps sessionID unchanged and swaps only the token for redactedText, so logged sessions can
    // still be told apart.
    return Session{sessionID, redactedText};
}

QString Session::description() const
{
    return TextForm::Record("Session")
        .field("sessionID", sessionID)
        .field("accessToken", accessToken)
        .text();
}

size_t qHash(const Session& session, size_t seed)
{
    // Adds both members, including the token, because operator== compares both.
    return Hasher(seed).add(session.sessionID).add(session.accessToken).result();
}

} // namespace OlvaneCloud::Types
