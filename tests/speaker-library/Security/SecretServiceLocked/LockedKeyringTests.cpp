/*
 * Locks the default collection over D-Bus after storing one item. It then checks that the keychain
 * answers interactionNotAllowed for reading, adding and removing instead of prompting, and leaves
 * the read buffer empty. It also checks that duplicateItem is still reported for the account
 * stored before locking.
 */
#include "Security/SecretServiceKeychain.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <gtest/gtest.h>

using Security::Keychain;

// A suite of its own: the keyring cannot be unlocked again without a prompt, so
// locking it would spoil any test after this one.
TEST(SecretServiceKeychainLocked, ALockedKeyringIsReportedNeverPrompted)
{
    if (qEnvironmentVariableIsEmpty("NODRA_SECRET_SERVICE"))
        GTEST_SKIP() << "run through scripts/with-secret-service";

    Security::SecretServiceKeychain keychain;
    const QString kind = QStringLiteral("device-signing-key");
    const QString account = QStringLiteral("stored-before-locking");
    ASSERT_EQ(keychain.add(kind, account, "secret"), Keychain::success);

    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath>{
        QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/aliases/default"))});
    // A blocking call with a 10-second limit; an error reply fails the test and prints the
    // service's message.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(lock, QDBus::Block, 10000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    QByteArray read;
    EXPECT_EQ(keychain.copy(kind, account, read), Keychain::interactionNotAllowed);
    EXPECT_TRUE(read.isEmpty());
    EXPECT_EQ(keychain.add(kind, QStringLiteral("new"), "new"), Keychain::interactionNotAllowed);
    // Unlike a new account, the stored account is reported as a duplicate even while the
    // collection is locked.
    EXPECT_EQ(keychain.add(kind, account, "again"), Keychain::duplicateItem);
    EXPECT_EQ(keychain.remove(kind, account), Keychain::interactionNotAllowed);
}
