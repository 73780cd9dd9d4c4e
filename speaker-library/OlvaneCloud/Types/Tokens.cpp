/*
 * Converts the cloud's access token, refresh token and expiry between JSON and a Tokens struct,
 * and gives a redacted copy, a description and a hash.
 */
#include "OlvaneCloud/Types/Tokens.h"

namespace OlvaneCloud::Types {

Tokens Tokens::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    return Tokens{
        object.required<QString>("access_token"),
        object.required<QString>("refresh_token"),
        object.required<qint64>("expires_at"),
    };
}

JSON::Value Tokens::toJSON() const
{
    return JSON::ObjectWriter()
        .required("access_token", accessToken)
        .required("refresh_token", refreshToken)
        .required("expires_at", expiresAt)
        .take();
}

Tokens Tokens::redacted() const
{
    // Both token strings become redactedText while expiresAt is kept, so a log still shows when
    // the pair lapses.
    return Tokens{redactedText, redactedText, expiresAt};
}

QString Tokens::description() const
{
    // Prints the tokens as held, so it reveals them unless called on redacted().
    return TextForm::Record("Tokens")
        .field("accessToken", accessToken)
        .field("refreshToken", refreshToken)
        .field("expiresAt", expiresAt)
        .text();
}

size_t qHash(const Tokens& tokens, size_t seed)
{
    return Hasher(seed).add(tokens.accessToken).add(tokens.refreshToken).add(tokens.expiresAt).result();
}

} // namespace OlvaneCloud::Types
