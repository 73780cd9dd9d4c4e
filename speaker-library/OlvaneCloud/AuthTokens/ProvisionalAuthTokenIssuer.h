#pragma once

// A new device key that belongs to no account yet, with its public key in JSON Web
// Key form for the cloud. Nothing is stored until it is confirmed; dropped
// unconfirmed, it leaves nothing behind.

#include "OlvaneCloud/AuthTokens/AuthTokenIssuer.h"
#include "OlvaneCloud/Types/JWKKeyObject.h"

#include <memory>

class ProvisionalAuthTokenIssuer {
public:
    // Makes the key: in the secure enclave when there is one, else in software.
    // Throws the enclave's error, or AuthTokenError (internalError) when the public
    // key is not 64 bytes.
    explicit ProvisionalAuthTokenIssuer(AuthTokenIssuer::Sources sources = {});

    const OlvaneCloud::Types::JWKKeyObject& publicKey() const { return m_publicKey; }
    // The unconfirmed issuer that owns the key.
    const std::shared_ptr<AuthTokenIssuer>& issuer() const { return m_issuer; }

    // Confirms issuer() (see AuthTokenIssuer::confirm) and returns it.
    std::shared_ptr<AuthTokenIssuer> confirm(const QString& olvaneID, const QString& sessionID);

private:
    std::shared_ptr<AuthTokenIssuer> m_issuer;
    OlvaneCloud::Types::JWKKeyObject m_publicKey;
};
