#pragma once

// The seam for a hardware key store that holds P-256 signing keys and never lets
// their private half out. This computer has none: the standard enclave reports
// itself unavailable, so every device key is a software key. Tests put a fake in
// place to cover the enclave branch.

#include "Security/P256PublicKey.h"

#include <QByteArray>

#include <memory>

namespace Security {

class SecureEnclave {
public:
    // A key that lives inside the enclave; only its opaque handle leaves it.
    class Key {
    public:
        virtual ~Key() = default;
        // An opaque blob that only this enclave can turn back into the key.
        virtual QByteArray dataRepresentation() const = 0;
        virtual P256PublicKey publicKey() const = 0;
        // ECDSA P-256 over the SHA-256 digest of `data`: 64 bytes r then s.
        virtual QByteArray signature(const QByteArray& data) const = 0;
    };

    virtual ~SecureEnclave() = default;

    virtual bool isAvailable() const = 0;
    // A new key that signs without asking for the user's presence. Throws a
    // Core::Error when the enclave refuses.
    virtual std::unique_ptr<Key> createKey() = 0;
    // The key behind a blob that dataRepresentation() gave. Throws a Core::Error
    // when the blob does not fit.
    virtual std::unique_ptr<Key> importKey(const QByteArray& dataRepresentation) = 0;

    // The enclave the application uses (unavailable here unless a test replaced it).
    static std::shared_ptr<SecureEnclave> standard();
    // Replaces the standard enclave (tests); returns the one it replaced.
    static std::shared_ptr<SecureEnclave> setStandard(std::shared_ptr<SecureEnclave> enclave);
};

} // namespace Security
