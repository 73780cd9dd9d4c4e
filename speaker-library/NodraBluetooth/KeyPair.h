#pragma once

#include "NodraBluetooth/Cipher.h"

#include <QByteArray>

#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace NodraBluetooth {

// A fresh P-256 key-agreement pair, one per peripheral wrapper, never stored.
// Copies share the key.
class KeyPair {
public:
    // A new random pair. Throws Security::CryptoError when the library fails.
    KeyPair();

    // The public key as a PEM SubjectPublicKeyInfo block.
    QByteArray publicKeyPEM() const;

    // The cipher agreed with the peer's PEM public key: P-256 ECDH, then HKDF-SHA256
    // with an empty salt and the shared info label, 32 bytes. None when the text is
    // not a P-256 public key or the agreement fails.
    std::optional<Cipher> makeCipher(const QByteArray& peerPublicKeyPEM) const;

private:
    std::shared_ptr<EVP_PKEY> m_privateKey;
};

} // namespace NodraBluetooth
