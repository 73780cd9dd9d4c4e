// A user session against real peers: the fake cloud over HTTPS, a real mosquitto
// broker over TLS and the real secret service (ctest runs this suite through
// scripts/with-secret-service).

#include "Core/Constants.h"
#include "HTTP/RequestHandlers/URLSession.h"
#include "OlvaneCloud/AuthTokens/KeychainItems.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "Security/Keychain.h"
#include "Session/MQTT/MQTTSession.h"
#include "Session/User/AccountDirectory.h"
#include "Session/User/AccountInfo.h"
#include "Session/User/Preferences.h"
#include "Session/User/UserSession.h"
#include "Storage/AccountStorage.h"

#include "../UserSessionTestSupport.h"
#include "FakeCloud.h"
#include "LogCapture.h"
#include "MosquittoBroker.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using TestSupport::FakeCloud;
using TestSupport::MosquittoBroker;
using TestSupport::waitUntil;
using UserSessionTests::TemporaryPaths;

namespace {

const bool logCaptureInstalled = TestSupport::LogCapture::install();

const QString topic = QStringLiteral("user/user-1/notification");

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray notification(const char* type, const nlohmann::json& details)
{
    return QByteArray::fromStdString(nlohmann::json{{"type", type}, {"details", details}}.dump());
}

QStringList placeNames(const Storage::AccountStorage& model)
{
    QStringList names;
    for (const auto& place : model.places()->elements())
        names.append(place.name);
    names.sort();
    return names;
}

class RecordingDelegate : public UserSessionDelegate {
public:
    void userSessionDidSignOut(UserSession& session) override { signedOut.append(&session); }
    QList<UserSession*> signedOut;
};

class UserSessionEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("NODRA_SECRET_SERVICE"))
            GTEST_SKIP() << "run through scripts/with-secret-service";
        // One access token for the whole run: the broker takes it as the password.
        const QString token = QString::fromLatin1(FakeCloud::accessToken(QStringLiteral("user-1"), 1'900'000'000));
        cloud.setAnswer("POST", "/v1/user/login/new_token",
                        FakeCloud::Answer::json({{"session_id", "session-1"}, {"access_token", token.toStdString()}}));
        broker = std::make_unique<MosquittoBroker>(MosquittoBroker::Accounts{{QStringLiteral("user-1"), token}});
        ASSERT_TRUE(broker->start());

        configuration.environment = Core::Customizable<UserSessionEnvironment>::value(UserSessionEnvironment::test);
        configuration.httpRequestHandler = Core::Customizable<std::shared_ptr<HTTPRequestHandler>>::value(
            std::make_shared<HTTP::RequestHandlers::URLSession>(HTTP::RequestHandlers::URLSession::sharedSession(),
                                                                cloud.clientConfiguration()));
        configuration.cloudServers = [port = cloud.port()](OlvaneCloudRequester::Environment) {
            return OlvaneCloudRequester::Server{QStringLiteral("127.0.0.1"), port};
        };
        configuration.paths = temporary.paths;
        configuration.mqttOptions.host = broker->host();
        configuration.mqttOptions.port = broker->port();
        configuration.mqttOptions.caFile = broker->caFile();
        session = OlvaneCloud::Types::Session{QStringLiteral("session-1"), token};
    }

    QString accountFile(const QString& name) const
    {
        return temporary.accountDirectory(QStringLiteral("session-1")) + u'/' + name;
    }
    // The broker took the subscription and the session has its answer: a session that
    // closes while the answer is on its way drops the link without a DISCONNECT, as
    // libmosquitto takes an answer that comes while it disconnects for a protocol error.
    bool subscribedTimes(int count) const
    {
        return broker->log().count(QStringLiteral("session-1 1 ") + topic) >= count
            && mqttLog.messages().count(QStringLiteral("Subscribed")) >= count;
    }
    bool deviceKeyStored() const
    {
        QByteArray data;
        return Security::Keychain::standard()->copy(QLatin1String(deviceKeyKeychainKind),
                                                    keychainAccount(QStringLiteral("user-1"), QStringLiteral("session-1")),
                                                    data)
            == Security::Keychain::success;
    }

    FakeCloud cloud;
    TestSupport::LogCapture mqttLog{QLatin1String(Constants::applicationPrefix)
                                    + QLatin1String(".NodraTower.MQTTSession")};
    std::unique_ptr<MosquittoBroker> broker;
    TemporaryPaths temporary;
    UserSession::Configuration configuration;
    OlvaneCloud::Types::Session session;
};

} // namespace

