/*
 * Checks that token issuers mint compact ES256 tokens signed by a P-256 key, store that key in a
 * keychain under an account built from the two ids only once confirmed, restore it from there, and
 * report failures as AuthTokenError, KeychainError or CryptoError. Each fixture swaps in a fake
 * keychain and a log capture for the issuer's category, so stored items, keychain call counts and
 * log entries can be checked after the calls. Tokens are split and decoded here, and their
 * signatures are checked by the OpenSSL command line against the x and y of the published JWK.
 * Clocks and identifier generators are handed to the provisional issuer, so the times and jti in a
 * payload are fixed.
 */
#include "FakeKeychain.h"
#include "FakeSecureEnclave.h"
#include "LogCapture.h"
#include "OpenSSLCommandLine.h"

#include "Core/Clock.h"
#include "OlvaneCloud/AuthTokens/AuthTokenError.h"
#include "OlvaneCloud/AuthTokens/AuthTokenIssuer.h"
#include "OlvaneCloud/AuthTokens/KeychainError.h"
#include "OlvaneCloud/AuthTokens/KeychainItems.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "OlvaneCloud/AuthTokens/SoftwareSigningKey.h"
#include "Security/CryptoError.h"

#include <QRegularExpression>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <deque>

using TestSupport::FakeKeychain;

