#pragma once

// Helpers of the user-session tests: account folders in a temporary folder, a cloud
// service that records calls and answers from a script, and a notification session
// over a fake MQTT client that the test feeds like a broker.

#include "Core/CallbackBridge.h"
#include "OlvaneCloud/ServiceHandlers/OlvaneCloudServiceHandler.h"
#include "Session/MQTT/MQTTSession.h"
#include "Session/User/UserSessionPaths.h"

#include "../MQTT/MQTTTestDoubles.h"
#include "TestSupport.h"

#include <QDir>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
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

inline Types::Places places(const QString& placeID, const QString& name)
{
    const nlohmann::json document = {
        {"places",
         {{{"place_id", placeID.toStdString()},
           {"organization_id", "org-1"},
           {"name", name.toStdString()},
           {"lat", 0},
           {"long", 0},
           {"created_at", "2024-01-01T00:00:00Z"},
           {"rooms", nlohmann::json::array()}}}},
        {"unassigned_nodras", nlohmann::json::array()}};
    return JSON::decode<Types::Places>(text(document));
}

inline Types::UserInfo userInfo(const QString& firstName)
{
    return JSON::decode<Types::UserInfo>(text({{"olvane_id", "user-1"},
                                               {"created_at", "2024-01-01T00:00:00Z"},
                                               {"phone", "+15555550100"},
                                               {"first_name", firstName.toStdString()}}));
}

inline Types::Place place(const QString& placeID)
{
    return places(placeID, QStringLiteral("Home")).places.first();
}

inline Types::Room room(const QString& roomID)
{
    return JSON::decode<Types::Room>(text({{"room_id", roomID.toStdString()},
                                           {"place_id", "place-1"},
                                           {"name", "Den"},
                                           {"position", {{"x", 0}, {"y", 0}, {"scale", 1}}},
                                           {"is_mapped_by_user", false},
                                           {"nodras", nlohmann::json::array()},
                                           {"sources", nlohmann::json::array()}}));
}

inline Types::PreferenceBag bag(const nlohmann::json& object)
{
    return JSON::decode<Types::PreferenceBag>(text(object));
}

class ServiceFailed : public Core::Error {
public:
    QString typeName() const override { return QStringLiteral("ServiceFailed"); }
};

// Records each call as "name(arguments)" and answers from its fields. With
// holdFetches, the three fetches wait until release() (or fail()).
class RecordingCloudService : public OlvaneCloudServiceHandler {
public:
    QStringList calls;
    // Every call fails with it, when set.
    std::exception_ptr failure;
    bool holdFetches = false;

    Types::Places placesAnswer = places(QStringLiteral("place-1"), QStringLiteral("Home"));
    Types::UserInfo userInfoAnswer = userInfo(QStringLiteral("Ada"));
    Types::PreferenceBag preferencesAnswer;
    QList<Types::PreferenceBag> uploadedPreferences;

    int heldCount() const { return int(m_held.size()); }
    void release(int count = -1)
    {
        while (count-- != 0 && !m_held.empty()) {
            auto completion = std::move(m_held.front());
            m_held.pop_front();
            completion(Core::Result<void>::success());
        }
    }
    void failHeld()
    {
        while (!m_held.empty()) {
            auto completion = std::move(m_held.front());
            m_held.pop_front();
            completion(Core::Result<void>::failure(std::make_exception_ptr(ServiceFailed())));
        }
    }
    int count(const QString& name) const
    {
        return int(std::count_if(calls.cbegin(), calls.cend(),
                                 [&](const QString& call) { return call.startsWith(name + u'('); }));
    }

