/*
 * Stands in for the process-wide secure enclave. Created keys are kept in a hash keyed by their
 * blob, so import succeeds only for blobs made by this same instance, and the two public flags let
 * a test make the enclave report itself unavailable or refuse new keys. The scoped holder installs
 * a fresh fake as the standard enclave and puts the earlier one back when it is destroyed.
 */
#pragma once

// A secure enclave for tests: keys are software keys kept inside the fake, and
// their blobs ("enclave-key:" and a serial number) mean something only to the fake
// that made them. ScopedSecureEnclave puts one in place for the length of a test.

#include "Security/CryptoError.h"
#include "Security/P256SigningKey.h"
#include "Security/SecureEnclave.h"

#include <QHash>

#include <mutex>

namespace TestSupport {

class FakeSecureEnclave : public Security::SecureEnclave {
public:
    bool available = true;
    bool refuseNewKeys = false;

    bool isAvailable() const override { return available; }

    // Refusal is checked before the lock is taken or the serial advanced, so a refused call leaves
    // the counter and the map unchanged. Serials start at 1 and rise with each key, so every blob
    // from one fake is distinct.
    std::unique_ptr<Key> createKey() override
    {
        if (refuseNewKeys)
            throw Security::CryptoError(Security::CryptoError::Case::underlyingFailure,
                                        QStringLiteral("enclave refused"));
        std::lock_guard lock(m_mutex);
        const QByteArray blob = "enclave-key:" + QByteArray::number(++m_serial);
        const auto key = Security::P256SigningKey::generate();
        m_keys.insert(blob, key);
        return std::make_unique<FakeKey>(blob, key);
    }

    // An exact lookup: an unknown blob, or one from another fake, throws invalidKey. available is
    // not consulted here. The returned key signs with the stored key, so its signatures verify
    // against the public key given out at creation.
    std::unique_ptr<Key> importKey(const QByteArray& blob) override
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_keys.constFind(blob);
        if (found == m_keys.constEnd())
            throw Security::CryptoError(Security::CryptoError::Case::invalidKey);
        return std::make_unique<FakeKey>(blob, *found);
    }

private:
    // Pairs the blob, which is all that dataRepresentation gives out, with the software key that
    // does the signing.
    class FakeKey : public Key {
    public:
        FakeKey(QByteArray blob, Security::P256SigningKey key)
            : m_blob(std::move(blob)), m_key(std::move(key))
        {
        }
        QByteArray dataRepresentation() const override { return m_blob; }
        Security::P256PublicKey publicKey() const override { return m_key.publicKey(); }
        QByteArray signature(const QByteArray& data) const override { return m_key.signature(data); }

    private:
        QByteArray m_blob;
        Security::P256SigningKey m_key;
    };

    // Guards the serial and the map, which createKey and importKey both touch.
    std::mutex m_mutex;
    int m_serial = 0;
    QHash<QByteArray, Security::P256SigningKey> m_keys;
};

class ScopedSecureEnclave {
public:
    // m_enclave is declared first, so it is built before being passed to setStandard, which
    // returns the enclave it replaced.
    ScopedSecureEnclave()
        : m_enclave(std::make_shared<FakeSecureEnclave>()),
          m_previous(Security::SecureEnclave::setStandard(m_enclave))
    {
    }
    // Copying is deleted so that the previous enclave is put back exactly once.
    ~ScopedSecureEnclave() { Security::SecureEnclave::setStandard(m_previous); }
    ScopedSecureEnclave(const ScopedSecureEnclave&) = delete;
    ScopedSecureEnclave& operator=(const ScopedSecureEnclave&) = delete;

    // Gives the test direct access to the flags.
    FakeSecureEnclave* operator->() const { return m_enclave.get(); }

private:
    std::shared_ptr<FakeSecureEnclave> m_enclave;
    std::shared_ptr<Security::SecureEnclave> m_previous;
};

} // namespace TestSupport
