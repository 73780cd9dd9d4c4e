#pragma once

#include "Core/Error.h"

#include <QByteArray>

namespace NodraBluetooth {

// Seals and opens the values of the request channel with AES-256-GCM. A sealed
// value travels as base64 text of the nonce (12 bytes), the ciphertext and the tag
// (16 bytes); no associated data. Immutable; safe to share.
class Cipher {
public:
    class CipherError : public Core::Error {
    public:
        enum class Case { unableToCombine, unableToBase64Decode };

        explicit CipherError(Case errorCase) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        QString typeName() const override { return QStringLiteral("CipherError"); }
        QString description() const override;

    private:
        Case m_case;
    };

    static constexpr qsizetype keySize = 32;
    static constexpr qsizetype nonceSize = 12;
    static constexpr qsizetype tagSize = 16;

    // Takes a 32-byte key.
    explicit Cipher(QByteArray key);

    const QByteArray& key() const { return m_key; }

    // Base64 of the combined sealed box, with a fresh random nonce per call. Throws
    // Security::CryptoError when the library fails.
    QByteArray seal(const QByteArray& plaintext) const;
    // The plaintext of one received value. Throws CipherError (unableToBase64Decode)
    // for anything but padded standard base64, Security::CryptoError
    // (incorrectParameterSize) for fewer than 28 bytes, and (authenticationFailure)
    // when the tag does not match.
    QByteArray open(const QByteArray& sealed) const;

private:
    QByteArray m_key;
};

} // namespace NodraBluetooth
