#pragma once

// A device key held in memory; its stored form is the 32-byte private scalar.

#include "OlvaneCloud/AuthTokens/SigningKey.h"
#include "Security/P256SigningKey.h"

class SoftwareSigningKey final : public SigningKey {
public:
    explicit SoftwareSigningKey(Security::P256SigningKey key) : m_key(std::move(key)) {}

    void storeInKeychain(const QString& account) const override;
    Security::P256PublicKey publicKey() const override { return m_key.publicKey(); }
    QByteArray signature(const QByteArray& data) const override { return m_key.signature(data); }

    const Security::P256SigningKey& key() const { return m_key; }

private:
    Security::P256SigningKey m_key;
};
