/*
 * Creates a fresh device key with an unconfirmed issuer around it, and turns the key's public
 * point into the JWK fields the cloud expects. confirm() binds that same shared issuer to the
 * account's ids and hands it out.
 */
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"

#include "OlvaneCloud/AuthTokens/AuthTokenError.h"
#include "OlvaneCloud/AuthTokens/SecureEnclaveSigningKey.h"
#include "OlvaneCloud/AuthTokens/SoftwareSigningKey.h"
#include "Security/Base64URL.h"
#include "Security/SecureEnclave.h"

namespace {

std::unique_ptr<SigningKey> makeSigningKey()
{
    const auto enclave = Security::SecureEnclave::standard();
    if (enclave->isAvailable())
        return std::make_unique<SecureEnclaveSigningKey>(enclave->createKey());
    return std::make_unique<SoftwareSigningKey>(Security::P256SigningKey::generate());
}

} // namespace

ProvisionalAuthTokenIssuer::ProvisionalAuthTokenIssuer(AuthTokenIssuer::Sources sources)
    : m_issuer(std::make_shared<AuthTokenIssuer>(makeSigningKey(), std::move(sources)))
{
    const QByteArray point = m_issuer->signingKey().publicKey().rawRepresentation();
    // The first 32 bytes become the JWK's x and the last 32 become its y; any other length could
    // not be split that way.
    if (point.size() != 64)
        throw AuthTokenError(AuthTokenError::Case::internalError);
    m_publicKey = OlvaneCloud::Types::JWKKeyObject{
        QStringLiteral("ES256"),
        QStringLiteral("sig"),
        QStringLiteral("EC"),
        QStringLiteral("P-256"),
        Security::base64URLEncoded(point.left(32)),
        Security::base64URLEncoded(point.mid(32)),
    };
}

std::shared_ptr<AuthTokenIssuer> ProvisionalAuthTokenIssuer::confirm(const QString& olvaneID,
                                                                     const QString& sessionID)
{
    // If this throws, nothing is returned and the issuer stays unconfirmed.
    m_issuer->confirm(olvaneID, sessionID);
    return m_issuer;
}