TEST_F(UserSessionEndToEnd, SignInFollowRestoreAndSignOut)
{
    AccountDirectory::make(temporary.accountDirectory(QStringLiteral("other-account")));
    cloud.setAnswer("GET", "/v1/user/preferences", FakeCloud::Answer::json({{"theme", "dark"}}));

    // What the sign-in leaves: the device key confirmed for the pair, in the keychain.
    ProvisionalAuthTokenIssuer().confirm(QStringLiteral("user-1"), QStringLiteral("session-1"));
    auto first = UserSession::create(session, configuration);
    EXPECT_EQ(AccountInfo::read(temporary.accountDirectory(QStringLiteral("session-1"))).formatVersion,
              AccountInfo::FormatVersion::v2);

    ASSERT_TRUE(waitUntil([&] {
        return placeNames(*first->accountStorage()) == QStringList{QStringLiteral("Home")}
            && first->accountStorage()->userInfo() && fileContent(accountFile(QStringLiteral("places.json"))).contains("place-1")
            && fileContent(accountFile(QStringLiteral("userInfo.json"))).contains("Lovelace")
            && fileContent(accountFile(QStringLiteral("preferences.json"))) == R"({"theme":"dark"})";
    }, 15s));
    // The cloud saw the bearer token on the account's requests.
    const auto placeRequests = cloud.requests("GET", "/places");
    ASSERT_EQ(placeRequests.size(), 1);
    EXPECT_EQ(placeRequests.first().header("Authorization"), QByteArray("Bearer ") + session.accessToken.toLatin1());
    ASSERT_TRUE(waitUntil([&] { return subscribedTimes(1); }, 15s)) << broker->log().toStdString();

    // A new tree on the broker replaces the model and the file.
    nlohmann::json tree = FakeCloud::placesDocument();
    tree["places"].push_back(FakeCloud::placeDocument(QStringLiteral("place-2"), QStringLiteral("Studio")));
    ASSERT_TRUE(broker->publish(topic, notification("PLACE_CHANGED", tree)));
    ASSERT_TRUE(waitUntil([&] {
        return placeNames(*first->accountStorage()) == QStringList{QStringLiteral("Home"), QStringLiteral("Studio")}
            && fileContent(accountFile(QStringLiteral("places.json"))).contains("place-2");
    }, 15s));

    // Pushed preferences merge.
    ASSERT_TRUE(broker->publish(topic, notification("PREFERENCES_CHANGED", {{"volume.step", 2}})));
    ASSERT_TRUE(waitUntil([&] {
        return fileContent(accountFile(QStringLiteral("preferences.json"))) == R"({"theme":"dark","volume.step":2})";
    }, 15s));

    // The application quits; at the next launch the account is restored over the same
    // folder and shows the stored tree before the cloud's newer one arrives.
    first.reset();
    ASSERT_TRUE(waitUntil([&] { return broker->log().contains(QStringLiteral("Client session-1 disconnected")); }, 15s));
    nlohmann::json cloudTree = FakeCloud::placesDocument();
    cloudTree["places"][0]["name"] = "Home from the cloud";
    cloud.setAnswer("GET", "/places", FakeCloud::Answer::json(cloudTree));

    auto restored = UserSession::restore(UserSessionIdentifier(QStringLiteral("session-1")), configuration);
    EXPECT_EQ(restored->environment(), UserSessionEnvironment::test);
    QList<QStringList> published;
    Core::Subscription following =
        restored->accountStorage()->snapshotPublisher().sink([&](const Storage::AccountStorage::Snapshot&) {
            const QStringList names = placeNames(*restored->accountStorage());
            if (!names.isEmpty() && (published.isEmpty() || published.last() != names))
                published.append(names);
        });
    ASSERT_TRUE(waitUntil([&] { return published.size() == 2; }, 15s));
    EXPECT_EQ(published.first(), (QStringList{QStringLiteral("Home"), QStringLiteral("Studio")}));
    EXPECT_EQ(published.last(), QStringList{QStringLiteral("Home from the cloud")});
    EXPECT_EQ(restored->preferences()->preferenceBag().values.size(), 2);
    ASSERT_TRUE(waitUntil([&] { return subscribedTimes(2); }, 15s)) << broker->log().toStdString();

    // Sign-out: once, only this account's folder, the delegate once, the device key
    // gone and the broker connection closed.
    auto delegate = std::make_shared<RecordingDelegate>();
    restored->setDelegate(delegate);
    restored->signOut();
    restored->signOut();
    EXPECT_EQ(delegate->signedOut, QList<UserSession*>{restored.get()});
    EXPECT_EQ(temporary.accounts(), QStringList{QStringLiteral("other-account")});
    EXPECT_TRUE(restored->accountStorage()->places()->elements().isEmpty());
    ASSERT_TRUE(waitUntil([&] {
        return broker->log().count(QStringLiteral("Client session-1 disconnected")) == 2 && !deviceKeyStored();
    }, 15s)) << broker->log().toStdString();

    // Nothing comes back: a later notification writes no file and reconnects nothing.
    ASSERT_TRUE(broker->publish(topic, notification("PREFERENCES_CHANGED", {{"late", true}})));
    TestSupport::processEvents();
    EXPECT_EQ(temporary.accounts(), QStringList{QStringLiteral("other-account")});
    EXPECT_EQ(broker->log().count(QStringLiteral(" as session-1 ")), 2) << broker->log().toStdString();
}
