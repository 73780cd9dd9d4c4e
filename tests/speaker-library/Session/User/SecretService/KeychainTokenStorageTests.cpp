// An older account's token set in the real secret service (ctest runs this suite
// through scripts/with-secret-service).

#include "Session/User/AccountDirectory.h"
#include "Session/User/KeychainTokenStorage.h"

#include "../UserSessionTestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

using OlvaneCloud::Types::Tokens;

namespace {

// Runs KeychainTokenStorage against a real secret service, skipping each test unless
// NODRA_SECRET_SERVICE is set. Each test takes a fresh account name built from the test's name and
// a process-wide counter, so items from other tests or earlier runs do not collide. lookUp reads
// the item back with the secret-tool command, as a second client would, by its application, kind
// and account attributes, and can report the command's exit code.
class KeychainTokenStorageService : public testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("NODRA_SECRET_SERVICE"))
            GTEST_SKIP() << "run through scripts/with-secret-service";
    }

    static QString uniqueAccount()
    {
        // A counter shared by every test in the process, so two names taken in one test still
        // differ.
        static int counter = 0;
        return QStringLiteral("tokens-%1-%2")
            .arg(QString::fromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name()))
            .arg(++counter);
    }

    // The item as a second client of the service sees it.
    static QByteArray lookUp(const QString& account, int* exitCode = nullptr)
    {
        QProcess tool;
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("application"), QStringLiteral("com.olvane.OlvaneStudio"),
                    QStringLiteral("kind"), QStringLiteral("cloud-token-set"), QStringLiteral("account"), account});
        // Waits up to 30 seconds; the output is read and returned even if the wait failed.
        EXPECT_TRUE(tool.waitForFinished(30000));
        if (exitCode)
            *exitCode = tool.exitCode();
        return tool.readAllStandardOutput();
    }
};

const Tokens first{QStringLiteral("access-1"), QStringLiteral("refresh-1"), 100};
const Tokens second{QStringLiteral("access-2"), QStringLiteral("refresh-2"), 200};

} // namespace

TEST_F(KeychainTokenStorageService, SetsSurviveTheObjectAndAreReplacedInPlace)
{
    const QString account = uniqueAccount();
    {
        KeychainTokenStorage storage(account);
        EXPECT_FALSE(storage.tokens());
        storage.setTokens(first);
    }
    // Read after the storage object is gone, so the set reached the service and not only a cache.
    EXPECT_EQ(lookUp(account), JSON::encode(first));

    KeychainTokenStorage reopened(account);
    EXPECT_EQ(reopened.tokens(), first);
    reopened.setTokens(second);
    EXPECT_EQ(lookUp(account), JSON::encode(second));
    // A fresh object reads from the service, which must already hold the replacement.
    EXPECT_EQ(KeychainTokenStorage(account).tokens(), second);

    reopened.setTokens(std::nullopt);
    // secret-tool exits non-zero when no item matches, which is how the deletion is detected.
    int exitCode = 0;
    lookUp(account, &exitCode);
    EXPECT_NE(exitCode, 0);
    EXPECT_FALSE(KeychainTokenStorage(account).tokens());
}

TEST_F(KeychainTokenStorageService, LegacyImportMovesTheSetBetweenItems)
{
    UserSessionTests::TemporaryPaths temporary;
    const QString olvaneID = uniqueAccount();
    KeychainTokenStorage(olvaneID).setTokens(first);

    // After the import the set sits under the new identifier's item and the old account's item is
    // gone.
    const auto identifier =
        AccountDirectory::importLegacyAccount(olvaneID, UserSessionEnvironment::staging, temporary.paths);
    EXPECT_EQ(KeychainTokenStorage(identifier.rawValue()).tokens(), first);
    int exitCode = 0;
    lookUp(olvaneID, &exitCode);
    EXPECT_NE(exitCode, 0);
}
