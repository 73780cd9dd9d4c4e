/*
 * Makes a fresh P-256 key pair and turns a peer's PEM public key into a Cipher. makeCipher runs
 * three steps in order. readP256PublicKey accepts only an EC key on prime256v1. sharedSecret runs
 * ECDH and validates the peer. hkdfSHA256 stretches the secret to Cipher::keySize bytes with the
 * shared info label. A failure in any of these steps gives no cipher; only key generation and PEM
 * export throw.
 */
#include "NodraBluetooth/KeyPair.h"

#include "Core/Constants.h"
#include "Security/CryptoError.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <cstring>

namespace NodraBluetooth {

namespace {

// Adapts an OpenSSL free function for unique_ptr, so each handle below is released on every early
// return.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfContextPtr = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;

// A P-256 public key from PEM text; none for anything else.
KeyPtr readP256PublicKey(const QByteArray& pem)
{
    BioPtr input(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!input)
        return nullptr;
    KeyPtr key(PEM_read_bio_PUBKEY(input.get(), nullptr, nullptr, nullptr));
    if (!key || !EVP_PKEY_is_a(key.get(), "EC"))
        return nullptr;
    char group[64] = {};
    size_t groupLength = 0;
    // Turns away EC keys on any other curve, which could not be used in ECDH with this P-256
    // private key.
    if (EVP_PKEY_get_group_name(key.get(), group, sizeof group, &groupLength) != 1
        || std::strcmp(group, SN_X9_62_prime256v1) != 0)
        return nullptr;
    return key;
}

std::optional<QByteArray> sharedSecret(EVP_PKEY* privateKey, EVP_PKEY* peerKey)
{
    KeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey, nullptr));
    size_t size = 0;
    // Validating the peer checks that its point lies on the curve.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1
        || EVP_PKEY_derive_set_peer_ex(context.get(), peerKey, 1) != 1
        || EVP_PKEY_derive(context.get(), nullptr, &size) != 1)
        return std::nullopt;
    // The first derive call, with no buffer, only reported the length, which is 32 bytes for
    // P-256. The second call writes the secret and may lower size, hence the resize.
    QByteArray secret(qsizetype(size), Qt::Uninitialized);
    if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &size) != 1)
        return std::nullopt;
    secret.resize(qsizetype(size));
    return secret;
}

// Takes the secret by value so that it can wipe its own copy, whatever the outcome.
std::optional<QByteArray> hkdfSHA256(QByteArray secret, const char* info, qsizetype outputSize)
{
    KdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    KdfContextPtr context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context)
        return std::nullopt;
    // A writable array because the constructor takes a non-const pointer; a size of 0 makes
    // OpenSSL measure the text with strlen.
    char digest[] = "SHA256";
    // No salt parameter: HKDF then uses a zero-filled salt, which HMAC treats as the
    // empty salt the peer uses.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), size_t(secret.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info), std::strlen(info)),
        OSSL_PARAM_construct_end(),
    };
    QByteArray key(outputSize, Qt::Uninitialized);
    const bool derived = EVP_KDF_derive(context.get(), reinterpret_cast<unsigned char*>(key.data()),
                                        size_t(outputSize), params)
        == 1;
    // Wiped before the result is checked, so the secret is cleared on the failing path as well.
    secret.fill('\0');
    if (!derived)
        return std::nullopt;
    return key;
}

} // namespace

KeyPair::KeyPair()
{
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", SN_X9_62_prime256v1);
    if (!key)
        throw Security::CryptoError(Security::CryptoError::Case::underlyingFailure,
                                    QStringLiteral("EVP_PKEY_Q_keygen"));
    // Copies of the pair share this one key, and EVP_PKEY_free runs when the last copy goes away.
    m_privateKey = std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

QByteArray KeyPair::publicKeyPEM() const
{
    BioPtr output(BIO_new(BIO_s_mem()));
    if (!output || PEM_write_bio_PUBKEY(output.get(), m_privateKey.get()) != 1)
        throw Security::CryptoError(Security::CryptoError::Case::underlyingFailure,
                                    QStringLiteral("PEM_write_bio_PUBKEY"));
    char* data = nullptr;
    // data points into the BIO's own buffer, so the QByteArray copies the bytes before output
    // frees that buffer on return.
    const long size = BIO_get_mem_data(output.get(), &data);
    return QByteArray(data, qsizetype(size));
}

std::optional<Cipher> KeyPair::makeCipher(const QByteArray& peerPublicKeyPEM) const
{
    const KeyPtr peerKey = readP256PublicKey(peerPublicKeyPEM);
    if (!peerKey)
        return std::nullopt;
    std::optional<QByteArray> secret = sharedSecret(m_privateKey.get(), peerKey.get());
    if (!secret)
        return std::nullopt;
    std::optional<QByteArray> key =
        hkdfSHA256(std::move(*secret), Constants::bluetoothKeyDerivationInfo, Cipher::keySize);
    if (!key)
        return std::nullopt;
    return Cipher(std::move(*key));
}

} // namespace NodraBluetooth
