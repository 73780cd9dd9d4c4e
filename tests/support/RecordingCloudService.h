/*
 * Each override passes through record(), which appends the call's text to calls, may park the
 * coroutine until the test lets it go, and rethrows failure when one is set; otherwise it returns
 * fixed values or the matching answer field. Only the three fetches park, and only while
 * holdFetches is true, so a test can keep fetches open and resolve them in the order it chooses
 * with release() or failHeld(). Fields are public so tests set answers and read calls directly.
 */
#pragma once

// A cloud service for tests: records each call as "name(arguments)" and answers from
// its fields, or fails every call. With holdFetches, fetchPlaces, fetchUserInfo and
// fetchPreferences wait until release() or failHeld(). Main thread only.

#include "Core/CallbackBridge.h"
#include "OlvaneCloud/ServiceHandlers/OlvaneCloudServiceHandler.h"

#include "AccountFixtures.h"

#include <QStringList>

#include <algorithm>
#include <deque>
#include <functional>

namespace TestSupport {

namespace Types = OlvaneCloud::Types;

// The error that failHeld() hands to every parked fetch.
class ServiceFailed : public Core::Error {
public:
    QString typeName() const override { return QStringLiteral("ServiceFailed"); }
};

class RecordingCloudService : public OlvaneCloudServiceHandler {
public:
    // Entries look like "createRoom(place-1,Kitchen)", with the arguments joined by commas and no
    // spaces.
    QStringList calls;
    // Every call fails with it, when set.
    std::exception_ptr failure;
    // Read when a fetch starts, so changing it later does not affect fetches already parked.
    bool holdFetches = false;

    Types::Places placesAnswer{{cloudPlace(QStringLiteral("place-1"))}, {}};
    Types::UserInfo userInfoAnswer = userInfo(QStringLiteral("user-1"));
    Types::PreferenceBag preferencesAnswer;
    // Appended only after record() returns, so an upload that fails through failure shows in calls
    // but not here.
    QList<Types::PreferenceBag> uploadedPreferences;

    // Number of fetches parked and not yet resolved.
    int heldCount() const { return int(m_held.size()); }
    // Resumes parked fetches oldest first; a negative count never reaches 0, so -1 empties the
    // queue, while 2 releases at most two and 0 releases none.
    void release(int count = -1)
    {
        while (count-- != 0 && !m_held.empty()) {
            // Each completion is moved out and popped before it is called, because a resumed fetch
            // can start another held fetch that pushes to m_held; with count -1 that new one is
            // released in the same loop.
            auto completion = std::move(m_held.front());
            m_held.pop_front();
            completion(Core::Result<void>::success());
        }
    }
    // Unlike release(), this always empties the queue, and every parked fetch gets a failure
    // result carrying ServiceFailed.
    void failHeld()
    {
        while (!m_held.empty()) {
            auto completion = std::move(m_held.front());
            m_held.pop_front();
            completion(Core::Result<void>::failure(std::make_exception_ptr(ServiceFailed())));
        }
    }
    // Matches the name followed by "(", so count("delete") matches no deletePlace call, while
    // count("confirmVerificationCode") counts both overloads.
    int count(const QString& name) const
    {
        return int(std::count_if(calls.cbegin(), calls.cend(),
                                 [&](const QString& call) { return call.startsWith(name + u'('); }));
    }

    QCoro::Task<void> sendVerification(PhoneNumber phoneNumber) override
    {
        // Only the number's rawValue goes into the record.
        co_await record(QStringLiteral("sendVerification(%1)").arg(phoneNumber.rawValue));
    }
    QCoro::Task<Types::Session> confirmVerificationCode(PhoneNumber phoneNumber, QString code,
                                                        JWKKeyObject key) override
    {
        // Only the key's x is recorded.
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
    // Told apart from the three-argument overload in calls only by its number of arguments.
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
        // One of the three calls that can be held.
        co_await record(QStringLiteral("fetchUserInfo()"), holdFetches);
        // A copy: co_return moves from what it is given.
        const Types::UserInfo answer = userInfoAnswer;
        co_return answer;
    }
    QCoro::Task<void> deleteAccount(PhoneNumber phoneNumber, QString code) override
    {
        co_await record(QStringLiteral("deleteAccount(%1,%2)").arg(phoneNumber.rawValue, code));
    }
    QCoro::Task<Types::PreferenceBag> fetchPreferences() override
    {
        co_await record(QStringLiteral("fetchPreferences()"), holdFetches);
        // A copy: co_return moves from what it is given.
        const Types::PreferenceBag answer = preferencesAnswer;
        co_return answer;
    }
    // The record holds the JSON encoding of the bag.
    QCoro::Task<void> updatePreferences(Types::PreferenceBag preferences) override
    {
        co_await record(QStringLiteral("updatePreferences(%1)").arg(QString::fromUtf8(JSON::encode(preferences))));
        uploadedPreferences.append(preferences);
    }
    QCoro::Task<Types::Places> fetchPlaces() override
    {
        co_await record(QStringLiteral("fetchPlaces()"), holdFetches);
        // A copy: co_return moves from what it is given.
        const Types::Places answer = placesAnswer;
        co_return answer;
    }
    QCoro::Task<Types::Place> createPlace(QString name) override
    {
        co_await record(QStringLiteral("createPlace(%1)").arg(name));
        co_return cloudPlace(QStringLiteral("place-new"));
    }
    QCoro::Task<void> deletePlace(QString placeID) override
    {
        co_await record(QStringLiteral("deletePlace(%1)").arg(placeID));
    }
    // Only the keys are recorded, joined by "+" in the order keys() gives, so keys a and b on
    // place p give "updateRoomPositions(p,a+b)".
    QCoro::Task<void> updateRoomPositions(QString placeID, RoomPositions positions) override
    {
        co_await record(QStringLiteral("updateRoomPositions(%1,%2)").arg(placeID, positions.keys().join(u'+')));
    }
    QCoro::Task<Types::Room> createRoom(QString placeID, QString name) override
    {
        co_await record(QStringLiteral("createRoom(%1,%2)").arg(placeID, name));
        // The new room gets the placeID it was asked for.
        co_return cloudRoom(QStringLiteral("room-new"), placeID);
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
        // The answer is decoded from a JSON literal with the one bonding-token key, not built
        // field by field.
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
        // The message bytes are shown as UTF-8 text.
        co_await record(QStringLiteral("sendRPCMessage(%1,%2)").arg(serialNumber, QString::fromUtf8(message)));
        co_return QByteArray("answer-11");
    }

private:
    // The call is recorded before any hold or failure, so a held or failing call is already in
    // calls when the caller sees its result.
    QCoro::Task<void> record(QString call, bool hold = false)
    {
        calls.append(call);
        if (hold) {
            // Named: g++ 12 destroys a lambda temporary inside a co_await expression twice.
            std::function<void(Core::Completion<void>)> wait = [this](Core::Completion<void> completion) {
                m_held.push_back(std::move(completion));
            };
            // The stored completion is what release() or failHeld() later calls to resume this
            // coroutine.
            co_await Core::awaitCallback<void>(std::move(wait));
        }
        // Checked after the hold, so setting failure while a fetch is parked makes it fail even
        // when it is released with success.
        if (failure)
            std::rethrow_exception(failure);
    }

    // Kept first in, first out, so release(1) resumes the earliest parked fetch.
    std::deque<Core::Completion<void>> m_held;
};

} // namespace TestSupport
