/*
 * Seals and opens request-channel values with AES-256-GCM through OpenSSL's EVP interface. seal
 * draws a random nonce and builds one buffer holding the nonce, the ciphertext and the tag, then
 * returns it as base64. open does the same in reverse: it strictly decodes the base64, splits the
 * three parts, decrypts, and lets the final step check the tag. All calls share one cipher object
 * that is fetched once; each call makes its own context, which ContextPtr frees on every exit,
 * including throws.
 */
#include "NodraBluetooth/Cipher.h"

#include "Security/Base64URL.h"
#include "Security/CryptoError.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace NodraBluetooth {

namespace {

using Security::CryptoError;

struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// Fetched once: an implicit fetch on every call costs more than the sealing itself.
const EVP_CIPHER* aes256GCM()
{
    // A function-local static is set up once, on the first call. If the fetch fails, the null
    // pointer is kept, so every later call throws too and the fetch is never retried.
    static const struct Holder {
        EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        ~Holder() { EVP_CIPHER_free(cipher); }
    } holder;
    if (!holder.cipher)
        throw CryptoError(CryptoError::Case::underlyingFailure, QStringLiteral("EVP_CIPHER_fetch"));
    return holder.cipher;
}

[[noreturn]] void failUnderlying(const char* step)
{
    throw CryptoError(CryptoError::Case::underlyingFailure, QString::fromLatin1(step));
}

// OpenSSL takes unsigned char pointers. The non-const overload gives a writable pointer for
// filling a buffer.
unsigned char* bytes(QByteArray& array)
{
    return reinterpret_cast<unsigned char*>(array.data());
}
const unsigned char* bytes(const QByteArray& array)
{
    return reinterpret_cast<const unsigned char*>(array.constData());
}

} // namespace

QString Cipher::CipherError::description() const
{
    switch (m_case) {
    case Case::unableToCombine:
        return QStringLiteral("CipherError.unableToCombine");
    case Case::unableToBase64Decode:
        return QStringLiteral("CipherError.unableToBase64Decode");
    }
    // Reached only if m_case holds a value outside the enum.
    return typeName();
}

Cipher::Cipher(QByteArray key) : m_key(std::move(key))
{
    // Q_ASSERT checks only in debug builds.
    Q_ASSERT(m_key.size() == keySize);
}

QByteArray Cipher::seal(const QByteArray& plaintext) const
{
    const qsizetype textSize = plaintext.size();
    // The layout is nonce, then ciphertext, then tag. For example, a 5-byte plaintext gives 12 + 5
    // + 16 = 33 bytes, which becomes 44 base64 characters.
    QByteArray combined(nonceSize + textSize + tagSize, Qt::Uninitialized);
    unsigned char* nonce = bytes(combined);
    unsigned char* ciphertext = nonce + nonceSize;
    unsigned char* tag = ciphertext + textSize;
    if (RAND_bytes(nonce, int(nonceSize)) != 1)
        failUnderlying("RAND_bytes");

    ContextPtr context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    // The chain stops at the first step that fails, and all of them report one step name. The tag
    // can be read only after EncryptFinal_ex.
    if (!context || EVP_EncryptInit_ex2(context.get(), aes256GCM(), bytes(m_key), nonce, nullptr) != 1
        || EVP_EncryptUpdate(context.get(), ciphertext, &written, bytes(plaintext), int(textSize)) != 1
        || EVP_EncryptFinal_ex(context.get(), ciphertext + written, &finalWritten) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tagSize), tag) != 1)
        failUnderlying("AES-GCM seal");
    // GCM writes as many bytes as it reads, so any other total means the ciphertext does not fill
    // its slot.
    if (written + finalWritten != textSize)
        throw CipherError(CipherError::Case::unableToCombine);
    return combined.toBase64();
}

QByteArray Cipher::open(const QByteArray& sealed) const
{
    const std::optional<QByteArray> decoded = Security::strictBase64Decoded(sealed);
    if (!decoded)
        throw CipherError(CipherError::Case::unableToBase64Decode);
    const QByteArray& combined = *decoded;
    // Fewer than 12 + 16 = 28 bytes cannot hold a nonce and a tag. Exactly 28 bytes decrypts to an
    // empty plaintext.
    if (combined.size() < nonceSize + tagSize)
        throw CryptoError(CryptoError::Case::incorrectParameterSize);

    const qsizetype textSize = combined.size() - nonceSize - tagSize;
    const unsigned char* nonce = bytes(combined);
    const unsigned char* ciphertext = nonce + nonceSize;
    // The tag is copied because `combined` is const, while the tag control call needs a writable
    // pointer.
    QByteArray tag = combined.sliced(nonceSize + textSize);
    QByteArray plaintext(textSize, Qt::Uninitialized);

    ContextPtr context(EVP_CIPHER_CTX_new());
    int written = 0;
    if (!context || EVP_DecryptInit_ex2(context.get(), aes256GCM(), bytes(m_key), nonce, nullptr) != 1
        || EVP_DecryptUpdate(context.get(), bytes(plaintext), &written, ciphertext, int(textSize)) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tagSize), bytes(tag)) != 1)
        failUnderlying("AES-GCM open");
    int finalWritten = 0;
    // A failure here means the tag did not match. Throwing drops whatever plaintext DecryptUpdate
    // already wrote.
    if (EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + written, &finalWritten) != 1)
        throw CryptoError(CryptoError::Case::authenticationFailure);
    return plaintext;
}

} // namespace NodraBluetooth
