// Migration of an account of the older kind against the fake cloud over HTTPS, with
// the in-memory keychain and a notification session over a fake MQTT client.

#include "Core/FileError.h"
#include "OlvaneCloud/AccessTokens/AccessToken.h"
#include "OlvaneCloud/AuthTokens/KeychainError.h"
#include "OlvaneCloud/AuthTokens/KeychainItems.h"
#include "Session/User/AccountDirectory.h"
#include "Session/User/AccountInfo.h"
#include "Session/User/KeychainTokenStorage.h"
#include "Session/User/UserSession.h"
#include "Session/User/UserSessionMigrationV1.h"

#include "FakeCloud.h"
#include "FakeKeychain.h"
#include "LogCapture.h"
#include "UserSessionTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace UserSessionTests;
using TestSupport::FakeCloud;
using TestSupport::FakeKeychain;
using TestSupport::LogCapture;
using MigrationV1Error = UserSessionMigrationV1::MigrationV1Error;

namespace {

// Runs the migration of an older-format account end to end. Harness points a UserSession
// configuration at a FakeCloud, temporary account paths and fake MQTT clients, with FakeKeychain
// installed for its lifetime. storeOldAccount lays out the old account, probe asks UserSession for
// its migration, and run awaits perform() for up to 10 seconds, returning the exception instead of
// throwing it. Tests then inspect account folders, account.json, keychain items and the cloud's
// recorded requests: success must replace the old account, and failure must leave it usable. A
// migration object refuses a second run whether its first run succeeded or failed.
const bool logCaptureInstalled = LogCapture::install();
const QString oldID = u"old-1"_s;
// The session the fake cloud hands out, so the migrated account's identifier and folder are
// expected to carry it.
const QString newID = QString::fromLatin1(FakeCloud::sessionID);

OlvaneCloud::Types::Tokens oldTokens()
{
    // A set for user-1 whose expiry matches the one given to the access token, with the fake
    // cloud's refresh token.
    return { QString::fromLatin1(FakeCloud::accessToken(u"user-1"_s, 1'900'000'000)),
             QString::fromLatin1(FakeCloud::refreshToken), 1'900'000'000 };
}

// What a failed run gave: its error's description, or "none".
QString outcomeOf(std::exception_ptr failure)
{
    return failure ? Core::describe(failure) : u"none"_s;
}

struct Harness {
    Harness()
    {
        useCloud(configuration, cloud);
        configuration.paths = temporary.paths;
        configuration.mqttOptions.clientFactory = clients.factory();
    }
    // Pumps the event loop before the members go, so work the migration left queued still runs
    // while the cloud, clients and keychain exist.
    ~Harness()
    {
        for (int turn = 0; turn < 5; ++turn)
            TestSupport::processEvents();
    }

    QString oldDirectory() const { return temporary.accountDirectory(oldID); }
    // An account of the older kind as an earlier version left it: its folder with
    // "account.json" (format 1) and "places.json", its token set in the keychain.
    void storeOldAccount(UserSessionEnvironment environment = UserSessionEnvironment::staging,
                         const QString& recordedSession = oldID)
    {
        AccountDirectory::make(oldDirectory());
        AccountInfo { AccountInfo::FormatVersion::v1, UserSessionIdentifier(recordedSession),
                      OlvaneCloud::Types::OlvaneID { u"user-1"_s }, environment }
            .write(oldDirectory());
        QFile places(QDir(oldDirectory()).filePath(u"places.json"_s));
        places.open(QIODevice::WriteOnly);
        places.write(R"({"formatVersion":1,"places":{"places":[],"unassignedNodras":[]}})");
        // The set goes into the keychain item keyed by the old identifier.
        KeychainTokenStorage(oldID).setTokens(oldTokens());
    }
    bool oldFilesIntact() const
    {
        // True only while places.json remains and account.json still reads as format 1.
        return QFileInfo::exists(QDir(oldDirectory()).filePath(u"places.json"_s))
            && AccountInfo::read(oldDirectory()).formatVersion == AccountInfo::FormatVersion::v1;
    }
    bool oldTokensStored() const
    {
        std::optional<OlvaneCloud::Types::Tokens> stored;
        // Reads the keychain item directly, so no cached storage object can answer.
        KeychainTokenStorage::readStoredTokens(oldID, stored);
        return stored == oldTokens();
    }
    bool deviceKeyStored(const QString& sessionID = newID) const
    {
        // The account is built from the user and the session, so a key stored for another session
        // does not count.
        return keychain->item(QLatin1String(deviceKeyKeychainKind), keychainAccount(u"user-1"_s, sessionID))
            .has_value();
    }
    std::shared_ptr<UserSessionMigrationV1> probe() const
    {
        // Null when UserSession offers no migration or one of another type.
        return std::dynamic_pointer_cast<UserSessionMigrationV1>(
            UserSession::migrationForSession(oldID, configuration));
    }
    // Runs the migration; the failure it ended with, if any.
    std::exception_ptr run(UserSessionMigration& migration)
    {
        try {
            // A successful run's session is kept for later checks.
            session = TestSupport::runTask(migration.perform(), 10s);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    TestSupport::ScopedKeychain keychain;
    TemporaryPaths temporary;
    FakeCloud cloud;
    MQTTTest::FakeClients clients;
    UserSession::Configuration configuration;
    std::shared_ptr<UserSession> session;
};

} // namespace

TEST(UserSessionMigration, ProbeOffersAMigrationForAccountsOfTheOlderKindOnly)
{
    ASSERT_TRUE(logCaptureInstalled);
    Harness harness;
    // Opened after the harness, so only the probe's messages are counted.
    LogCapture log(u"com.olvane.UserSession"_s);

    // The file's session identifier is not compared.
    harness.storeOldAccount(UserSessionEnvironment::development, u"another-session"_s);
    // The migration takes its identifier from the folder and its environment from the file, and
    // has not started yet.
    const auto migration = harness.probe();
    ASSERT_TRUE(migration);
    EXPECT_EQ(migration->identifier().rawValue(), oldID);
    EXPECT_EQ(migration->environment(), UserSessionEnvironment::development);
    EXPECT_FALSE(migration->hasStarted());

    AccountInfo { AccountInfo::FormatVersion::v2, UserSessionIdentifier(oldID), OlvaneCloud::Types::OlvaneID { u"user-1"_s },
                  UserSessionEnvironment::production }
        .write(harness.oldDirectory());
    // Once account.json says format 2 the probe declines, without logging.
    EXPECT_FALSE(harness.probe()) << "a current account";
    EXPECT_TRUE(log.messages().isEmpty());

    QFile file(QDir(harness.oldDirectory()).filePath(u"account.json"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A truncated file and a missing file each make the probe decline and log one line, the first
    // at debug level.
    file.write("{\"formatVersion\": 1");
    file.close();
    EXPECT_FALSE(harness.probe()) << "a malformed file";
    QFile::remove(file.fileName());
    EXPECT_FALSE(harness.probe()) << "no file";
    const QStringList lines = log.messages();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(u"Error while inspecting session: "_s)) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(u"Error while inspecting session: "_s)) << lines[1].toStdString();
    EXPECT_EQ(log.entries()[0].level, Logging::Level::debug);

    // Without a documents directory the probe declines before reading anything.
    harness.configuration.paths.documentsDirectory.reset();
    EXPECT_FALSE(harness.probe()) << "no account folder";
    EXPECT_EQ(log.messages().size(), 2) << "nothing logged without a folder";
}

TEST(UserSessionMigration, MovesTheAccountToADeviceKeyAndLetsTheOldOneGo)
{
    Harness harness;
    harness.storeOldAccount(UserSessionEnvironment::staging);
    // Whatever the configuration says, the old account's environment stays.
    harness.configuration.environment = Core::Customizable<UserSessionEnvironment>::value(UserSessionEnvironment::production);
    const auto migration = harness.probe();
    ASSERT_TRUE(migration);

    ASSERT_EQ(outcomeOf(harness.run(*migration)), u"none"_s);
    ASSERT_TRUE(harness.session);
    EXPECT_EQ(harness.session->identifier().rawValue(), newID);
    EXPECT_EQ(harness.session->environment(), UserSessionEnvironment::staging);
    // Only the new session's folder is left.
    EXPECT_EQ(harness.temporary.accounts(), QStringList { newID }) << "one account folder, the new one";
    EXPECT_EQ(AccountInfo::read(harness.temporary.accountDirectory(newID)),
              (AccountInfo { AccountInfo::FormatVersion::v2, UserSessionIdentifier(newID),
                             OlvaneCloud::Types::OlvaneID { u"user-1"_s }, UserSessionEnvironment::staging }));
    EXPECT_TRUE(harness.deviceKeyStored());
    EXPECT_FALSE(harness.keychain->item(QLatin1String(KeychainTokenStorage::keychainKind), oldID))
        << "the old token set goes with the old account";

    // The refresh token and the new key's public key, without a bearer token.
    const auto requests = harness.cloud.requests("POST", "/v1/user/login/new_tokens");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    const nlohmann::json body = requests[0].json();
    EXPECT_EQ(body.value("refresh_token", ""), FakeCloud::refreshToken) << body.dump();
    EXPECT_TRUE(body.contains("client_public_key")) << body.dump();

    // A second perform fails at once, even after success.
    EXPECT_EQ(outcomeOf(harness.run(*migration)), u"MigrationV1Error.cannotPerformTwice"_s);
}

TEST(UserSessionMigration, EveryFailureBeforeTheNewAccountStandsLeavesTheOldOneUsable)
{
    struct Row {
        const char* name;
        std::function<void(Harness&)> arrange;
        // Empty when the failure comes from elsewhere; then only that a failure occurred is
        // checked.
        QString error; // the start of its description, when it is ours to name
        // Whether the old keychain set must survive; false only when the row itself cleared it.
        bool tokensKept;
    };
    const Row rows[] = {
        { "no token set", [](Harness&) { KeychainTokenStorage(oldID).setTokens(std::nullopt); },
          u"MigrationV1Error.missingRefreshToken"_s, false },
        { "cloud refuses",
          [](Harness& h) { h.cloud.setAnswer("POST", "/v1/user/login/new_tokens", FakeCloud::Answer::error(401, u"no"_s)); },
          {}, true },
        { "undecodable token",
          [](Harness& h) {
              h.cloud.setAnswer("POST", "/v1/user/login/new_tokens",
                                FakeCloud::Answer::json({ { "session_id", "session-1" }, { "access_token", "x.y" } }));
          },
          {}, true },
        { "keychain refuses the key",
          [](Harness& h) { h.keychain->setFailure(FakeKeychain::Operation::add, Security::Keychain::internalFailure); },
          {}, true },
        // The cloud names a session no folder can be made for: the new account
        // cannot stand, so the old one must not go.
        { "new session fails",
          [](Harness& h) {
              h.cloud.setResponder("POST", "/v1/user/login/new_tokens", [](const FakeCloud::Request&) {
                  nlohmann::json session = FakeCloud::sessionDocument();
                  session["session_id"] = "../escape";
                  return FakeCloud::Answer::json(session);
              });
          },
          u"UserSession.Error.internalInconsistency"_s, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness harness;
        harness.storeOldAccount();
        row.arrange(harness);
        const auto migration = harness.probe();
        ASSERT_TRUE(migration);
        const std::exception_ptr failure = harness.run(*migration);
        ASSERT_TRUE(failure);
        // Only rows with a named error check its description's prefix.
        if (!row.error.isEmpty()) {
            EXPECT_TRUE(outcomeOf(failure).startsWith(row.error)) << outcomeOf(failure).toStdString();
        }
        // No session, intact old files and only the old folder: the old account is still usable.
        EXPECT_FALSE(harness.session);
        harness.keychain->setFailure(FakeKeychain::Operation::add, std::nullopt);
        EXPECT_TRUE(harness.oldFilesIntact());
        EXPECT_EQ(harness.oldTokensStored(), row.tokensKept);
        EXPECT_EQ(harness.temporary.accounts(), QStringList { oldID });
        // A failed run consumes the migration too.
        EXPECT_EQ(outcomeOf(harness.run(*migration)), u"MigrationV1Error.cannotPerformTwice"_s)
            << "also after a failed run";
    }
}

TEST(UserSessionMigration, AGoneOldLocationFailsAndTheNewAccountGoesAgain)
{
    Harness harness;
    harness.storeOldAccount();
    const auto migration = harness.probe();
    ASSERT_TRUE(migration);
    // The folder goes after probing, so the run reaches the missing location and fails with
    // noSuchFile.
    ASSERT_TRUE(QDir(harness.oldDirectory()).removeRecursively());

    const std::exception_ptr failure = harness.run(*migration);
    try {
        std::rethrow_exception(failure);
    } catch (const Core::FileError& error) {
        EXPECT_EQ(error.errorCase(), Core::FileError::Case::noSuchFile);
    } catch (...) {
        ADD_FAILURE() << outcomeOf(failure).toStdString();
    }
    EXPECT_FALSE(harness.session);
    EXPECT_TRUE(harness.temporary.accounts().isEmpty()) << "no half-made account stays";
    // The new device key is removed again, awaited because that may finish after the failure is
    // reported; the old set stays.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !harness.deviceKeyStored(); }));
    EXPECT_TRUE(harness.oldTokensStored());
}

TEST(UserSessionMigration, CustomisedTokenStorageAndStorageLocation)
{
    Harness harness;
    harness.storeOldAccount();
    // The application keeps "account.json" in one place for every account.
    const QString shared = harness.temporary.root.filePath(u"shared"_s);
    AccountDirectory::make(shared);
    AccountInfo { AccountInfo::FormatVersion::v1, UserSessionIdentifier(oldID), OlvaneCloud::Types::OlvaneID { u"user-1"_s },
                  UserSessionEnvironment::test }
        .write(shared);
    // The shared account.json says test, so the environment comes from there and not from the old
    // folder.
    harness.configuration.storageURL = Core::Customizable<QString>::value(shared);
    // A token storage holding the old set in memory; the keychain's old set is cleared below, so
    // the set can only come from here.
    struct HeldTokens : OlvaneCloudTokenStorage {
        std::optional<OlvaneCloud::Types::Tokens> tokens() const override { return held; }
        void setTokens(const std::optional<OlvaneCloud::Types::Tokens>& tokens) override { held = tokens; }
        std::optional<OlvaneCloud::Types::Tokens> held = oldTokens();
    };
    const auto held = std::make_shared<HeldTokens>();
    harness.configuration.tokenStorage = Core::Customizable<std::shared_ptr<OlvaneCloudTokenStorage>>::value(held);
    KeychainTokenStorage(oldID).setTokens(std::nullopt);
    // Reads counted from here: the run adds exactly one, reading back the new device key.
    const int keychainReads = harness.keychain->calls(FakeKeychain::Operation::copy);

    const auto migration = harness.probe();
    ASSERT_TRUE(migration);
    EXPECT_EQ(migration->environment(), UserSessionEnvironment::test) << "read from the customised location";
    ASSERT_EQ(outcomeOf(harness.run(*migration)), u"none"_s);
    EXPECT_EQ(harness.keychain->calls(FakeKeychain::Operation::copy), keychainReads + 1)
        << "the held storage is read; only the new device key is read back from the keychain";
    EXPECT_FALSE(held->held) << "cleared once migrated";
    EXPECT_EQ(harness.session->storageURL(), shared);
    EXPECT_EQ(AccountInfo::read(shared).formatVersion, AccountInfo::FormatVersion::v2)
        << "the shared location is the new account's too and stays";
    EXPECT_TRUE(QFileInfo::exists(QDir(harness.oldDirectory()).filePath(u"places.json"_s)))
        << "only the storage location is the old account's to remove";
}
