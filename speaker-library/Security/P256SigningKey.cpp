/*
 * Wraps an OpenSSL EVP_PKEY on the P-256 curve to generate, import and export a private key,
 * derive its raw public key, and sign data with ECDSA over SHA-256. The key sits in a shared_ptr,
 * so copies of a P256SigningKey share one OpenSSL key. Every OpenSSL failure goes through
 * failUnderlying, which drains the library's error queue into a CryptoError; bad input gives
 * incorrectKeySize or invalidKey instead. All outward forms are fixed-width big-endian: a 32-byte
 * scalar, a 64-byte X then Y public key and a 64-byte r then s signature.
 */
#include "Security/P256SigningKey.h"

#include "Security/CryptoError.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

namespace Security {

namespace {

// Bytes in one P-256 coordinate or scalar; every raw form here is a multiple of it.
constexpr int coordinateSize = 32;

// Lets unique_ptr release each OpenSSL object with its own free function. ClearBignumPtr uses
// BN_clear_free, which wipes the number before freeing it, for private scalars.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ClearBignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using SignaturePtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// The library's pending error queue as text (and cleared).
QString openSSLErrors()
{
    QString text;
    // ERR_get_error pops the oldest code and returns 0 once the queue is empty, so the loop also
    // leaves the queue clear for the next operation.
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        // ERR_error_string_n truncates to the buffer and always terminates it.
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.isEmpty())
            text += QStringLiteral("; ");
        text += QString::fromLatin1(buffer);
    }
    return text;
}

[[noreturn]] void failUnderlying(const char* step)
{
    QString detail = QString::fromLatin1(step);
    if (const QString errors = openSSLErrors(); !errors.isEmpty())
        detail += QStringLiteral(": ") + errors;
    // The detail reads as the step name, then ": " and the library's errors, or just the step name
    // when the queue was empty.
    throw CryptoError(CryptoError::Case::underlyingFailure, detail);
}

std::shared_ptr<EVP_PKEY> share(EVP_PKEY* key)
{
    // Takes ownership of a fresh key; the last copy to go frees it with EVP_PKEY_free.
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

QByteArray paddedBytes(const BIGNUM* number)
{
    QByteArray bytes(coordinateSize, '\0');
    // BN_bn2binpad left-pads with zeros, so a coordinate whose top byte is 0 still comes out as 32
    // bytes. A number too large for 32 bytes gives -1 and fails here.
    if (BN_bn2binpad(number, reinterpret_cast<unsigned char*>(bytes.data()), coordinateSize)
        != coordinateSize)
        failUnderlying("BN_bn2binpad");
    return bytes;
}

BignumPtr bignumParameter(const EVP_PKEY* key, const char* name)
{
    BIGNUM* number = nullptr;
    // On success the library allocates a new BIGNUM that the caller owns, here through the
    // returned BignumPtr.
    if (!EVP_PKEY_get_bn_param(key, name, &number))
        failUnderlying(name);
    return BignumPtr(number);
}

} // namespace

P256SigningKey::P256SigningKey(std::shared_ptr<EVP_PKEY> key) : m_key(std::move(key)) {}

P256SigningKey P256SigningKey::generate()
{
    // Named-curve generation; the new key holds both the scalar and the public point, which
    // publicKey later reads.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", SN_X9_62_prime256v1);
    if (!key)
        failUnderlying("EVP_PKEY_Q_keygen");
    return P256SigningKey(share(key));
}

P256SigningKey P256SigningKey::fromRawRepresentation(const QByteArray& raw)
{
    // The raw form is exactly the 32-byte big-endian scalar; 31 or 33 bytes give a size error, not
    // an invalid key.
    if (raw.size() != coordinateSize)
        throw CryptoError(CryptoError::Case::incorrectKeySize);

    GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!group)
        failUnderlying("EC_GROUP_new_by_curve_name");
    ClearBignumPtr scalar(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.constData()), coordinateSize, nullptr));
    if (!scalar)
        failUnderlying("BN_bin2bn");
    // A private scalar must lie in [1, n-1].
    if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0)
        throw CryptoError(CryptoError::Case::invalidKey);

    // OpenSSL does not derive the public point when a key is built from its private
    // scalar alone, so compute it: Q = d * G.
    PointPtr point(EC_POINT_new(group.get()));
    if (!point || !EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr))
        failUnderlying("EC_POINT_mul");
    // An uncompressed point is one format byte, then X and Y of 32 bytes each, 65 bytes in all.
    unsigned char encoded[1 + 2 * coordinateSize];
    // point2oct returns the number of bytes written, so anything other than 65 counts as failure.
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded,
                           sizeof encoded, nullptr)
        != sizeof encoded)
        failUnderlying("EC_POINT_point2oct");

    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    // The group name, private scalar and public point together describe a full key pair for
    // EVP_PKEY_fromdata.
    if (!build
        || !OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                            SN_X9_62_prime256v1, 0)
        || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get())
        || !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded,
                                             sizeof encoded))
        failUnderlying("OSSL_PARAM_BLD");
    ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // EVP_PKEY_KEYPAIR selects both halves, so the key can sign and publicKey can read X and Y
    // from it.
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0
        || EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_KEYPAIR, params.get()) <= 0)
        failUnderlying("EVP_PKEY_fromdata");
    return P256SigningKey(share(key));
}

QByteArray P256SigningKey::rawRepresentation() const
{
    // Moved into a clearing pointer so this copy of the private scalar is wiped when freed.
    ClearBignumPtr scalar(bignumParameter(m_key.get(), OSSL_PKEY_PARAM_PRIV_KEY).release());
    return paddedBytes(scalar.get());
}

P256PublicKey P256SigningKey::publicKey() const
{
    const BignumPtr x = bignumParameter(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_X);
    const BignumPtr y = bignumParameter(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_Y);
    // X then Y, 64 bytes, the same layout as P256PublicKey's raw form.
    return P256PublicKey(paddedBytes(x.get()) + paddedBytes(y.get()));
}

QByteArray P256SigningKey::signature(const QByteArray& data) const
{
    DigestContextPtr context(EVP_MD_CTX_new());
    // Sets up a SHA-256 digest with this key's ECDSA signing.
    if (!context
        || EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, m_key.get(),
                                 nullptr)
            <= 0)
        failUnderlying("EVP_DigestSignInit_ex");
    const auto* input = reinterpret_cast<const unsigned char*>(data.constData());
    const auto inputSize = static_cast<size_t>(data.size());
    size_t derSize = 0;
    // With a null buffer the call only reports the largest DER size. The second call writes the
    // signature and sets derSize to its real length, which can be shorter.
    if (EVP_DigestSign(context.get(), nullptr, &derSize, input, inputSize) <= 0)
        failUnderlying("EVP_DigestSign");
    QByteArray der(static_cast<qsizetype>(derSize), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &derSize,
                       input, inputSize)
        <= 0)
        failUnderlying("EVP_DigestSign");

    // The library writes the DER form; the token needs r and s side by side.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    // Parses only derSize bytes, the length the second call reported, not the whole buffer.
    SignaturePtr parsed(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize)));
    if (!parsed)
        failUnderlying("d2i_ECDSA_SIG");
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(parsed.get(), &r, &s);
    // r and s are each padded to 32 bytes, so the result is 64 bytes even when DER dropped their
    // leading zeros.
    return paddedBytes(r) + paddedBytes(s);
}

} // namespace Security
