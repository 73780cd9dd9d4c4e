#pragma once

// A software P-256 (secp256r1) private key for ES256 signatures, over OpenSSL.
// Copies share the key; it is immutable and safe to use from any thread.

#include "Security/P256PublicKey.h"

#include <QByteArray>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace Security {

class P256SigningKey {
public:
    // A new random key.
    static P256SigningKey generate();
    // The key with this 32-byte big-endian private scalar; the public point is
    // derived from it. Throws CryptoError (incorrectKeySize, invalidKey).
    static P256SigningKey fromRawRepresentation(const QByteArray& raw);

    // The 32-byte private scalar, big-endian.
    QByteArray rawRepresentation() const;
    P256PublicKey publicKey() const;

    // ECDSA over the SHA-256 digest of `data`, as 64 bytes r then s (32 each,
    // big-endian). Throws CryptoError when the library fails.
    QByteArray signature(const QByteArray& data) const;

private:
    explicit P256SigningKey(std::shared_ptr<EVP_PKEY> key);

    std::shared_ptr<EVP_PKEY> m_key;
};

} // namespace Security
