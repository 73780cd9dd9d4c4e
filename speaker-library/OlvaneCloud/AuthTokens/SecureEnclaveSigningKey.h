#pragma once

// A device key inside the secure enclave; its stored form is the enclave's opaque
// handle, which only the same enclave can use.

#include "OlvaneCloud/AuthTokens/SigningKey.h"
#include "Security/SecureEnclave.h"

#include <memory>

class SecureEnclaveSigningKey final : public SigningKey {
public:
    explicit SecureEnclaveSigningKey(std::unique_ptr<Security::SecureEnclave::Key> key)
        : m_key(std::move(key))
    {
    }

    void storeInKeychain(const QString& account) const override;
    Security::P256PublicKey publicKey() const override { return m_key->publicKey(); }
    QByteArray signature(const QByteArray& data) const override { return m_key->signature(data); }

private:
    std::unique_ptr<Security::SecureEnclave::Key> m_key;
};