    QCoro::Task<void> sendVerification(PhoneNumber phoneNumber) override
    {
        co_await record(QStringLiteral("sendVerification(%1)").arg(phoneNumber.rawValue));
    }
    QCoro::Task<Types::Session> confirmVerificationCode(PhoneNumber phoneNumber, QString code,
                                                        JWKKeyObject key) override
    {
        co_await record(QStringLiteral("confirmVerificationCode(%1,%2,%3)").arg(phoneNumber.rawValue, code, key.x));
        co_return Types::Session{QStringLiteral("session-2"), QStringLiteral("token-2")};
    }
    QCoro::Task<Types::Session> newAccessToken(QString authToken) override
    {
        co_await record(QStringLiteral("newAccessToken(%1)").arg(authToken));
        co_return Types::Session{QStringLiteral("session-3"), QStringLiteral("token-3")};
    }
    QCoro::Task<Types::Session> migrateAccountAuth(QString refreshToken, JWKKeyObject key) override
    {
        co_await record(QStringLiteral("migrateAccountAuth(%1,%2)").arg(refreshToken, key.x));
        co_return Types::Session{QStringLiteral("session-4"), QStringLiteral("token-4")};
    }
    QCoro::Task<Types::Tokens> confirmVerificationCode(PhoneNumber phoneNumber, QString code) override
    {
        co_await record(QStringLiteral("confirmVerificationCode(%1,%2)").arg(phoneNumber.rawValue, code));
        co_return Types::Tokens{QStringLiteral("access-5"), QStringLiteral("refresh-5"), 5};
    }
    QCoro::Task<Types::Tokens> updateTokens(QString refreshToken) override
    {
        co_await record(QStringLiteral("updateTokens(%1)").arg(refreshToken));
        co_return Types::Tokens{QStringLiteral("access-6"), QStringLiteral("refresh-6"), 6};
    }
    QCoro::Task<Types::UserInfo> fetchUserInfo() override
    {
        co_await record(QStringLiteral("fetchUserInfo()"), holdFetches);
        co_return userInfoAnswer;
    }
    QCoro::Task<void> deleteAccount(PhoneNumber phoneNumber, QString code) override
    {
        co_await record(QStringLiteral("deleteAccount(%1,%2)").arg(phoneNumber.rawValue, code));
    }
    QCoro::Task<Types::PreferenceBag> fetchPreferences() override
    {
        co_await record(QStringLiteral("fetchPreferences()"), holdFetches);
        co_return preferencesAnswer;
    }
    QCoro::Task<void> updatePreferences(Types::PreferenceBag preferences) override
    {
        co_await record(QStringLiteral("updatePreferences(%1)").arg(QString::fromUtf8(JSON::encode(preferences))));
        uploadedPreferences.append(preferences);
    }
    QCoro::Task<Types::Places> fetchPlaces() override
    {
        co_await record(QStringLiteral("fetchPlaces()"), holdFetches);
        co_return placesAnswer;
    }
    QCoro::Task<Types::Place> createPlace(QString name) override
    {
        co_await record(QStringLiteral("createPlace(%1)").arg(name));
        co_return place(QStringLiteral("place-new"));
    }
    QCoro::Task<void> deletePlace(QString placeID) override
    {
        co_await record(QStringLiteral("deletePlace(%1)").arg(placeID));
    }
    QCoro::Task<void> updateRoomPositions(QString placeID, RoomPositions positions) override
    {
        co_await record(QStringLiteral("updateRoomPositions(%1,%2)").arg(placeID, positions.keys().join(u'+')));
    }
    QCoro::Task<Types::Room> createRoom(QString placeID, QString name) override
    {
        co_await record(QStringLiteral("createRoom(%1,%2)").arg(placeID, name));
        co_return room(QStringLiteral("room-new"));
    }
    QCoro::Task<void> deleteRoom(QString placeID, QString roomID) override
    {
        co_await record(QStringLiteral("deleteRoom(%1,%2)").arg(placeID, roomID));
    }
    QCoro::Task<void> placeNodra(QString serialNumber, QString placeID, QString roomID) override
    {
        co_await record(QStringLiteral("placeNodra(%1,%2,%3)").arg(serialNumber, placeID, roomID));
    }
    QCoro::Task<void> removeNodra(QString serialNumber, QString placeID, QString roomID) override
    {
        co_await record(QStringLiteral("removeNodra(%1,%2,%3)").arg(serialNumber, placeID, roomID));
    }
    QCoro::Task<void> updateReferenceCircle(QString placeID, QString roomID,
                                            Types::Room::ReferenceCircle circle) override
    {
        co_await record(QStringLiteral("updateReferenceCircle(%1,%2,%3)")
                            .arg(placeID, roomID, QString::fromUtf8(JSON::encode(circle))));
    }
    QCoro::Task<Types::BondingIntermediate> startBonding(QString deviceToken) override
    {
        co_await record(QStringLiteral("startBonding(%1)").arg(deviceToken));
        co_return JSON::decode<Types::BondingIntermediate>(
            QByteArray(R"({"https://olvane.com/spec/bonding_token":"bonding-7"})"));
    }
    QCoro::Task<Types::BondingTokenResult> endBonding(QString bondingTokenDevice) override
    {
        co_await record(QStringLiteral("endBonding(%1)").arg(bondingTokenDevice));
        co_return JSON::decode<Types::BondingTokenResult>(
            QByteArray(R"({"https://olvane.com/spec/bonding_token_executed":"executed-8"})"));
    }
    QCoro::Task<void> unbond(QString serialNumber) override
    {
        co_await record(QStringLiteral("unbond(%1)").arg(serialNumber));
    }
    QCoro::Task<QString> startDebugSession() override
    {
        co_await record(QStringLiteral("startDebugSession()"));
        co_return QStringLiteral("debug-9");
    }
    QCoro::Task<QUrl> requestAppLogUpload(QString debugSessionID, QString deviceID) override
    {
        co_await record(QStringLiteral("requestAppLogUpload(%1,%2)").arg(debugSessionID, deviceID));
        co_return QUrl(QStringLiteral("https://uploads.example/10"));
    }
    QCoro::Task<void> uploadCrashReport(QString crashReport) override
    {
        co_await record(QStringLiteral("uploadCrashReport(%1)").arg(crashReport));
    }
    QCoro::Task<void> uploadLogs(QString debugSessionID, QString deviceID, QString logs) override
    {
        co_await record(QStringLiteral("uploadLogs(%1,%2,%3)").arg(debugSessionID, deviceID, logs));
    }
    QCoro::Task<QByteArray> sendRPCMessage(QString serialNumber, QByteArray message) override
    {
        co_await record(QStringLiteral("sendRPCMessage(%1,%2)").arg(serialNumber, QString::fromUtf8(message)));
        co_return QByteArray("answer-11");
    }

private:
    QCoro::Task<void> record(QString call, bool hold = false)
    {
        calls.append(call);
        if (hold) {
            // Named: g++ 12 destroys a lambda temporary inside a co_await expression twice.
            std::function<void(Core::Completion<void>)> wait = [this](Core::Completion<void> completion) {
                m_held.push_back(std::move(completion));
            };
            co_await Core::awaitCallback<void>(std::move(wait));
        }
        if (failure)
            std::rethrow_exception(failure);
    }

    std::deque<Core::Completion<void>> m_held;
};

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
