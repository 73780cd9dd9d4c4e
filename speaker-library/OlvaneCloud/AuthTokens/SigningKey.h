#pragma once

// A device signing key: a P-256 private key kept in software or in the secure
// enclave. Both kinds sign alike and differ in where the key lives and in the bytes
// kept in the keychain.

#include "Security/P256PublicKey.h"

#include <QByteArray>
#include <QString>

class SigningKey {
public:
    virtual ~SigningKey() = default;

    // Writes the key's stored form into a new keychain item of `account`; throws
    // KeychainError (never overwrites an existing item).
    virtual void storeInKeychain(const QString& account) const = 0;
    virtual Security::P256PublicKey publicKey() const = 0;
    // ECDSA P-256 over the SHA-256 digest of `data`: 64 bytes r then s. May throw.
    virtual QByteArray signature(const QByteArray& data) const = 0;
};
