/*
 * Exercises SecretServiceKeychain against a private secret service. add, copy, update and remove
 * return Keychain status codes, and an item is named by the pair of kind and account. add never
 * replaces an existing item, and items carry the application's schema and attributes, so
 * secret-tool, a separate client, can read them. Each test takes a fresh account name, so items
 * left by other tests do not collide.
 */
#include "Security/SecretServiceKeychain.h"

#include <QProcess>

#include <gtest/gtest.h>

using Security::Keychain;
using Security::SecretServiceKeychain;

namespace {

// These tests need the private secret service that scripts/with-secret-service
// starts (ctest runs this suite through it).
class SecretServiceKeychainTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("NODRA_SECRET_SERVICE"))
            GTEST_SKIP() << "run through scripts/with-secret-service";
    }

    static QString uniqueAccount()
    {
        // The counter is shared by all tests in the process and only grows, and the test name is
        // in the text too, so two calls within one run never give the same account.
        static int counter = 0;
        return QStringLiteral("account-%1-%2")
            .arg(QString::fromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name()))
            .arg(++counter);
    }

    // Runs secret-tool, a second client of the same service.
    static QByteArray secretTool(const QStringList& arguments, int* exitCode = nullptr)
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"), arguments);
        // Waits up to 30 seconds; on a timeout the failure is recorded, but whatever output was
        // read is still returned.
        EXPECT_TRUE(tool.waitForFinished(30000));
        // Callers that ignore the exit status pass nothing and rely on the output alone.
        if (exitCode)
            *exitCode = tool.exitCode();
        return tool.readAllStandardOutput();
    }

    SecretServiceKeychain keychain;
    const QString kind = QStringLiteral("device-signing-key");
};

TEST_F(SecretServiceKeychainTest, AddCopyRemove)
{
    const QString account = uniqueAccount();
    // A leading zero, 0xff, a newline, a carriage return and 40 trailing zero bytes check that the
    // bytes come back unchanged, not as text cut at a zero or a line end.
    const QByteArray data = QByteArray::fromHex("00ff10000a0d") + QByteArray(40, '\0');
    QByteArray read;

    // Both calls on an account that was never written report itemNotFound rather than a failure.
    EXPECT_EQ(keychain.copy(kind, account, read), Keychain::itemNotFound);
    EXPECT_EQ(keychain.remove(kind, account), Keychain::itemNotFound);

    ASSERT_EQ(keychain.add(kind, account, data), Keychain::success);
    ASSERT_EQ(keychain.copy(kind, account, read), Keychain::success);
    EXPECT_EQ(read, data);

    EXPECT_EQ(keychain.remove(kind, account), Keychain::success);
    EXPECT_EQ(keychain.copy(kind, account, read), Keychain::itemNotFound);
    EXPECT_EQ(keychain.remove(kind, account), Keychain::itemNotFound);
}

TEST_F(SecretServiceKeychainTest, AddNeverOverwrites)
{
    const QString account = uniqueAccount();
    ASSERT_EQ(keychain.add(kind, account, "first"), Keychain::success);
    EXPECT_EQ(keychain.add(kind, account, "second"), Keychain::duplicateItem);

    QByteArray read;
    ASSERT_EQ(keychain.copy(kind, account, read), Keychain::success);
    EXPECT_EQ(read, QByteArray("first"));
    // One removal leaves nothing behind: the refused add made no second item.
    EXPECT_EQ(keychain.remove(kind, account), Keychain::success);
    EXPECT_EQ(keychain.copy(kind, account, read), Keychain::itemNotFound);
}

TEST_F(SecretServiceKeychainTest, UpdateReplacesTheItemsBytesInPlace)
{
    const QString account = uniqueAccount();
    // update only replaces: with no item present it returns itemNotFound and, as the following
    // copy shows, creates nothing.
    EXPECT_EQ(keychain.update(kind, account, "nothing to replace"), Keychain::itemNotFound);
    QByteArray read;
    EXPECT_EQ(keychain.copy(kind, account, read), Keychain::itemNotFound);

    ASSERT_EQ(keychain.add(kind, account, "first"), Keychain::success);
    ASSERT_EQ(keychain.update(kind, account, "second"), Keychain::success);
    ASSERT_EQ(keychain.copy(kind, account, read), Keychain::success);
    EXPECT_EQ(read, QByteArray("second"));
    // Still one item: one removal leaves nothing.
    EXPECT_EQ(keychain.remove(kind, account), Keychain::success);
    EXPECT_EQ(keychain.copy(kind, account, read), Keychain::itemNotFound);
}

TEST_F(SecretServiceKeychainTest, KindAndAccountTogetherNameTheItem)
{
    const QString account = uniqueAccount();
    const QString otherKind = QStringLiteral("cloud-tokens");
    ASSERT_EQ(keychain.add(kind, account, "key"), Keychain::success);
    ASSERT_EQ(keychain.add(otherKind, account, "tokens"), Keychain::success);
    // The three items differ in kind alone or in account alone, so removing one must leave the
    // other two readable.
    ASSERT_EQ(keychain.add(kind, account + u'x', "other key"), Keychain::success);

    QByteArray read;
    ASSERT_EQ(keychain.copy(otherKind, account, read), Keychain::success);
    EXPECT_EQ(read, QByteArray("tokens"));
    EXPECT_EQ(keychain.remove(kind, account), Keychain::success);
    ASSERT_EQ(keychain.copy(otherKind, account, read), Keychain::success);
    ASSERT_EQ(keychain.copy(kind, account + u'x', read), Keychain::success);
    EXPECT_EQ(read, QByteArray("other key"));
}

TEST_F(SecretServiceKeychainTest, ItemsCarryOurSchemaAndAttributes)
{
    const QString account = uniqueAccount();
    ASSERT_EQ(keychain.add(kind, account, "visible to other clients"), Keychain::success);
    int exitCode = -1;
    const QByteArray secret =
        secretTool({QStringLiteral("lookup"), QStringLiteral("application"),
                    QStringLiteral("com.olvane.OlvaneStudio"), QStringLiteral("kind"), kind,
                    QStringLiteral("account"), account},
                   &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(secret, QByteArray("visible to other clients"));

    const QByteArray listing = secretTool({QStringLiteral("search"), QStringLiteral("--all"),
                                           QStringLiteral("account"), account});
    // search --all prints each matching item's details, including a schema line that must name
    // schemaName().
    EXPECT_TRUE(listing.contains(QByteArray("schema = ") + SecretServiceKeychain::schemaName()))
        << listing.constData();
}

} // namespace
