// The user session over in-process peers: the cloud answered by an HTTP fake, the
// notification broker played through a fake MQTT client, the in-memory keychain.

#include "Core/FileError.h"
#include "JSON/DecodingError.h"
#include "OlvaneCloud/AccessTokens/AccessToken.h"
#include "OlvaneCloud/AuthTokens/KeychainError.h"
#include "OlvaneCloud/AuthTokens/KeychainItems.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Session/User/AccountDirectory.h"
#include "Session/User/AccountInfo.h"
#include "Session/User/Preferences.h"
#include "Session/User/UserSession.h"
#include "Storage/AccountStorage.h"
#include "Storage/Backings/HTTP.h"

#include "AccountFixtures.h"
#include "FakeCloud.h"
#include "FakeSpeakerNetwork.h"
#include "FakeKeychain.h"
#include "HTTPFake.h"
#include "LogCapture.h"
#include "ScopedUmask.h"
#include "UserSessionTestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using namespace UserSessionTests;
using TestSupport::FakeCloud;
using TestSupport::FakeKeychain;
using TestSupport::LogCapture;
using TestSupport::waitUntil;
using namespace std::chrono_literals;

namespace {

// Evaluated during static initialization, before any test body runs, so the capture is installed
// when a test first builds a LogCapture for a category.
const bool logCaptureInstalled = LogCapture::install();

// Compact JSON bytes, in the form the HTTP fake answers with and the fake MQTT client delivers as
// a payload.
QByteArray body(const nlohmann::json& document)
{
    return QByteArray::fromStdString(document.dump());
}

// A token the fake cloud makes for the subject. The default, user-1, is the OlvaneID every harness
// confirms a device key for and that the sessions are expected to report.
QString accessToken(const QString& subject = QStringLiteral("user-1"))
{
    return QString::fromLatin1(FakeCloud::accessToken(subject, 1'900'000'000));
}

// Token storage kept in memory that counts its reads, so a test can tell that the session took its
// tokens from here and not from the keychain.
class InMemoryTokens : public OlvaneCloudTokenStorage {
public:
    explicit InMemoryTokens(std::optional<OlvaneCloud::Types::Tokens> tokens) : m_tokens(std::move(tokens)) {}
    std::optional<OlvaneCloud::Types::Tokens> tokens() const override
    {
        // The counter is mutable because tokens() is const.
        ++reads;
        return m_tokens;
    }
    void setTokens(const std::optional<OlvaneCloud::Types::Tokens>& tokens) override { m_tokens = tokens; }
    mutable int reads = 0;

private:
    std::optional<OlvaneCloud::Types::Tokens> m_tokens;
};

// Records, in order, every session it is told has signed out. A second entry for the same session
// would show a repeated sign-out.
class RecordingDelegate : public UserSessionDelegate {
public:
    void userSessionDidSignOut(UserSession& session) override
    {
        signedOut.append(&session);
        // The hook runs after the session is recorded, while sign-out is still being reported, so
        // it sees the session's state at the moment the delegate is told.
        if (onSignOut)
            onSignOut(session);
    }
    QList<UserSession*> signedOut;
    // Looks at the session as the delegate is told.
    std::function<void(UserSession&)> onSignOut;
};

// A backing the test adds to an account's model: it keeps the context it is given,
// and while held, its attaching blocks the manager's queue until released.
class HoldingBacking : public StorageBacking {
public:
    // Locked because setContext runs on the backing manager's queue thread while the test reads
    // from its own thread.
    std::shared_ptr<StorageBackingContext> context() const override
    {
        std::lock_guard lock(m_mutex);
        return m_context;
    }
    // A null context is a detach and returns at once. A non-null context, while held, marks the
    // backing as holding, wakes waitUntilHolding and keeps the calling thread here until release()
    // clears m_held.
    void setContext(std::shared_ptr<StorageBackingContext> context) override
    {
        std::unique_lock lock(m_mutex);
        const bool attaching = context != nullptr;
        m_context = std::move(context);
        if (!attaching)
            return;
        // When hold() was not called, m_holding stays false and the wait below returns at once
        // because its predicate, !m_held, is already true.
        m_holding = m_held;
        m_changed.notify_all();
        // The wait gives up the mutex while blocked, so hold(), release() and waitUntilHolding()
        // on the test thread can still take it.
        m_changed.wait(lock, [this] { return !m_held; });
        // Cleared after release so that a later waitUntilHolding does not see a stale true.
        m_holding = false;
    }
    // Saves are ignored: this backing exists only to block the queue and to expose its context.
    void save(const OlvaneCloud::Types::Places&) override {}
    void save(const OlvaneCloud::Types::UserInfo&) override {}

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    // Whether the queue now waits in this backing (within the bound).
    bool waitUntilHolding()
    {
        std::unique_lock lock(m_mutex);
        // The 60-second bound turns a queue that never reaches this backing into a false result
        // and a test failure, not a hang.
        return m_changed.wait_for(lock, 60s, [this] { return m_holding; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        // Wakes the wait in setContext, whose predicate is now true.
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::shared_ptr<StorageBackingContext> m_context;
    bool m_held = false;
    bool m_holding = false;
};

// Each test builds its own harness. Members are destroyed in reverse order of declaration, after
// the destructor body has run, so the keychain is the last to go.
struct Harness {
    // tokenStatus is the status of the token endpoint (200 by default). placeTree is the /places
    // body, by default the fake cloud's tree with one place.
    explicit Harness(int tokenStatus = 200, QByteArray placeTree = body(FakeCloud::placesDocument()))
    {
        // A refused token request gets an empty object as its body, so a harness built with 400
        // makes every token request fail, as the issuer tests need.
        cloud.answer(QStringLiteral("POST"), QStringLiteral("/v1/user/login/new_token"), tokenStatus,
                     tokenStatus == 200 ? body(FakeCloud::sessionDocument()) : QByteArray("{}"));
        cloud.answer(QStringLiteral("GET"), QStringLiteral("/places"), 200, placeTree);
        cloud.answer(QStringLiteral("GET"), QStringLiteral("/user/info"), 200, body(FakeCloud::userInfoDocument()));
        // The single key "theme" is what the sign-in test later expects in the preference bag.
        cloud.answer(QStringLiteral("GET"), QStringLiteral("/v1/user/preferences"), 200, R"({"theme":"dark"})");
        cloud.answer(QStringLiteral("PUT"), QStringLiteral("/v1/user/preferences"), 204);
        // Every cloud request goes to the HTTP fake, every account folder goes under the temporary
        // paths, and every notification client the session makes is recorded in clients.
        configuration.httpRequestHandler = Core::Customizable<std::shared_ptr<HTTPRequestHandler>>::value(cloud.handler());
        configuration.paths = temporary.paths;
        configuration.mqttOptions.clientFactory = clients.factory();
    }
    // Lets the tasks of sessions the test dropped end before the next test (or before
    // the program ends, after the last one): their answers first, then what they started.
    ~Harness()
    {
        // Waits until the fake has answered every request it received, then gives the event loop
        // five turns to run what those answers queued. This way no task left by this test touches
        // the files or fakes of the next one.
        TestSupport::waitUntil([this] { return cloud.unanswered() == 0; });
        for (int turn = 0; turn < 5; ++turn)
            TestSupport::processEvents();
    }

    // What the sign-in leaves behind: the device key confirmed for the pair.
    void confirmDeviceKey(const QString& sessionID = QStringLiteral("session-1"))
    {
        // Stores the device key for (user-1, sessionID) in the keychain. Without it, create fails
        // with a KeychainError, as SignInFailures shows with "no-key".
        ProvisionalAuthTokenIssuer().confirm(QStringLiteral("user-1"), sessionID);
    }
    std::shared_ptr<UserSession> signIn(const QString& sessionID = QStringLiteral("session-1"))
    {
        confirmDeviceKey(sessionID);
        // The Session pairs the identifier with a user-1 token. The identifier names the account
        // folder under AccountStorage.
        return UserSession::create(OlvaneCloud::Types::Session{sessionID, accessToken()}, configuration);
    }
    // Counts requests to exactly this path, whatever the method.
    int requests(const QString& path) const
    {
        int count = 0;
        for (const auto& request : cloud.requests())
            count += request.url.path() == path;
        return count;
    }
    bool deviceKeyStored(const QString& sessionID = QStringLiteral("session-1")) const
    {
        // Looks up the device-key item by kind and by the account built from the user and the
        // session identifier. Sign-out is expected to remove it.
        return keychain->item(QLatin1String(deviceKeyKeychainKind),
                              keychainAccount(QStringLiteral("user-1"), sessionID))
            .has_value();
    }

    TestSupport::ScopedKeychain keychain;
    TemporaryPaths temporary;
    TestSupport::HTTPFake cloud;
    MQTTTest::FakeClients clients;
    UserSession::Configuration configuration;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// False when failureOf returned nullopt, that is, when the operation ended without a
// UserSessionError.
bool isInternalInconsistency(const std::optional<UserSessionError>& error)
{
    return error && error->errorCase() == UserSessionError::Case::internalInconsistency;
}

} // namespace

// Signs in with the default harness, then follows everything the new session starts: the account
// file, the fetches and their files, and the notification client.
TEST(UserSession, AfterSignInWritesTheAccountFileAndStartsTheAccount)
{
    Harness harness;
    auto session = harness.signIn();
    const QString directory = harness.temporary.accountDirectory(QStringLiteral("session-1"));

    // The session's identifier is the sign-in's session id. The account folder is named after it
    // under AccountStorage and is also the storage URL, because no custom location is set.
    EXPECT_EQ(session->identifier().rawValue(), QStringLiteral("session-1"));
    EXPECT_EQ(session->olvaneID().rawValue, QStringLiteral("user-1"));
    EXPECT_EQ(session->environment(), UserSessionEnvironment::production);
    EXPECT_EQ(session->storageURL(), directory);
    // The account file is format v2 and records the identifier, the user and the production
    // environment. Production applies because the harness leaves the environment unset.
    EXPECT_EQ(AccountInfo::read(directory),
              (AccountInfo{AccountInfo::FormatVersion::v2, UserSessionIdentifier(QStringLiteral("session-1")),
                           OlvaneCloud::Types::OlvaneID{QStringLiteral("user-1")}, UserSessionEnvironment::production}));

    // The cloud service is the backing attached to the model.
    const auto backing = std::dynamic_pointer_cast<Storage::Backings::HTTP>(session->cloudService());
    // The cloud service is an HTTP backing. Its non-null context shows that the backing manager
    // has attached it.
    ASSERT_TRUE(backing);
    EXPECT_TRUE(backing->context());
    // The room sessions hand out speaker sessions through the same vendor that the user session
    // exposes.
    EXPECT_EQ(session->roomSessions()->nodraSessionVendor(), session->nodraSessions());

    // Places, profile and preferences arrive and reach the files.
    ASSERT_TRUE(waitUntil([&] {
        // Waits until the single place of the default tree is in the model and the places, profile
        // and preferences files have been written.
        return session->accountStorage()->places()->elements().size() == 1 && session->accountStorage()->userInfo()
            && QFileInfo::exists(directory + QStringLiteral("/places.json"))
            && QFileInfo::exists(directory + QStringLiteral("/userInfo.json"))
            && QFileInfo::exists(directory + QStringLiteral("/preferences.json"));
    }));
    // Each resource is fetched exactly once, so sign-in neither repeats nor retries a fetch.
    EXPECT_EQ(harness.requests(QStringLiteral("/places")), 1);
    EXPECT_EQ(harness.requests(QStringLiteral("/user/info")), 1);
    EXPECT_EQ(harness.requests(QStringLiteral("/v1/user/preferences")), 1);
    // Only "theme" from the fake's answer is in the bag.
    EXPECT_EQ(session->preferences()->preferenceBag().values.keys(), QStringList{QStringLiteral("theme")});

    // The notification session is under way with the session's identifier as client id.
    ASSERT_TRUE(waitUntil([&] { return harness.clients.count() == 1; }));
    // The MQTT client identifier is the session identifier, session-1.
    EXPECT_EQ(harness.clients.last().configuration.clientIdentifier, QStringLiteral("session-1"));
    // No request hit a method and path that the harness does not answer.
    EXPECT_TRUE(harness.cloud.unexpected().isEmpty());
}

// A PLACE_CHANGED message carries a whole place tree, which replaces the model and then the places
// file.
TEST(UserSession, APlaceChangedNotificationReplacesTheModelAndTheFile)
{
    Harness harness;
    auto session = harness.signIn();
    ASSERT_TRUE(waitUntil([&] { return harness.clients.count() == 1; }));
    // The test plays the broker: it finishes the connect and the subscribe before anything is
    // delivered.
    harness.clients.last().finishConnect();
    harness.clients.last().finishSubscribe();
    ASSERT_TRUE(waitUntil([&] { return session->accountStorage()->places()->elements().size() == 1; }));

    // The default tree with place-2 added, so a replaced model holds two places (1 + 1).
    nlohmann::json tree = FakeCloud::placesDocument();
    tree["places"].push_back(FakeCloud::placeDocument(QStringLiteral("place-2"), QStringLiteral("Studio")));
    MQTTTest::FakeMQTTClient& client = harness.clients.last();
    const QByteArray payload = body({{"type", "PLACE_CHANGED"}, {"details", tree}});
    // Delivered from another thread, as the network thread would deliver it, and joined before the
    // model is checked.
    std::thread([&client, payload] { client.deliver(payload); }).join();

    ASSERT_TRUE(waitUntil([&] { return session->accountStorage()->places()->elements().size() == 2; }));
    const QString placesFile = harness.temporary.accountDirectory(QStringLiteral("session-1")) + QStringLiteral("/places.json");
    // The file is written after the model changes, so the test polls until it contains place-2.
    ASSERT_TRUE(waitUntil([&] {
        QFile file(placesFile);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("place-2");
    }));
}

TEST(UserSession, IdentifiersThatAreNotOnePlainPathComponentAreRefused)
{
    struct Row {
        QString sessionID;
        bool accepted;
    };
    // The empty name, ".", ".." and a name holding "/" are refused. A 132-character name (120 'x'
    // plus "-session_1.A") made of letters, digits, '-', '_' and '.' is accepted.
    const QList<Row> rows = {
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a/b"), false},
        {QString(120, u'x') + QStringLiteral("-session_1.A"), true},
    };
    for (const Row& row : rows) {
        // A fresh harness for each row, so each row starts from an empty temporary folder.
        Harness harness;
        // A neighbouring account whose survival shows that nothing outside the named folder was
        // touched.
        AccountDirectory::make(harness.temporary.accountDirectory(QStringLiteral("other-account")));
        if (row.accepted) {
            EXPECT_TRUE(harness.signIn(row.sessionID)) << row.sessionID.toStdString();
            continue;
        }
        // The device key is confirmed, so a failure can come only from the identifier.
        harness.confirmDeviceKey(row.sessionID);
        EXPECT_TRUE(isInternalInconsistency(failureOf<UserSessionError>([&] {
            UserSession::create(OlvaneCloud::Types::Session{row.sessionID, accessToken()}, harness.configuration);
        }))) << row.sessionID.toStdString();
        EXPECT_TRUE(isInternalInconsistency(failureOf<UserSessionError>(
            [&] { UserSession::restore(UserSessionIdentifier(row.sessionID), harness.configuration); })));
        // Nothing was written anywhere, and removal of such a name removes nothing.
        UserSession::clearAccountStorage(row.sessionID, harness.temporary.paths);
        // Only other-account remains after clearAccountStorage, so even "." or ".." removed
        // neither AccountStorage nor its parent.
        EXPECT_EQ(harness.temporary.accounts(), QStringList{QStringLiteral("other-account")});
        // The root holds only Documents: neither a Caches folder nor anything else was created by
        // the refused calls.
        EXPECT_EQ(QDir(harness.temporary.root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("Documents")});
    }
}

// Each sign-in failure throws its own error type.
TEST(UserSession, SignInFailures)
{
    Harness harness;
    // A token that does not decode.
    EXPECT_TRUE(failureOf<AccessToken::TokenDecodeError>([&] {
        // A token that does not decode fails with a decode error.
        UserSession::create(OlvaneCloud::Types::Session{QStringLiteral("s"), QStringLiteral("not-a-token")},
                            harness.configuration);
    }));
    // No device key for the pair.
    EXPECT_TRUE(failureOf<KeychainError>([&] {
        // "no-key" never had a device key confirmed, so the keychain lookup fails.
        UserSession::create(OlvaneCloud::Types::Session{QStringLiteral("no-key"), accessToken()},
                            harness.configuration);
    }));
    // No Documents folder.
    harness.confirmDeviceKey(QStringLiteral("s1"));
    // With the device key present, only the missing Documents folder is left to fail, and it fails
    // as an internal inconsistency rather than a file error.
    harness.configuration.paths.documentsDirectory.reset();
    EXPECT_TRUE(isInternalInconsistency(failureOf<UserSessionError>([&] {
        UserSession::create(OlvaneCloud::Types::Session{QStringLiteral("s1"), accessToken()}, harness.configuration);
    })));
}

// Restore fails in three ways, in turn: with no account file, with a file naming another session,
// and with a file in an unknown format.
TEST(UserSession, RestoreFailures)
{
    Harness harness;
    const QString directory = harness.temporary.accountDirectory(QStringLiteral("session-1"));
    // The folder exists but holds no account.json, so reading it fails with a FileError.
    AccountDirectory::make(directory);
    harness.confirmDeviceKey();

    EXPECT_TRUE(failureOf<Core::FileError>(
        [&] { UserSession::restore(UserSessionIdentifier(QStringLiteral("session-1")), harness.configuration); }));

    // The account file names session-2 while session-1 is being restored. The mismatch is an
    // internal inconsistency.
    AccountInfo{AccountInfo::FormatVersion::v2, UserSessionIdentifier(QStringLiteral("session-2")),
                OlvaneCloud::Types::OlvaneID{QStringLiteral("user-1")}, UserSessionEnvironment::test}
        .write(directory);
    EXPECT_TRUE(isInternalInconsistency(failureOf<UserSessionError>(
        [&] { UserSession::restore(UserSessionIdentifier(QStringLiteral("session-1")), harness.configuration); })));

    QFile file(directory + QStringLiteral("/account.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Format version 3 is neither v1 nor v2, so decoding the account file fails.
    file.write(R"({"formatVersion":3,"sessionIdentifier":"session-1","olvaneID":"user-1","environment":"test"})");
    file.close();
    EXPECT_TRUE(failureOf<JSON::DecodingError>(
        [&] { UserSession::restore(UserSessionIdentifier(QStringLiteral("session-1")), harness.configuration); }));
}

TEST(UserSession, ARestoredAccountKeepsItsRecordedEnvironment)
{
    Harness harness;
    // Sign-in under the test environment records "test" in the account file.
    harness.configuration.environment = Core::Customizable<UserSessionEnvironment>::value(UserSessionEnvironment::test);
    EXPECT_EQ(harness.signIn()->environment(), UserSessionEnvironment::test);

    harness.configuration.environment =
        Core::Customizable<UserSessionEnvironment>::value(UserSessionEnvironment::production);
    // The configuration now says production, but the restored session keeps the environment
    // recorded in the account file.
    auto restored = UserSession::restore(UserSessionIdentifier(QStringLiteral("session-1")), harness.configuration);
    EXPECT_EQ(restored->environment(), UserSessionEnvironment::test);
    ASSERT_TRUE(waitUntil([&] { return harness.clients.count() >= 1; }));
    // The notification client's host follows the recorded environment.
    EXPECT_EQ(harness.clients.last().configuration.host, QStringLiteral("mqtt.test.olvane.com"));
}

// With a custom storage location, that location holds account.json and preferences.json, while
// places.json and userInfo.json stay in the folder under AccountStorage.
TEST(UserSession, ACustomStorageLocationHoldsOnlyTheAccountAndPreferencesFiles)
{
    Harness harness;
    TestSupport::TempDir elsewhere;
    const QString storage = elsewhere.filePath(QStringLiteral("custom"));
    // The custom storage location does not exist yet; signing in has to create it.
    harness.configuration.storageURL = Core::Customizable<QString>::value(storage);
    auto session = harness.signIn();
    const QString directory = harness.temporary.accountDirectory(QStringLiteral("session-1"));

    ASSERT_TRUE(waitUntil([&] {
        return QFileInfo::exists(storage + QStringLiteral("/preferences.json"))
            && QFileInfo::exists(directory + QStringLiteral("/places.json"))
            && QFileInfo::exists(directory + QStringLiteral("/userInfo.json"));
    }));
    EXPECT_TRUE(QFileInfo::exists(storage + QStringLiteral("/account.json")));
    EXPECT_FALSE(QFileInfo::exists(directory + QStringLiteral("/account.json")));
    EXPECT_FALSE(QFileInfo::exists(storage + QStringLiteral("/places.json")));

    // Restoring reads "account.json" from the same place.
    EXPECT_TRUE(UserSession::restore(UserSessionIdentifier(QStringLiteral("session-1")), harness.configuration));

    // Sign-out removes the AccountStorage folder but leaves the account file at the custom
    // location.
    session->signOut();
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_TRUE(QFileInfo::exists(storage + QStringLiteral("/account.json")));
}

// An account created from a token set alone, not from a Session, is an older account.
TEST(UserSession, AnOlderAccountRestoresWithTheGivenTokenStorage)
{
    Harness harness;
    const OlvaneCloud::Types::Tokens tokens{accessToken(), QStringLiteral("refresh-1"), 1};
    // It gets a generated identifier of 36 characters and a v1 account file, and its token set is
    // stored in the keychain under "cloud-token-set", keyed by that identifier.
    auto created = UserSession::create(tokens, harness.configuration);
    const QString identifier = created->identifier().rawValue();
    EXPECT_EQ(identifier.size(), 36);
    EXPECT_EQ(AccountInfo::read(created->storageURL()).formatVersion, AccountInfo::FormatVersion::v1);
    EXPECT_EQ(harness.keychain->item(QStringLiteral("cloud-token-set"), identifier), JSON::encode(tokens));
    // The created session is dropped before the same identifier is restored.
    created.reset();

    // The given storage replaces the keychain: restore makes no further keychain copies, and at
    // least one read of the given storage shows that its tokens were used.
    auto given = std::make_shared<InMemoryTokens>(tokens);
    harness.configuration.tokenStorage =
        Core::Customizable<std::shared_ptr<OlvaneCloudTokenStorage>>::value(given);
    const int copies = harness.keychain->calls(FakeKeychain::Operation::copy);
    auto restored = UserSession::restore(UserSessionIdentifier(identifier), harness.configuration);
    EXPECT_EQ(harness.keychain->calls(FakeKeychain::Operation::copy), copies);
    ASSERT_TRUE(waitUntil([&] { return restored->accountStorage()->places()->elements().size() == 1; }));
    EXPECT_GE(given->reads, 1);
}

// After the first sign-out, every piece of the session is stopped, a repeated call changes
// nothing, and neither late notifications, fetches nor a resume bring the account back.
TEST(UserSession, SignOutRunsOnceAndLeavesNothingRunning)
{
    Harness harness;
    // Preferences kept outside the account folder, which outlive the sign-out.
    TestSupport::TempDir elsewhere;
    const QString preferencesFile = elsewhere.filePath(QStringLiteral("preferences.json"));
    // The preferences go to a location outside the account folder, so they can be watched after
    // the folder is gone.
    harness.configuration.storageURL = Core::Customizable<QString>::value(elsewhere.path());
    // A neighbouring account that sign-out must leave in place.
    AccountDirectory::make(harness.temporary.accountDirectory(QStringLiteral("other-account")));
    auto session = harness.signIn();
    session->setDelegate(harness.delegate);
    ASSERT_TRUE(waitUntil([&] {
        return session->accountStorage()->places()->elements().size() == 1 && harness.clients.count() == 1
            && QFileInfo::exists(preferencesFile);
    }));
    MQTTTest::FakeMQTTClient& client = harness.clients.last();
    client.finishConnect();
    client.finishSubscribe();
    // The connection is fully established first, so the disconnected state afterwards is caused by
    // the sign-out.
    ASSERT_TRUE(waitUntil([&] { return session->mqttSession()->connectionState() == MQTTSession::ConnectionState::connected; }));

    // The second call must neither tell the delegate again nor fail.
    session->signOut();
    session->signOut();
    EXPECT_EQ(harness.delegate->signedOut, QList<UserSession*>{session.get()});
    EXPECT_TRUE(session->accountStorage()->places()->elements().isEmpty());
    EXPECT_EQ(harness.temporary.accounts(), QStringList{QStringLiteral("other-account")});
    EXPECT_TRUE(session->mqttSession()->isSuspended());
    EXPECT_EQ(session->mqttSession()->connectionState(), MQTTSession::ConnectionState::disconnected);
    // The device key is removed after sign-out returns, so the test waits for its removal.
    ASSERT_TRUE(waitUntil([&] { return !harness.deviceKeyStored(); }));

    // Neither a push nor a fetch after sign-out writes the preferences again.
    QFile::remove(preferencesFile);
    // The preferences file was removed just above; a late change notification must not write it
    // again.
    const QByteArray payload = body({{"type", "PREFERENCES_CHANGED"}, {"details", {{"late", 1}}}});
    // Delivered on the test thread; the client is kept from before sign-out.
    client.deliver(payload);
    session->preferences()->fetchCloudPreferences();
    // Two turns of the event loop let the delivery and the fetch run whatever they queued.
    TestSupport::processEvents();
    TestSupport::processEvents();
    EXPECT_FALSE(QFileInfo::exists(preferencesFile));
    EXPECT_EQ(harness.temporary.accounts(), QStringList{QStringLiteral("other-account")});

    // A resume cannot bring the account back.
    session->suspend();
    session->resume();
    // After sign-out, resume leaves the notification session suspended.
    EXPECT_TRUE(session->mqttSession()->isSuspended());
}

// A fake speaker that the place tree points to, so the account opens a real socket session to it.
TEST(UserSession, SignOutClosesTheSpeakerSessions)
{
    TestSupport::TestSpeakerAnchors anchors;
    TestSupport::FakeSpeaker speaker(anchors, QStringLiteral("NDR0001"));
    TestSupport::FakeSpeakerNetwork network(anchors);
    network.route(QStringLiteral("192.0.2.10"), speaker);

    // The cloud record carries the speaker's address and online state, which is what lets the
    // session connect to it.
    OlvaneCloud::Types::Nodra record = TestSupport::cloudNodra(QStringLiteral("NDR0001"), QStringLiteral("room-1"));
    record.ipAddress = QStringLiteral("192.0.2.10");
    record.isOnline = true;
    OlvaneCloud::Types::Places tree;
    tree.places = {TestSupport::cloudPlace(QStringLiteral("place-1"),
                                           {TestSupport::cloudRoom(QStringLiteral("room-1"), QStringLiteral("place-1"), {record})})};

    // The harness answers /places with this tree instead of the default one.
    Harness harness(200, JSON::encode(tree));
    // Speaker sessions reach the speaker through the fake network.
    harness.configuration.nodraSessionConfiguration = network.configuration();
    auto session = harness.signIn();
    auto speakerSession = session->nodraSessions()->session(Storage::Nodra::SerialNumber(QStringLiteral("NDR0001")));
    // The longer 10-second bound is for the socket connection to the fake speaker.
    ASSERT_TRUE(waitUntil([&] { return speakerSession->isConnected(); }, 10s));

    // The emptied model reaches the speaker sessions only on a later turn; sign-out
    // closes them itself, before the delegate hears of it.
    int stillOpen = -1;
    // Counts, at the moment the delegate is told, the speaker sessions still connected or still
    // holding an RPC handler. If the hook never runs, the count stays at -1.
    harness.delegate->onSignOut = [&](UserSession& signedOut) {
        stillOpen = 0;
        for (const auto& held : signedOut.nodraSessions()->sessions())
            stillOpen += held->isConnected() || held->rpcHandler() != nullptr;
    };
    session->setDelegate(harness.delegate);
    session->signOut();
    // Zero: every speaker session was already closed when the delegate heard of the sign-out.
    EXPECT_EQ(stillOpen, 0);
    ASSERT_TRUE(waitUntil([&] { return speaker.openConnectionCount() == 0; }));
    // The speaker saw exactly one close, and that close was normal.
    EXPECT_EQ(speaker.closeCodes(), QList<QWebSocketProtocol::CloseCode>{QWebSocketProtocol::CloseCodeNormal});
    // The account holds no address any more: nothing reconnects.
    TestSupport::processEvents();
    EXPECT_FALSE(speakerSession->isConnected());
    // One connection in total: after an event-loop turn nothing has reconnected.
    EXPECT_EQ(speaker.connectionCount(), 1);
}

// A save queued before sign-out detached the backings runs before the folder goes,
// never after: the folder stays gone.
TEST(UserSession, SignOutWaitsForQueuedSavesBeforeRemovingTheFolder)
{
    // A save that sign-out cannot skip: the place tree is queued behind a backing that blocks the
    // manager's queue.
    Harness harness;
    auto session = harness.signIn();
    const QString folder = harness.temporary.accountDirectory(QStringLiteral("session-1"));
    const QString placesFile = QDir(folder).filePath(QStringLiteral("places.json"));
    // Waits until the first fetches are answered and in the model.
    ASSERT_TRUE(waitUntil([&] {
        return session->accountStorage()->places()->elements().size() == 1 && harness.cloud.unanswered() == 0;
    }));
    // Once the queue is idle, the first places.json has been written, so the file's later absence
    // shows that sign-out removed the folder.
    session->accountStorage()->backingManager().waitUntilIdle();
    ASSERT_TRUE(QFileInfo::exists(placesFile));

    // The queue waits in the test's backing; behind it, a place tree whose save goes
    // to the account's files.
    auto holding = std::make_shared<HoldingBacking>();
    // Held before it is added, so the attach blocks the queue thread inside setContext.
    holding->hold();
    session->accountStorage()->add(holding);
    // The queue thread is now blocked inside this backing.
    ASSERT_TRUE(holding->waitUntilHolding());
    const auto reporter = holding->context();
    ASSERT_TRUE(reporter);
    // The context passes a place tree on. Its save to the account's files is queued behind the
    // held attach.
    reporter->didReceive(JSON::decode<OlvaneCloud::Types::Places>(body(FakeCloud::placesDocument())));

    // Let the queue go once sign-out has returned, or after a while when sign-out
    // waits for the queue (it cannot return before).
    std::mutex mutex;
    std::condition_variable returned;
    bool signOutReturned = false;
    // The releaser waits up to one second for sign-out to return. If sign-out waits for the queue,
    // it cannot return first, so the release comes only when that second runs out. Otherwise the
    // release comes as soon as sign-out returns.
    std::thread releaser([&] {
        {
            std::unique_lock lock(mutex);
            returned.wait_for(lock, 1s, [&] { return signOutReturned; });
        }
        holding->release();
    });
    session->signOut();
    {
        std::lock_guard lock(mutex);
        signOutReturned = true;
    }
    returned.notify_all();
    releaser.join();

    // Once the queue is idle the queued save has run, and the folder must still be gone.
    session->accountStorage()->backingManager().waitUntilIdle();
    TestSupport::processEvents();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(harness.temporary.accounts().isEmpty());
}

// The delegate goes out of scope before sign-out, so there is no live delegate to tell. Sign-out
// still removes the account folder.
TEST(UserSession, SignOutWithoutADelegateTellsNobody)
{
    Harness harness;
    auto session = harness.signIn();
    {
        auto gone = std::make_shared<RecordingDelegate>();
        session->setDelegate(gone);
    }
    session->signOut();
    EXPECT_TRUE(harness.temporary.accounts().isEmpty());
}

TEST(UserSession, TheIssuerGivingUpSignsTheSessionOutOnce)
{
    // The token endpoint refuses with 400.
    Harness harness(400);
    auto session = harness.signIn();
    session->setDelegate(harness.delegate);
    // The first fetches, the preferences and the notification session all ask for a
    // token and are refused.
    ASSERT_TRUE(waitUntil([&] { return !harness.delegate->signedOut.isEmpty(); }));
    // One more event-loop turn, so that a second sign-out report would show up in the count.
    TestSupport::processEvents();
    EXPECT_EQ(harness.delegate->signedOut.size(), 1);
    EXPECT_TRUE(harness.temporary.accounts().isEmpty());
}

// The session is dropped before its refused token requests come back.
TEST(UserSession, AnIssuerFailureAfterTheSessionIsGoneDoesNothing)
{
    Harness harness(400);
    std::weak_ptr<UserSession> weak;
    {
        // Only the local strong pointer holds the session, and it is released at the end of this
        // block.
        auto session = harness.signIn();
        weak = session;
    }
    // The refused token requests still come back; nobody is signed out.
    ASSERT_TRUE(waitUntil([&] { return harness.requests(QStringLiteral("/v1/user/login/new_token")) >= 1; }));
    TestSupport::processEvents();
    EXPECT_TRUE(weak.expired());
    // The folder remains, which shows that no sign-out ran.
    EXPECT_EQ(harness.temporary.accounts(), QStringList{QStringLiteral("session-1")});
}

TEST(UserSession, SuspendAndResume)
{
    Harness harness;
    auto session = harness.signIn();
    ASSERT_TRUE(waitUntil([&] { return harness.requests(QStringLiteral("/v1/user/preferences")) == 1; }));
    // The capture starts after sign-in, so it holds only what suspend and resume log.
    LogCapture log(QStringLiteral("com.olvane.UserSession"));

    // Resuming a running session logs nothing.
    session->resume();
    EXPECT_TRUE(log.entries().isEmpty());
    session->suspend();
    // A second suspend adds no further message.
    session->suspend();
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("suspending")});
    EXPECT_TRUE(session->mqttSession()->isSuspended());

    session->resume();
    EXPECT_EQ(log.messages(), (QStringList{QStringLiteral("suspending"), QStringLiteral("resuming")}));
    EXPECT_FALSE(session->mqttSession()->isSuspended());
    // Resume fetches the preferences and the places again, which brings each count to 2.
    ASSERT_TRUE(waitUntil([&] {
        return harness.requests(QStringLiteral("/v1/user/preferences")) == 2
            && harness.requests(QStringLiteral("/places")) == 2;
    }));
    // The refetched records are saved on the manager's queue: let that end while the
    // account's folder still exists.
    ASSERT_TRUE(waitUntil([&] { return harness.cloud.unanswered() == 0; }));
    // Turns of the event loop and an idle queue, so that the refetched saves end before the
    // harness's folder is removed.
    for (int turn = 0; turn < 5; ++turn)
        TestSupport::processEvents();
    session->accountStorage()->backingManager().waitUntilIdle();
}

namespace {

using TestSupport::ScopedUmask;
// Gives a path's permission bits; the rows below compare it with -1 for a removed file.
constexpr auto modeOf = &ScopedUmask::modeOf;

// The chmod after writing sets the exact mode whatever the umask is. A failed ASSERT here returns
// only from this helper.
void writeWithMode(const QString& path, const QByteArray& content, int mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The four files each account writes.
const QStringList accountFiles{QStringLiteral("account.json"), QStringLiteral("places.json"),
                               QStringLiteral("userInfo.json"), QStringLiteral("preferences.json")};

// True only when each of the four is a regular file, not a link, and not empty. The link test
// relies on this to see that links were replaced.
bool allAccountFilesWritten(const QString& directory)
{
    for (const QString& name : accountFiles) {
        const QFileInfo info(QDir(directory).filePath(name));
        if (!info.isFile() || info.isSymLink() || info.size() == 0)
            return false;
    }
    return true;
}

} // namespace

// The place tree holds speaker addresses, the profile a phone number: under the usual
// umask (new files 0644, folders 0755) they still go to the owner only.
TEST(UserSessionFiles, FoldersAndFilesAreTheOwnersOnlyUnderTheUsualUmask)
{
    // Under umask 022, new files would be 0644 and new folders 0755.
    ScopedUmask umask(022);
    Harness harness;
    auto session = harness.signIn();
    const QString directory = harness.temporary.accountDirectory(QStringLiteral("session-1"));
    ASSERT_TRUE(waitUntil([&] { return allAccountFilesWritten(directory); }));

    // The account folder, AccountStorage and the folder above it are all 0700.
    EXPECT_EQ(modeOf(directory), 0700);
    EXPECT_EQ(modeOf(harness.temporary.accountStorage()), 0700);
    EXPECT_EQ(modeOf(QFileInfo(harness.temporary.accountStorage()).absolutePath()), 0700);
    for (const QString& name : accountFiles)
        EXPECT_EQ(modeOf(QDir(directory).filePath(name)), 0600) << name.toStdString();
}

// An account folder that an earlier version (or a crash) left: opening it tightens the
// folder and the account's own files, removes what a write cut short left of them, and
// leaves every other item alone.
TEST(UserSessionFiles, RestoringTightensTheAccountsFilesAndRemovesLeftTemporaries)
{
    Harness harness;
    harness.confirmDeviceKey();
    const QString directory = harness.temporary.accountDirectory(QStringLiteral("session-1"));
    // Made under the current umask; the chmod below sets 0755 exactly.
    ASSERT_TRUE(QDir().mkpath(directory));
    AccountInfo{AccountInfo::FormatVersion::v2, UserSessionIdentifier(QStringLiteral("session-1")),
                OlvaneCloud::Types::OlvaneID{QStringLiteral("user-1")}, UserSessionEnvironment::production}
        .write(directory);
    const QString accountFile = QDir(directory).filePath(QStringLiteral("account.json"));
    const QByteArray accountText = contentOf(accountFile);
    // The account file is rewritten with its own content at 0644.
    writeWithMode(accountFile, accountText, 0644);
    ASSERT_EQ(::chmod(QFile::encodeName(directory).constData(), 0755), 0);

    // Loosened account files go to 0600. Files left by a cut-short write, named as an account file
    // plus a dot and six letters or digits, are removed. Anything else is kept as it is: a
    // non-account name, a suffix of seven characters, a dash in the suffix, or .bak and .tmp.
    const struct {
        const char* name;
        int mode;
        int expected; // -1: removed
    } rows[] = {
        {"places.json", 0666, 0600},
        {"userInfo.json", 0640, 0600},
        {"preferences.json", 0604, 0600},
        {"notes.txt", 0644, 0644},
        // Left by writes that a crash cut short.
        {"account.json.Ab12Cd", 0600, -1},
        {"places.json.XyZ789", 0644, -1},
        {"userInfo.json.q1w2e3", 0600, -1},
        {"preferences.json.zzzzzz", 0600, -1},
        // Not ours.
        {"account.json.bak", 0644, 0644},
        {"places.json.tmp", 0644, 0644},
        {"places.json.Ab12Cd7", 0644, 0644},
        {"places.json.Ab-2Cd", 0644, 0644},
        {"notes.txt.Ab12Cd", 0644, 0644},
        {"other.json.Ab12Cd", 0644, 0644},
    };
    for (const auto& row : rows)
        writeWithMode(QDir(directory).filePath(QLatin1String(row.name)), row.name, row.mode);

    // Restoring opens the folder and applies all of the above.
    auto session = UserSession::restore(UserSessionIdentifier(QStringLiteral("session-1")), harness.configuration);
    ASSERT_TRUE(session);
    EXPECT_EQ(modeOf(directory), 0700);
    EXPECT_EQ(modeOf(accountFile), 0600);
    for (const auto& row : rows)
        EXPECT_EQ(modeOf(QDir(directory).filePath(QLatin1String(row.name))), row.expected) << row.name;
    // The file that is not the account's keeps its content as well as its mode.
    EXPECT_EQ(contentOf(QDir(directory).filePath(QStringLiteral("notes.txt"))), QByteArray("notes.txt"));
    // The fetches the restored session started end before the harness is destroyed.
    ASSERT_TRUE(waitUntil([&] { return harness.cloud.unanswered() == 0; }));
}

// A link planted where the account folder goes would receive every file of the account.
TEST(UserSessionFiles, ALinkAtTheAccountFolderIsRefusedAndNothingGoesThrough)
{
    Harness harness;
    TestSupport::TempDir elsewhere;
    // AccountStorage exists, and session-1 inside it is a link to another folder.
    ASSERT_TRUE(QDir().mkpath(harness.temporary.accountStorage()));
    const QString directory = harness.temporary.accountDirectory(QStringLiteral("session-1"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), directory));
    LogCapture log(QStringLiteral("com.olvane.UserSession"));

    // Sign-in refuses the link as a failure to create the directory.
    const auto signIn = failureOf<Core::FileError>([&] { harness.signIn(); });
    ASSERT_TRUE(signIn);
    EXPECT_EQ(signIn->errorCase(), Core::FileError::Case::createDirectoryFailed);
    const auto restore = failureOf<Core::FileError>(
        [&] { UserSession::restore(UserSessionIdentifier(QStringLiteral("session-1")), harness.configuration); });
    EXPECT_TRUE(restore);

    // Nothing reached the link's target, not even hidden or system entries.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // The link itself is left in place.
    EXPECT_TRUE(QFileInfo(directory).isSymLink());
    const auto entries = log.entries();
    // One error per attempt, each naming the folder's path.
    ASSERT_EQ(entries.size(), 2);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.level, Logging::Level::error);
        EXPECT_TRUE(entry.message.contains(directory)) << entry.message.toStdString();
    }
}

// A link planted where one of the account's files goes is replaced by the file; what it
// points to, another file or nothing, stays as it was.
TEST(UserSessionFiles, ALinkAtAFileIsReplacedAndWhatItPointsToIsLeftAlone)
{
    Harness harness;
    TestSupport::TempDir elsewhere;
    const QString directory = harness.temporary.accountDirectory(QStringLiteral("session-1"));
    ASSERT_TRUE(QDir().mkpath(directory));
    for (const QString& name : accountFiles) {
        // userInfo.json's link dangles because its target is never written.
        const bool dangling = name == QStringLiteral("userInfo.json");
        const QString target = elsewhere.filePath(name + QStringLiteral(".target"));
        if (!dangling)
            writeWithMode(target, "precious " + name.toLatin1(), 0644);
        ASSERT_TRUE(QFile::link(target, QDir(directory).filePath(name)));
    }

    auto session = harness.signIn();
    // The account files count as written only once they are regular files, so each link has been
    // replaced.
    ASSERT_TRUE(waitUntil([&] { return allAccountFilesWritten(directory); }));
    for (const QString& name : accountFiles) {
        SCOPED_TRACE(name.toStdString());
        const QString target = elsewhere.filePath(name + QStringLiteral(".target"));
        // The dangling target still does not exist, and the other targets keep their content.
        if (name == QStringLiteral("userInfo.json"))
            EXPECT_FALSE(QFileInfo::exists(target));
        else
            EXPECT_EQ(contentOf(target), "precious " + name.toLatin1());
        EXPECT_EQ(modeOf(QDir(directory).filePath(name)), 0600);
    }
    // The account file is real and names the session.
    EXPECT_EQ(AccountInfo::read(directory).sessionIdentifier, UserSessionIdentifier(QStringLiteral("session-1")));
}