namespace {

// The result is kept only so that the install call runs during static initialisation, before any
// test.
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// The kind under which device keys are stored, as a QString for the fake keychain's lookups.
const QString deviceKind = QString::fromLatin1(deviceKeyKeychainKind);

// AbortOnBase64DecodingErrors makes any character outside the URL alphabet a decoding failure
// rather than something skipped, and that failure is recorded against the current test together
// with the text.
QByteArray fromBase64URL(const QString& text)
{
    auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_TRUE(decoded) << text.toStdString();
    return *decoded;
}

// The three parts of a compact token: the parsed header and payload, the exact bytes the signature
// covers, and the raw signature.
struct DecodedToken {
    nlohmann::json header;
    nlohmann::json payload;
    // The first two encoded parts joined by a dot, as sent, because the signature covers that text
    // and not the parsed JSON.
    QByteArray signingInput;
    QByteArray signature;
};

// A token without exactly three dot-separated parts fails the test and yields empty members, so
// later comparisons fail instead of indexing past the list.
DecodedToken decode(const QString& token)
{
    const QStringList parts = token.split(u'.');
    EXPECT_EQ(parts.size(), 3) << token.toStdString();
    if (parts.size() != 3)
        return {};
    return DecodedToken{
        nlohmann::json::parse(fromBase64URL(parts[0]).toStdString()),
        nlohmann::json::parse(fromBase64URL(parts[1]).toStdString()),
        (parts[0] + u'.' + parts[1]).toLatin1(),
        fromBase64URL(parts[2]),
    };
}

// x followed by y, decoded; compared with rawRepresentation and passed to OpenSSL as the public
// key.
QByteArray publicPoint(const OlvaneCloud::Types::JWKKeyObject& jwk)
{
    return fromBase64URL(jwk.x) + fromBase64URL(jwk.y);
}

// Returns the case of the AuthTokenError that f throws. If nothing is thrown the test fails and
// internalError comes back, so a caller expecting internalError is caught only by that added
// failure.
template <typename F>
AuthTokenError::Case authTokenFailure(F&& f)
{
    try {
        f();
    } catch (const AuthTokenError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no AuthTokenError";
    return AuthTokenError::Case::internalError;
}

// Same for KeychainError, giving its raw status; 0 is returned when nothing is thrown.
template <typename F>
Security::KeychainStatus keychainFailure(F&& f)
{
    try {
        f();
    } catch (const KeychainError& error) {
        return error.rawValue();
    }
    ADD_FAILURE() << "no KeychainError";
    return 0;
}

// A clock that gives the listed times one after another.
class SequenceClock : public Core::Clock {
public:
    explicit SequenceClock(std::initializer_list<qint64> milliseconds) : m_times(milliseconds) {}
    QDateTime now() const override
    {
        // The last time is never removed, so once the list is down to one entry every later
        // reading repeats it.
        const qint64 next = m_times.front();
        if (m_times.size() > 1)
            m_times.pop_front();
        return QDateTime::fromMSecsSinceEpoch(next, Qt::UTC);
    }

private:
    // mutable because now() is const, yet each reading uses up a time.
    mutable std::deque<qint64> m_times;
};

// storeInKeychain does nothing and signature always throws CryptoError, which drives the issuer's
// signing-error path; the public key is built from an empty value.
class FailingKey : public SigningKey {
public:
    void storeInKeychain(const QString&) const override {}
    Security::P256PublicKey publicKey() const override { return Security::P256PublicKey({}); }
    QByteArray signature(const QByteArray&) const override
    {
        throw Security::CryptoError(Security::CryptoError::Case::underlyingFailure,
                                    QStringLiteral("no signature"));
    }
};

// Each test gets its own keychain and its own capture on the issuer's log category, so no test
// sees another's items or entries.
class AuthTokenIssuerTest : public testing::Test {
protected:
    TestSupport::ScopedKeychain keychain;
    TestSupport::LogCapture log{QStringLiteral("com.olvane.AuthTokenIssuer")};
};

} // namespace

// At 1'700'000'000'900 ms, iat is the whole second 1700000000 with the 900 ms dropped, and exp is
// 300 s later; iss is the session id, sub the user id and jti the generator's fixed text.
TEST_F(AuthTokenIssuerTest, MintsAnES256TokenThatOpenSSLVerifies)
{
    // Nine tenths of a second after a whole second.
    const auto clock = std::make_shared<Core::ManualClock>(
        QDateTime::fromMSecsSinceEpoch(1'700'000'000'900, Qt::UTC));
    ProvisionalAuthTokenIssuer provisional(
        {clock, [] { return QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"); }});
    const auto issuer = provisional.confirm(QStringLiteral("u1"), QStringLiteral("s1"));

    const QString token = issuer->issueToken();
    // Exactly two dots and no padding or standard-alphabet characters: every part is unpadded
    // base64url.
    EXPECT_EQ(token.count(u'.'), 2);
    EXPECT_FALSE(token.contains(QRegularExpression(QStringLiteral("[=+/]"))));

    const DecodedToken decoded = decode(token);
    EXPECT_EQ(decoded.header, nlohmann::json::parse(R"({"alg":"ES256","typ":"JWT"})"));
    EXPECT_EQ(decoded.payload, nlohmann::json::parse(R"({
        "iss": "s1", "sub": "u1", "jti": "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
        "iat": 1700000000, "exp": 1700000300})"));
    EXPECT_TRUE(decoded.payload["iat"].is_number_integer());
    // An ES256 signature is r and s of 32 bytes each, not DER, so 64 bytes; ASSERT stops before
    // OpenSSL gets an input of the wrong size.
    ASSERT_EQ(decoded.signature.size(), 64);
    EXPECT_TRUE(TestSupport::verifyES256WithOpenSSL(publicPoint(provisional.publicKey()),
                                                    decoded.signingInput, decoded.signature));
    EXPECT_TRUE(log.entries().isEmpty());
}

// The clock answers 1'700'000'000'999 on its first reading and 1'700'000'001'000 on each later
// one. exp 1700000300 is the first reading's second plus 300 and iat 1700000001 is the second
// reading's, so exp is taken before iat, and a second boundary between the two readings leaves exp
// - iat at 299.
TEST_F(AuthTokenIssuerTest, ASecondBeginningBetweenTheTwoReadingsShortensTheLifetimeTo299)
{
    const auto clock = std::make_shared<SequenceClock>(
        std::initializer_list<qint64>{1'700'000'000'999, 1'700'000'001'000});
    ProvisionalAuthTokenIssuer provisional({clock, {}});
    const auto issuer = provisional.confirm(QStringLiteral("u1"), QStringLiteral("s1"));
    const auto payload = decode(issuer->issueToken()).payload;
    EXPECT_EQ(payload["iat"], 1'700'000'001);
    EXPECT_EQ(payload["exp"], 1'700'000'300);
}

// Two tokens from one issuer differ in jti, and the jti is an upper-case hex UUID with hyphens.
TEST_F(AuthTokenIssuerTest, EveryTokenHasItsOwnUpperCaseIdentifier)
{
    ProvisionalAuthTokenIssuer provisional;
    const auto issuer = provisional.confirm(QStringLiteral("u1"), QStringLiteral("s1"));
    const auto first = decode(issuer->issueToken()).payload["jti"].get<std::string>();
    const auto second = decode(issuer->issueToken()).payload["jti"].get<std::string>();
    EXPECT_NE(first, second);
    // Anchored at both ends, so lower-case hex, braces or extra text fail the match.
    const QRegularExpression uuid(QStringLiteral(
        "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(uuid.match(QString::fromStdString(first)).hasMatch()) << first;
}

// The JWK published before confirmation describes the signing key itself. x and y of 43 characters
// each are unpadded base64url of 32 bytes (43 × 6 = 258 bits, 256 of them used), and together they
// equal the key's raw public representation.
TEST_F(AuthTokenIssuerTest, PublicKeyIsAnES256JWKOfTheSigningKey)
{
    ProvisionalAuthTokenIssuer provisional;
    const auto& jwk = provisional.publicKey();
    EXPECT_EQ(jwk.alg, QStringLiteral("ES256"));
    EXPECT_EQ(jwk.use, QStringLiteral("sig"));
    EXPECT_EQ(jwk.kty, QStringLiteral("EC"));
    EXPECT_EQ(jwk.crv, QStringLiteral("P-256"));
    EXPECT_EQ(jwk.x.size(), 43);
    EXPECT_EQ(jwk.y.size(), 43);
    EXPECT_EQ(publicPoint(jwk), provisional.issuer()->signingKey().publicKey().rawRepresentation());
    // Before confirm the issuer has no user id.
    EXPECT_FALSE(provisional.issuer()->olvaneID());
    // Nothing is stored before the confirmation.
    EXPECT_EQ(keychain->count(), 0);
}

// The account is unpadded base64url of a JSON object holding olvaneID and sessionID. The second
// check shows that quotes and backslashes are copied into it exactly as given, with no escaping.
TEST_F(AuthTokenIssuerTest, KeychainAccountIsTheBase64URLOfTheIdsAsTheyAre)
{
    EXPECT_EQ(keychainAccount(QStringLiteral("u1"), QStringLiteral("s1")),
              QStringLiteral("eyJvbHZhbmVJRCI6InUxIiwic2Vzc2lvbklEIjoiczEifQ"));
    const QString odd = keychainAccount(QStringLiteral("a\"b"), QStringLiteral("c\\d"));
    EXPECT_EQ(fromBase64URL(odd), QByteArray(R"({"olvaneID":"a"b","sessionID":"c\d"})"));
    // Text with an unpaired surrogate has no UTF-8 form.
    const QString broken = QString(QChar(0xD800)) + u'x';
    // The lone surrogate cannot be converted to UTF-8, and that surfaces as
    // identifierSerializationError rather than as an account.
    EXPECT_EQ(authTokenFailure([&] { keychainAccount(broken, QStringLiteral("s1")); }),
              AuthTokenError::Case::identifierSerializationError);
}

// confirm returns the same shared issuer the provisional one holds and writes the software key's
// raw bytes once under the account. A second confirm with other ids throws issuerAlreadyConfirmed,
// with no further add and no change of ids.
TEST_F(AuthTokenIssuerTest, ConfirmStoresTheRawKeyOnceAndOnlyOnce)
{
    ProvisionalAuthTokenIssuer provisional;
    const auto issuer = provisional.confirm(QStringLiteral("u1"), QStringLiteral("s1"));
    EXPECT_EQ(issuer, provisional.issuer());
    EXPECT_EQ(issuer->olvaneID(), QStringLiteral("u1"));
    EXPECT_EQ(issuer->sessionID(), QStringLiteral("s1"));

    const QString account = keychainAccount(QStringLiteral("u1"), QStringLiteral("s1"));
    const auto stored = keychain->item(deviceKind, account);
    ASSERT_TRUE(stored);
    // With no fake enclave installed the key is expected to be a software key; any other type
    // makes the reference cast throw and fail the test.
    const auto& software = dynamic_cast<const SoftwareSigningKey&>(issuer->signingKey());
    EXPECT_EQ(*stored, software.key().rawRepresentation());

    EXPECT_EQ(authTokenFailure([&] { issuer->confirm(QStringLiteral("u2"), QStringLiteral("s2")); }),
              AuthTokenError::Case::issuerAlreadyConfirmed);
    EXPECT_EQ(keychain->calls(FakeKeychain::Operation::add), 1);
    EXPECT_EQ(keychain->count(), 1);
    EXPECT_EQ(issuer->olvaneID(), QStringLiteral("u1"));
}

// An item already stored under the same account makes confirm throw -25299, and the earlier bytes
// stay. A failure forced on add gives -25308. In both cases the issuer stays unconfirmed, and once
// the forced failure is cleared the same provisional issuer can still be confirmed.
TEST_F(AuthTokenIssuerTest, AFailedConfirmationLeavesTheIssuerUnconfirmedAndTheKeychainAsItWas)
{
    const QString account = keychainAccount(QStringLiteral("u1"), QStringLiteral("s1"));
    keychain->setItem(deviceKind, account, "earlier key");
    ProvisionalAuthTokenIssuer provisional;
    EXPECT_EQ(keychainFailure([&] { provisional.confirm(QStringLiteral("u1"), QStringLiteral("s1")); }),
              -25299);
    EXPECT_FALSE(provisional.issuer()->olvaneID());
    EXPECT_FALSE(provisional.issuer()->sessionID());
    EXPECT_EQ(keychain->item(deviceKind, account), QByteArray("earlier key"));

    keychain->setFailure(FakeKeychain::Operation::add, Security::Keychain::interactionNotAllowed);
    EXPECT_EQ(keychainFailure([&] { provisional.confirm(QStringLiteral("u2"), QStringLiteral("s2")); }),
              -25308);
    EXPECT_FALSE(provisional.issuer()->olvaneID());
    keychain->setFailure(FakeKeychain::Operation::add, std::nullopt);
    EXPECT_NO_THROW(provisional.confirm(QStringLiteral("u2"), QStringLiteral("s2")));
}

TEST_F(AuthTokenIssuerTest, RestoredIssuerSignsWithTheConfirmedKey)
{
    ProvisionalAuthTokenIssuer provisional;
    provisional.confirm(QStringLiteral("u1"), QStringLiteral("s1"));

    // Built from the two ids alone, so the key can only come back from the keychain item that
    // confirm wrote; the token verifying against the provisional JWK shows the stored bytes
    // round-trip to the same key.
    AuthTokenIssuer restored(QStringLiteral("u1"), QStringLiteral("s1"));
    EXPECT_EQ(restored.olvaneID(), QStringLiteral("u1"));
    EXPECT_EQ(restored.sessionID(), QStringLiteral("s1"));
    const DecodedToken decoded = decode(restored.issueToken());
    EXPECT_TRUE(TestSupport::verifyES256WithOpenSSL(publicPoint(provisional.publicKey()),
                                                    decoded.signingInput, decoded.signature));
}

// With no item the restore throws -25300, the not-found status described in the KeychainError test
// below. Bytes that are no key give a CryptoError from reading them rather than a KeychainError. A
// failure forced on copy comes through as the raw status -25291.
TEST_F(AuthTokenIssuerTest, MissingItemsAndStoredBytesThatAreNoKey)
{
    EXPECT_EQ(keychainFailure([] { AuthTokenIssuer(QStringLiteral("u1"), QStringLiteral("s1")); }),
              -25300);

    keychain->setItem(deviceKind, keychainAccount(QStringLiteral("u2"), QStringLiteral("s2")),
                      "not a key");
    EXPECT_THROW(AuthTokenIssuer(QStringLiteral("u2"), QStringLiteral("s2")), Security::CryptoError);

    keychain->setFailure(FakeKeychain::Operation::copy, Security::Keychain::notAvailable);
    EXPECT_EQ(keychainFailure([] { AuthTokenIssuer(QStringLiteral("u2"), QStringLiteral("s2")); }),
              -25291);
}

// deleteKey removes the keychain item, but the issuer keeps its key in memory and still signs; a
// second delete finds no item and throws -25300.
TEST_F(AuthTokenIssuerTest, DeleteKeyRemovesTheItemAndTheIssuerStillSigns)
{
    ProvisionalAuthTokenIssuer provisional;
    const auto issuer = provisional.confirm(QStringLiteral("u1"), QStringLiteral("s1"));
    issuer->deleteKey();
    EXPECT_EQ(keychain->count(), 0);
    EXPECT_NO_THROW(issuer->issueToken());
    EXPECT_EQ(keychainFailure([&] { issuer->deleteKey(); }), -25300);
}

// Before confirmation both calls throw internalError, no remove reaches the keychain and nothing
// is logged, unlike the signing failure below.
TEST_F(AuthTokenIssuerTest, AnUnconfirmedIssuerNeitherSignsNorDeletesAndLogsNothing)
{
    ProvisionalAuthTokenIssuer provisional;
    EXPECT_EQ(authTokenFailure([&] { provisional.issuer()->issueToken(); }),
              AuthTokenError::Case::internalError);
    EXPECT_EQ(authTokenFailure([&] { provisional.issuer()->deleteKey(); }),
              AuthTokenError::Case::internalError);
    EXPECT_EQ(keychain->calls(FakeKeychain::Operation::remove), 0);
    EXPECT_TRUE(log.entries().isEmpty());
}

// FailingKey's storeInKeychain does nothing, so confirm succeeds. The CryptoError from signature
// is logged once at error level with its case name and message, then thrown again as signingError.
TEST_F(AuthTokenIssuerTest, ASigningFailureIsLoggedAndBecomesSigningError)
{
    AuthTokenIssuer issuer(std::make_unique<FailingKey>());
    issuer.confirm(QStringLiteral("u1"), QStringLiteral("s1"));
    EXPECT_EQ(authTokenFailure([&] { issuer.issueToken(); }), AuthTokenError::Case::signingError);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].level, Logging::Level::error);
    EXPECT_EQ(entries[0].message, QStringLiteral("Encountered an error while signing auth token: "
                                                 "underlyingFailure (no signature)"));
}

// With the fake enclave installed the provisional key is made by the enclave and its JWK has the
// same form, while the keychain holds the enclave's blob rather than key bytes. Restoring imports
// the blob from the same fake and signs with the same key.
TEST_F(AuthTokenIssuerTest, EnclaveKeysAreStoredAsTheEnclaveBlobAndNeedTheEnclaveToComeBack)
{
    TestSupport::ScopedSecureEnclave enclave;
    ProvisionalAuthTokenIssuer provisional;
    EXPECT_EQ(provisional.publicKey().x.size(), 43);
    provisional.confirm(QStringLiteral("u1"), QStringLiteral("s1"));
    const auto stored =
        keychain->item(deviceKind, keychainAccount(QStringLiteral("u1"), QStringLiteral("s1")));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->startsWith("enclave-key:"));

    AuthTokenIssuer restored(QStringLiteral("u1"), QStringLiteral("s1"));
    const DecodedToken decoded = decode(restored.issueToken());
    EXPECT_TRUE(TestSupport::verifyES256WithOpenSSL(publicPoint(provisional.publicKey()),
                                                    decoded.signingInput, decoded.signature));

    // Without the enclave the blob is read as a software key and does not fit.
    enclave->available = false;
    // incorrectKeySize means that, with the enclave unavailable, restore reads the stored blob as
    // raw software key bytes.
    try {
        AuthTokenIssuer(QStringLiteral("u1"), QStringLiteral("s1"));
        ADD_FAILURE() << "restored without the enclave";
    } catch (const Security::CryptoError& error) {
        EXPECT_EQ(error.errorCase(), Security::CryptoError::Case::incorrectKeySize);
    }
}

// A CryptoError from createKey escapes the provisional issuer's constructor instead of leading to
// a software key.
TEST_F(AuthTokenIssuerTest, AnEnclaveThatRefusesANewKeyFailsTheProvisionalIssuer)
{
    TestSupport::ScopedSecureEnclave enclave;
    enclave->refuseNewKeys = true;
    EXPECT_THROW(ProvisionalAuthTokenIssuer(), Security::CryptoError);
}

// -25300 describes itself by its message, while -1234 and 42 are described by their number as
// text.
TEST(KeychainError, DescribesItselfByMessageOrStatus)
{
    EXPECT_EQ(KeychainError(-25300).description(),
              QStringLiteral("The specified item could not be found in the keychain."));
    EXPECT_EQ(KeychainError(-25299).code(), -25299);
    EXPECT_EQ(KeychainError(-1234).description(), QStringLiteral("-1234"));
    EXPECT_EQ(KeychainError(42).description(), QStringLiteral("42"));
    EXPECT_EQ(KeychainError(42).typeName(), QStringLiteral("KeychainError"));
}

// Equality depends only on the case, and the description is the case's name.
TEST(AuthTokenError, ComparesByCaseAndDescribesItselfByCaseName)
{
    EXPECT_EQ(AuthTokenError(AuthTokenError::Case::signingError),
              AuthTokenError(AuthTokenError::Case::signingError));
    EXPECT_FALSE(AuthTokenError(AuthTokenError::Case::signingError)
                 == AuthTokenError(AuthTokenError::Case::internalError));
    EXPECT_EQ(AuthTokenError(AuthTokenError::Case::issuerAlreadyConfirmed).description(),
              QStringLiteral("issuerAlreadyConfirmed"));
}
