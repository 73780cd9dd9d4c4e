#pragma once

// An access token as the cloud hands it out: the compact JSON Web Token, with the
// user's cloud identifier (claim "sub") and expiry (claim "exp") read from its
// payload. The signature is not checked and the header not read: the cloud checks
// its own tokens.

#include "Core/Error.h"
#include "OlvaneCloud/Types/OlvaneID.h"

#include <QDateTime>
#include <QString>

class AccessToken {
public:
    class TokenDecodeError : public Core::Error {
    public:
        enum class Case { invalidJWT };
        explicit TokenDecodeError(Case errorCase = Case::invalidJWT) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        QString typeName() const override { return QStringLiteral("TokenDecodeError"); }
        QString description() const override { return QStringLiteral("invalidJWT"); }

    private:
        Case m_case;
    };

    // Decodes the payload of `jwt`. Throws TokenDecodeError (invalidJWT) for fewer
    // than two pieces or a payload that is not base64url, and JSON::DecodingError for
    // a payload without a text "sub" and an integer "exp".
    explicit AccessToken(const QString& jwt);

    const OlvaneCloud::Types::OlvaneID& olvaneID() const { return m_olvaneID; }
    const QDateTime& expiration() const { return m_expiration; }
    // The token exactly as given: the bearer token and the notification password.
    const QString& jwtRepresentation() const { return m_jwtRepresentation; }

private:
    OlvaneCloud::Types::OlvaneID m_olvaneID;
    QDateTime m_expiration;
    QString m_jwtRepresentation;
};
