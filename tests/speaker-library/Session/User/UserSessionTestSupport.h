#pragma once

// Helpers of the user-session tests: account folders in a temporary folder and a
// notification session over a fake MQTT client that the test feeds like a broker.

#include "HTTP/RequestHandlers/URLSession.h"
#include "Session/MQTT/MQTTSession.h"
#include "Session/User/UserSessionConfiguration.h"
#include "Session/User/UserSessionPaths.h"

#include "../MQTT/MQTTTestDoubles.h"
#include "FakeCloud.h"
#include "RecordingCloudService.h"
#include "TestSupport.h"

#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

#include <memory>
#include <thread>

namespace UserSessionTests {

namespace Types = OlvaneCloud::Types;

// Documents and Caches in a temporary folder, with the application's identifier.
struct TemporaryPaths {
    TestSupport::TempDir root;
    UserSessionPaths paths{root.filePath(QStringLiteral("Documents")), root.filePath(QStringLiteral("Caches")),
                           QStringLiteral("com.olvane.OlvaneStudio")};

    QString accountStorage() const { return *paths.accountStorageRoot(); }
    QString accountDirectory(const QString& identifier) const
    {
        return QDir(accountStorage()).filePath(identifier);
    }
    // The names in the AccountStorage folder.
    QStringList accounts() const
    {
        return QDir(accountStorage()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    }
};

inline QByteArray text(const nlohmann::json& document)
{
    return QByteArray::fromStdString(document.dump());
}

inline Types::PreferenceBag bag(const nlohmann::json& object)
{
    return JSON::decode<Types::PreferenceBag>(text(object));
}

// The failure of type Error the operation ends with; a test failure when it ends
// otherwise.
template <typename Error>
std::optional<Error> failureOf(const std::function<void()>& operation)
{
    try {
        operation();
        ADD_FAILURE() << "no failure";
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "another failure: " << other.what();
    }
    return std::nullopt;
}

// Sends the account's cloud requests to the fake cloud, over HTTPS.
inline void useCloud(UserSessionConfiguration& configuration, const TestSupport::FakeCloud& cloud)
{
    configuration.httpRequestHandler = Core::Customizable<std::shared_ptr<HTTPRequestHandler>>::value(
        std::make_shared<HTTP::RequestHandlers::URLSession>(HTTP::RequestHandlers::URLSession::sharedSession(),
                                                            cloud.clientConfiguration()));
    configuration.cloudServers = [port = cloud.port()](OlvaneCloudRequester::Environment) {
        return OlvaneCloudRequester::Server{QStringLiteral("127.0.0.1"), port};
    };
}

using TestSupport::RecordingCloudService;
using TestSupport::ServiceFailed;

// A notification session connected through a fake MQTT client; notify() hands the
// client a message from another thread, as the network thread would.
struct FakeNotifications {
    FakeNotifications()
    {
        MQTTSession::Options options;
        options.clientFactory = clients.factory();
        session = MQTTSession::create(Types::OlvaneID{QStringLiteral("user-1")}, MQTTSession::Environment::test,
                                      tokens, QStringLiteral("session-1"), options);
    }

    bool connect()
    {
        session->resume();
        if (!TestSupport::waitUntil([&] { return clients.count() > 0; }))
            return false;
        clients.last().finishConnect();
        clients.last().finishSubscribe();
        return true;
    }

    void notify(const QString& type, const nlohmann::json& details)
    {
        const QByteArray payload = text({{"type", type.toStdString()}, {"details", details}});
        notifyRaw(payload);
    }
    void notifyRaw(const QByteArray& payload)
    {
        MQTTTest::FakeMQTTClient& client = clients.last();
        std::thread network([&client, payload] { client.deliver(payload); });
        network.join();
    }

    MQTTTest::FakeClients clients;
    std::shared_ptr<MQTTTest::FakeTokenSource> tokens =
        std::make_shared<MQTTTest::FakeTokenSource>(QStringList{QStringLiteral("token-1")});
    std::shared_ptr<MQTTSession> session;
};

} // namespace UserSessionTests
