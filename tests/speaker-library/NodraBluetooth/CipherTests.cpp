/*
 * Checks the channel cipher that guards speaker traffic, together with the key pairs that make
 * one. A sealed value is the base64 text of a 12-byte nonce, the ciphertext and a tag, and it must
 * open only whole and only with the same key. Two key pairs that swap public key PEMs, or one key
 * pair and the simulated speaker, must reach the same key. Public keys other than P-256 must give
 * no cipher at all.
 */
#include "SetupTestSupport.h"

#include "Bluetooth/SimulatedSpeaker.h"
#include "Core/Constants.h"
#include "NodraBluetooth/Cipher.h"
#include "NodraBluetooth/KeyPair.h"
#include "Security/CryptoError.h"

#include <gtest/gtest.h>

#include <cstring>

using NodraBluetooth::Cipher;
using NodraBluetooth::KeyPair;
using Security::CryptoError;

namespace {

// A fixed key, so the same cipher can seal and then open in every test.
const QByteArray testKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// Returns the case of an Error thrown by open. Success, or any other exception type, gives
// nullopt, so a comparison with an expected case fails if nothing was thrown and also if a
// different error type was thrown.
template <typename Error>
std::optional<typename Error::Case> failureOf(const Cipher& cipher, const QByteArray& value)
{
    try {
        cipher.open(value);
    } catch (const Error& error) {
        return error.errorCase();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

TEST(ChannelCipher, KeyDerivationLabelIsTwelveAsciiCharacters)
{
    // The label must be 12 characters, each printable and not a space (0x21 to 0x7e). Its value is
    // not pinned here.
    const QByteArray label(Constants::bluetoothKeyDerivationInfo);
    EXPECT_EQ(label.size(), 12);
    for (const char c : label)
        EXPECT_TRUE(c > 0x20 && c < 0x7f);
}

TEST(ChannelCipher, SealedValueIsBase64OfNonceCiphertextAndTag)
{
    const Cipher cipher(testKey);
    // Size 0 covers an empty plaintext, whose sealed value still carries the nonce and the tag.
    for (const qsizetype size : {0, 1, 343, 1000}) {
        const QByteArray plaintext(size, 'x');
        const QByteArray sealed = cipher.seal(plaintext);
        const auto decoded = QByteArray::fromBase64Encoding(sealed, QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(decoded) << size;
        // The 28 extra bytes are the 12-byte nonce plus a 16-byte tag. For example, 343 bytes of
        // plaintext decode to 371 bytes.
        EXPECT_EQ(decoded.decoded.size(), size + 28) << size;
        EXPECT_FALSE(sealed.contains('\n'));
        EXPECT_EQ(cipher.open(sealed), plaintext);
    }
}

TEST(ChannelCipher, EverySealDrawsAFreshNonce)
{
    const Cipher cipher(testKey);
    const QByteArray first = cipher.seal("same words");
    const QByteArray second = cipher.seal("same words");
    EXPECT_NE(first, second);
    // The first 12 decoded bytes are the nonce, so two seals of the same text differ there.
    EXPECT_NE(QByteArray::fromBase64(first).left(12), QByteArray::fromBase64(second).left(12));
    EXPECT_EQ(cipher.open(first), QByteArray("same words"));
    EXPECT_EQ(cipher.open(second), QByteArray("same words"));
}

TEST(ChannelCipher, ValuesThatAreNotSealedBoxesFailToOpen)
{
    const Cipher cipher(testKey);
    const QByteArray sealed = cipher.seal("a frame");
    // A line break inside the text must stop decoding rather than be skipped over.
    const QByteArray withBreak = sealed.left(8) + '\n' + sealed.mid(8);
    EXPECT_EQ(failureOf<Cipher::CipherError>(cipher, withBreak), Cipher::CipherError::Case::unableToBase64Decode);
    // Dropping the last character leaves base64 of the wrong length.
    EXPECT_EQ(failureOf<Cipher::CipherError>(cipher, sealed.chopped(1)), Cipher::CipherError::Case::unableToBase64Decode);
    // This decodes to 27 bytes, one short of the 28 that a nonce and a tag need, so it fails on
    // size before any authentication.
    EXPECT_EQ(failureOf<CryptoError>(cipher, QByteArray(27, 'a').toBase64()), CryptoError::Case::incorrectParameterSize);

    // Any flipped bit, in nonce, ciphertext or tag, fails authentication.
    const QByteArray combined = QByteArray::fromBase64(sealed);
    for (qsizetype bit = 0; bit < combined.size() * 8; ++bit) {
        QByteArray damaged = combined;
        // Bit 10 flips byte 1 with mask 1 << 2, which is 4. Every bit of every byte is tried in
        // turn.
        damaged[bit / 8] = char(damaged[bit / 8] ^ (1 << (bit % 8)));
        ASSERT_EQ(failureOf<CryptoError>(cipher, damaged.toBase64()), CryptoError::Case::authenticationFailure) << bit;
    }
    // And another key does not open it.
    QByteArray otherKey = testKey;
    // Same length but a different first byte, so only the key itself differs.
    otherKey[0] = 'X';
    EXPECT_EQ(failureOf<CryptoError>(Cipher(otherKey), sealed), CryptoError::Case::authenticationFailure);
}

TEST(ChannelCipher, BothSidesOfAnExchangeDeriveTheSameKey)
{
    const KeyPair application;
    const KeyPair other;
    // Each side combines its own private key with the other side's public key PEM. makeCipher
    // yields nothing for an unusable key, so the pair is checked before use.
    const auto ours = application.makeCipher(other.publicKeyPEM());
    const auto theirs = other.makeCipher(application.publicKeyPEM());
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(ours->key(), theirs->key());
    EXPECT_EQ(ours->key().size(), 32);
    // Public keys travel as PEM text that opens with this header line.
    EXPECT_TRUE(application.publicKeyPEM().startsWith("-----BEGIN PUBLIC KEY-----\n"));

    // The speaker derives with its own calls (explicit zero salt) and arrives at
    // the same key, so the two sides read each other's sealed values.
    TestSupport::SimulatedSpeaker speaker;
    const auto speakerKey = speaker.deriveKey(application.publicKeyPEM());
    const auto withSpeaker = application.makeCipher(speaker.publicKeyPEM());
    ASSERT_TRUE(speakerKey && withSpeaker);
    EXPECT_EQ(withSpeaker->key(), *speakerKey);
    speaker.setChannelKey(*speakerKey);
    // The speaker's open gives an optional, so a value that fails to open compares unequal here
    // instead of throwing.
    EXPECT_EQ(speaker.open(withSpeaker->seal("to the speaker")), std::optional<QByteArray>("to the speaker"));
    EXPECT_EQ(withSpeaker->open(speaker.seal("to the app")), QByteArray("to the app"));
}

TEST(ChannelCipher, KeysThatAreNotP256PublicKeysGiveNoCipher)
{
    const KeyPair application;
    // Only an EC key on P-256 is accepted. Another curve, X25519, text that is not a key, half of
    // a PEM and empty input all give no cipher.
    const QByteArray p256 = SetupTest::publicKeyPEMOfNewKey("EC", "P-256");
    EXPECT_TRUE(application.makeCipher(p256));
    EXPECT_FALSE(application.makeCipher(SetupTest::publicKeyPEMOfNewKey("EC", "P-384")));
    EXPECT_FALSE(application.makeCipher(SetupTest::publicKeyPEMOfNewKey("X25519", nullptr)));
    EXPECT_FALSE(application.makeCipher("not a key"));
    EXPECT_FALSE(application.makeCipher(p256.left(p256.size() / 2)));
    EXPECT_FALSE(application.makeCipher(QByteArray()));
}
