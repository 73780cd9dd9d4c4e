/*
 * Follows one device key through the real secret service. A provisional issuer confirms and stores
 * the key for a user and session id, and a second confirm for the same ids must throw. An issuer
 * restored from those ids signs a token that verifies against the first issuer's public key, and
 * after deleteKey, restoring throws.
 */
#include "OpenSSLCommandLine.h"

#include "OlvaneCloud/AuthTokens/AuthTokenIssuer.h"
#include "OlvaneCloud/AuthTokens/KeychainError.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"

#include <gtest/gtest.h>

// The device key's whole life against the real secret service: confirmed (stored),
// restored by its ids, signing, deleted.
TEST(DeviceKeyInSecretService, ConfirmRestoreSignDelete)
{
    if (qEnvironmentVariableIsEmpty("NODRA_SECRET_SERVICE"))
        GTEST_SKIP() << "run through scripts/with-secret-service";

    const QString olvaneID = QStringLiteral("user-1");
    const QString sessionID = QStringLiteral("session-1");
    ProvisionalAuthTokenIssuer provisional;
    provisional.confirm(olvaneID, sessionID);
    // A second key for the same ids is refused; the first stays.
    ProvisionalAuthTokenIssuer second;
    try {
        second.confirm(olvaneID, sessionID);
        ADD_FAILURE() << "a second item for the same ids was written";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.rawValue(), -25299);
    }

    AuthTokenIssuer restored(olvaneID, sessionID);
    const QStringList parts = restored.issueToken().split(u'.');
    ASSERT_EQ(parts.size(), 3);
    const auto url = QByteArray::Base64UrlEncoding;
    // x and y are base64url text; decoded and joined, they form the 64-byte point the OpenSSL
    // helper takes. The signed input is the header and payload joined by their dot.
    const QByteArray point = QByteArray::fromBase64(provisional.publicKey().x.toLatin1(), url)
        + QByteArray::fromBase64(provisional.publicKey().y.toLatin1(), url);
    EXPECT_TRUE(TestSupport::verifyES256WithOpenSSL(
        point, (parts[0] + u'.' + parts[1]).toLatin1(), QByteArray::fromBase64(parts[2].toLatin1(), url)));

    restored.deleteKey();
    try {
        AuthTokenIssuer(olvaneID, sessionID);
        ADD_FAILURE() << "restored after deletion";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.rawValue(), -25300);
    }
}
