/*
 * Tests the unpadded base64url encoder, the strict base64 decoder and the P-256 signing key. The
 * key has a 32-byte raw private form and a 64-byte raw public form. Import refuses bad input by
 * throwing CryptoError with a case, and signatures are 64-byte r || s values checked by an OpenSSL
 * helper. importFailure turns an expected throw into its case, so each refusal can be compared
 * with EXPECT_EQ.
 */
#include "OpenSSLCommandLine.h"
#include "Security/Base64URL.h"
#include "Security/CryptoError.h"
#include "Security/P256SigningKey.h"

#include <gtest/gtest.h>

using Security::CryptoError;
using Security::P256SigningKey;

namespace {

// If import does not throw, the failure is recorded and underlyingFailure is returned only so the
// caller's comparison has a value to work on.
CryptoError::Case importFailure(const QByteArray& raw)
{
    try {
        P256SigningKey::fromRawRepresentation(raw);
    } catch (const CryptoError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "import of " << raw.toHex().constData() << " succeeded";
    return CryptoError::Case::underlyingFailure;
}

} // namespace

TEST(Base64URL, EncodesWithoutPaddingInTheURLAlphabet)
{
    // Without padding, one byte gives two characters and two bytes give three. 0xfbefbe splits
    // into four 6-bit values of 62, written '-', and 0xffffff into four of 63, written '_'. These
    // are the two characters where this alphabet differs from standard base64.
    const struct {
        QByteArray bytes;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {QByteArray::fromHex("fbff"), "-_8"},
        {QByteArray::fromHex("fbefbe"), "----"},
        {QByteArray::fromHex("ffffff"), "____"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Security::base64URLEncoded(c.bytes), QLatin1String(c.expected)) << c.expected;
}

TEST(Base64URL, StrictDecoderAcceptsOnlyPaddedStandardBase64)
{
    // Any flaw gives nullopt rather than a partial result. The text must be a multiple of four
    // characters, use only the standard alphabet with no spaces or line breaks, and hold at most
    // two '=' at its very end.
    const struct {
        const char* text;
        std::optional<QByteArray> expected;
    } cases[] = {
        {"", QByteArray()},
        {"Zg==", QByteArray("f")},
        {"Zm8=", QByteArray("fo")},
        {"Zm9v", QByteArray("foo")},
        {"+/+/", QByteArray::fromHex("fbffbf")},
        {"Zg", std::nullopt},        // unpadded
        {"Zm9", std::nullopt},       // length not a multiple of 4
        {"Z===", std::nullopt},      // three padding characters
        {"====", std::nullopt},
        {"Zg=a", std::nullopt},      // padding inside
        {"Z=g=", std::nullopt},
        {"-_8=", std::nullopt},      // URL alphabet is not standard base64
        {"Zm9v\nZm9v", std::nullopt}, // line break
        {"Zm 9", std::nullopt},
        {"Zm9v====", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Security::strictBase64Decoded(QString::fromLatin1(c.text)), c.expected)
            << c.text;
}

TEST(P256SigningKey, NewKeyHasRawFormsOfTheRightSizeAndRoundTrips)
{
    const auto key = P256SigningKey::generate();
    const QByteArray raw = key.rawRepresentation();
    ASSERT_EQ(raw.size(), 32);
    // The 64 bytes are x then y at 32 bytes each, with no format prefix byte.
    ASSERT_EQ(key.publicKey().rawRepresentation().size(), 64);

    const auto imported = P256SigningKey::fromRawRepresentation(raw);
    EXPECT_EQ(imported.rawRepresentation(), raw);
    EXPECT_EQ(imported.publicKey().rawRepresentation(), key.publicKey().rawRepresentation());
    EXPECT_NE(P256SigningKey::generate().rawRepresentation(), raw);
}

TEST(P256SigningKey, ImportDerivesThePublicPoint)
{
    // Key pair of RFC 6979, appendix A.2.5.
    const auto key = P256SigningKey::fromRawRepresentation(QByteArray::fromHex(
        "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"));
    EXPECT_EQ(key.publicKey().rawRepresentation().toHex().toUpper(),
              QByteArray("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                         "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"));

    // A small scalar keeps its leading zero bytes in the raw form.
    const QByteArray one = QByteArray(31, '\0') + QByteArray(1, '\x01');
    const auto generatorKey = P256SigningKey::fromRawRepresentation(one);
    EXPECT_EQ(generatorKey.rawRepresentation(), one);
    // A scalar of 1 makes the public point the generator itself, so its first 32 bytes are the
    // generator's x coordinate.
    EXPECT_EQ(generatorKey.publicKey().rawRepresentation().left(32).toHex(),
              QByteArray("6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"));
}

TEST(P256SigningKey, ImportRefusesWrongSizesAndScalarsOffTheCurveOrder)
{
    // Any length but 32 fails as incorrectKeySize whatever the bytes are; 32-byte values of zero
    // or not below the order fail as invalidKey.
    EXPECT_EQ(importFailure(QByteArray(31, '\x01')), CryptoError::Case::incorrectKeySize);
    EXPECT_EQ(importFailure(QByteArray(33, '\x01')), CryptoError::Case::incorrectKeySize);
    EXPECT_EQ(importFailure(QByteArray()), CryptoError::Case::incorrectKeySize);
    EXPECT_EQ(importFailure(QByteArray(32, '\0')), CryptoError::Case::invalidKey);
    // The group order n, and n + 1.
    EXPECT_EQ(importFailure(QByteArray::fromHex(
                  "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551")),
              CryptoError::Case::invalidKey);
    EXPECT_EQ(importFailure(QByteArray(32, '\xff')), CryptoError::Case::invalidKey);
    // n - 1 is the largest valid scalar.
    EXPECT_NO_THROW(P256SigningKey::fromRawRepresentation(QByteArray::fromHex(
        "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550")));
}

TEST(P256SigningKey, SignaturesAreRawRAndSThatOpenSSLVerifies)
{
    const auto key = P256SigningKey::generate();
    const QByteArray message = "header.payload";
    const QByteArray signature = key.signature(message);
    // r and s are written as fixed-width halves, not DER, so the size is exactly 64.
    ASSERT_EQ(signature.size(), 64);
    EXPECT_TRUE(TestSupport::verifyES256WithOpenSSL(key.publicKey().rawRepresentation(), message,
                                                    signature));
    EXPECT_FALSE(TestSupport::verifyES256WithOpenSSL(key.publicKey().rawRepresentation(),
                                                     "header.payloaD", signature));
    EXPECT_FALSE(TestSupport::verifyES256WithOpenSSL(
        P256SigningKey::generate().publicKey().rawRepresentation(), message, signature));

    // A key read back from its raw form signs for the same public key.
    const auto imported = P256SigningKey::fromRawRepresentation(key.rawRepresentation());
    // The imported key's signature is checked by verification, not by comparing bytes with the
    // first signature.
    EXPECT_TRUE(TestSupport::verifyES256WithOpenSSL(key.publicKey().rawRepresentation(), message,
                                                    imported.signature(message)));
}

TEST(P256SigningKey, ShortRAndSArePaddedTo32Bytes)
{
    // About one signature in 128 has an r or s below 2^248; among 2,000 some will,
    // and every one must still be 64 bytes and verify as r || s.
    const auto key = P256SigningKey::generate();
    int padded = 0;
    // Only the first three padded signatures go to OpenSSL, which keeps the loop to a few verifier
    // calls while still checking the padded layout.
    for (int i = 0; i < 2000; ++i) {
        const QByteArray message = QByteArray::number(i);
        const QByteArray signature = key.signature(message);
        ASSERT_EQ(signature.size(), 64);
        // A zero byte at the start of either half means that value was shorter than 32 bytes and
        // was padded on the left, which the verifier must accept as r || s.
        if (signature.at(0) == '\0' || signature.at(32) == '\0') {
            ++padded;
            if (padded <= 3) {
                EXPECT_TRUE(TestSupport::verifyES256WithOpenSSL(
                    key.publicKey().rawRepresentation(), message, signature));
            }
        }
    }
    EXPECT_GT(padded, 0);
}
