// The cloud-HTTP backing over a recording cloud service.

#include "Storage/Backings/HTTP.h"

#include "AccountFixtures.h"
#include "RecordingCloudService.h"
#include "RecordingContext.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace TestSupport;
using Storage::Backings::HTTP;
namespace Types = OlvaneCloud::Types;

namespace {

// Each test gets a backing over its own recording service, and a context that the test attaches
// itself.
struct Harness {
    std::shared_ptr<RecordingCloudService> cloud = std::make_shared<RecordingCloudService>();
    std::shared_ptr<HTTP> backing = std::make_shared<HTTP>(cloud);
    std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
};

} // namespace

// Each attach fetches the tree and the profile once and reports both to the context.
TEST(HTTPBacking, EachAttachFetchesTheTreeAndTheProfileOnce)
{
    Harness harness;
    // A null context starts no fetch.
    harness.backing->setContext(nullptr);
    processEvents();
    EXPECT_TRUE(harness.cloud->calls.isEmpty());

    harness.backing->setContext(harness.context);
    // Calls are recorded in order during setContext, but the reports arrive later, so the test
    // waits for them.
    EXPECT_EQ(harness.cloud->calls, (QStringList{QStringLiteral("fetchPlaces()"), QStringLiteral("fetchUserInfo()")}));
    ASSERT_TRUE(waitUntil([&] { return harness.context->reports().size() == 2; }));
    EXPECT_EQ(harness.context->places(), QList<Types::Places>() << harness.cloud->placesAnswer);
    EXPECT_EQ(harness.context->userInfos(), QList<Types::UserInfo>() << harness.cloud->userInfoAnswer);

    // Resume: the same context again fetches again.
    harness.backing->setContext(harness.context);
    ASSERT_TRUE(waitUntil([&] { return harness.context->reports().size() == 4; }));
    // The second attach made two more calls, four in total.
    EXPECT_EQ(harness.cloud->calls.size(), 4);
}

TEST(HTTPBacking, AttachingFromAnotherThreadFetchesOnTheMainThread)
{
    Harness harness;
    // setContext is called from a non-main thread, as the manager's queue does.
    std::thread managerQueue([&] { harness.backing->setContext(harness.context); });
    managerQueue.join();
    ASSERT_TRUE(waitUntil([&] { return harness.context->reports().size() == 2; }));
    // Only two calls are made even though the attach came from another thread.
    EXPECT_EQ(harness.cloud->calls.size(), 2);
}

// A fetch keeps the context it started with, even after the backing is detached.
TEST(HTTPBacking, AFetchReportsToTheContextItStartedWith)
{
    Harness harness;
    // Both fetches stay pending until release().
    harness.cloud->holdFetches = true;
    harness.backing->setContext(harness.context);
    // Detached before either fetch completes.
    harness.backing->setContext(nullptr);
    ASSERT_EQ(harness.cloud->heldCount(), 2);
    harness.cloud->release();
    // The released fetches still report to the original context.
    ASSERT_TRUE(waitUntil([&] { return harness.context->reports().size() == 2; }));
    // Completing the fetches does not reattach the backing.
    EXPECT_FALSE(harness.backing->context());
}

TEST(HTTPBacking, AFailedFetchReportsNothing)
{
    Harness harness;
    // Every service call now fails with ServiceFailed.
    harness.cloud->failure = std::make_exception_ptr(ServiceFailed());
    harness.backing->setContext(harness.context);
    // Anything queued is allowed to run, so a late report would show before the check.
    processEvents();
    // Both fetches were still attempted.
    EXPECT_EQ(harness.cloud->calls.size(), 2);
    EXPECT_TRUE(harness.context->reports().isEmpty());
}

// Among these operations, only a successful creation reports to the attached context.
TEST(HTTPBacking, OnlyCreationsReportToTheModel)
{
    Harness harness;
    harness.cloud->holdFetches = false;
    harness.backing->setContext(harness.context);
    // Wait for the two reports from attaching, so the counts below start from two.
    ASSERT_TRUE(waitUntil([&] { return harness.context->reports().size() == 2; }));

    EXPECT_EQ(runTask(harness.backing->fetchPlaces()), harness.cloud->placesAnswer);
    EXPECT_EQ(runTask(harness.backing->fetchUserInfo()), harness.cloud->userInfoAnswer);
    runTask(harness.backing->deletePlace(QStringLiteral("p1")));
    runTask(harness.backing->deleteRoom(QStringLiteral("p1"), QStringLiteral("r1")));
    harness.backing->save(smallTree());
    harness.backing->save(userInfo(QStringLiteral("u")));
    // Fetches, deletes and saves leave the report count at the two from attaching.
    EXPECT_EQ(harness.context->reports().size(), 2);

    const Types::Place place = runTask(harness.backing->createPlace(QStringLiteral("Home")));
    // The created place is the service's answer, passed back unchanged.
    EXPECT_EQ(place.placeID, QStringLiteral("place-new"));
    const Types::Room room = runTask(harness.backing->createRoom(QStringLiteral("p1"), QStringLiteral("Den")));
    EXPECT_EQ(room.roomID, QStringLiteral("room-new"));
    // Each creation adds a report naming the new record's identifier, in call order.
    EXPECT_EQ(harness.context->reports().mid(2),
              (QStringList{QStringLiteral("place place-new"), QStringLiteral("room room-new")}));
    EXPECT_EQ(harness.context->createdPlaces(), QList<Types::Place>() << place);
    EXPECT_EQ(harness.context->createdRooms(), QList<Types::Room>() << room);

    // A failed creation reports nothing and passes the service's error on.
    harness.cloud->failure = std::make_exception_ptr(ServiceFailed());
    // A failed creation rethrows the service's error and reports nothing.
    EXPECT_THROW(runTask(harness.backing->createPlace(QStringLiteral("Home"))), ServiceFailed);
    EXPECT_THROW(runTask(harness.backing->createRoom(QStringLiteral("p1"), QStringLiteral("Den"))), ServiceFailed);
    EXPECT_EQ(harness.context->reports().size(), 4);

    // Detached: creations still work and report nothing.
    harness.cloud->failure = nullptr;
    // Detached, a creation still succeeds, but it has no context to report to.
    harness.backing->setContext(nullptr);
    runTask(harness.backing->createPlace(QStringLiteral("Home")));
    EXPECT_EQ(harness.context->reports().size(), 4);
}

// Each call reaches the service once, in call order, with its arguments and with the service's
// result passed back.
TEST(HTTPBacking, ForwardsEveryOperationWithItsArgumentsAndResult)
{
    Harness harness;
    HTTP& backing = *harness.backing;
    const Types::PhoneNumber phone{QStringLiteral("+15550100")};
    const Types::JWKKeyObject key{QStringLiteral("ES256"), QStringLiteral("sig"), QStringLiteral("EC"),
                                  QStringLiteral("P-256"), QStringLiteral("kx"), QStringLiteral("ky")};
    Types::Room::ReferenceCircle circle;
    OlvaneCloudServiceHandler::RoomPositions positions;
    // Two positions, which the service records as "r1+r2".
    positions.insert(QStringLiteral("r1"), Types::Room::Position{});
    positions.insert(QStringLiteral("r2"), Types::Room::Position{});
    const Types::PreferenceBag preferences = JSON::decode<Types::PreferenceBag>(QByteArray(R"({"k":1})"));

    runTask(backing.sendVerification(phone));
    EXPECT_EQ(runTask(backing.confirmVerificationCode(phone, QStringLiteral("123456"), key)).sessionID,
              QStringLiteral("session-2"));
    EXPECT_EQ(runTask(backing.newAccessToken(QStringLiteral("auth"))).sessionID, QStringLiteral("session-3"));
    EXPECT_EQ(runTask(backing.migrateAccountAuth(QStringLiteral("refresh"), key)).sessionID, QStringLiteral("session-4"));
    // This overload without a key is recorded without one.
    EXPECT_EQ(runTask(backing.confirmVerificationCode(phone, QStringLiteral("654321"))).expiresAt, 5);
    EXPECT_EQ(runTask(backing.updateTokens(QStringLiteral("refresh"))).expiresAt, 6);
    runTask(backing.fetchUserInfo());
    runTask(backing.deleteAccount(phone, QStringLiteral("111111")));
    runTask(backing.fetchPreferences());
    runTask(backing.updatePreferences(preferences));
    runTask(backing.fetchPlaces());
    runTask(backing.createPlace(QStringLiteral("Home")));
    runTask(backing.deletePlace(QStringLiteral("p1")));
    runTask(backing.updateRoomPositions(QStringLiteral("p1"), positions));
    runTask(backing.createRoom(QStringLiteral("p1"), QStringLiteral("Den")));
    runTask(backing.deleteRoom(QStringLiteral("p1"), QStringLiteral("r1")));
    runTask(backing.placeNodra(QStringLiteral("S1"), QStringLiteral("p1"), QStringLiteral("r1")));
    runTask(backing.removeNodra(QStringLiteral("S1"), QStringLiteral("p1"), QStringLiteral("r1")));
    runTask(backing.updateReferenceCircle(QStringLiteral("p1"), QStringLiteral("r1"), circle));
    runTask(backing.startBonding(QStringLiteral("device-token")));
    runTask(backing.endBonding(QStringLiteral("bonding-device")));
    runTask(backing.unbond(QStringLiteral("S1")));
    EXPECT_EQ(runTask(backing.startDebugSession()), QStringLiteral("debug-9"));
    EXPECT_EQ(runTask(backing.requestAppLogUpload(QStringLiteral("d1"), QStringLiteral("dev"))),
              QUrl(QStringLiteral("https://uploads.example/10")));
    runTask(backing.uploadCrashReport(QStringLiteral("crash")));
    runTask(backing.uploadLogs(QStringLiteral("d1"), QStringLiteral("dev"), QStringLiteral("lines")));
    EXPECT_EQ(runTask(backing.sendRPCMessage(QStringLiteral("S1"), "message")), QByteArray("answer-11"));

    // The recording service notes each call with its arguments; the key appears by its "kx"
    // component, and the preferences and circle by their JSON.
    const QStringList expected = {
        QStringLiteral("sendVerification(+15550100)"),
        QStringLiteral("confirmVerificationCode(+15550100,123456,kx)"),
        QStringLiteral("newAccessToken(auth)"),
        QStringLiteral("migrateAccountAuth(refresh,kx)"),
        QStringLiteral("confirmVerificationCode(+15550100,654321)"),
        QStringLiteral("updateTokens(refresh)"),
        QStringLiteral("fetchUserInfo()"),
        QStringLiteral("deleteAccount(+15550100,111111)"),
        QStringLiteral("fetchPreferences()"),
        QStringLiteral("updatePreferences({\"k\":1})"),
        QStringLiteral("fetchPlaces()"),
        QStringLiteral("createPlace(Home)"),
        QStringLiteral("deletePlace(p1)"),
        QStringLiteral("updateRoomPositions(p1,r1+r2)"),
        QStringLiteral("createRoom(p1,Den)"),
        QStringLiteral("deleteRoom(p1,r1)"),
        QStringLiteral("placeNodra(S1,p1,r1)"),
        QStringLiteral("removeNodra(S1,p1,r1)"),
        QStringLiteral("updateReferenceCircle(p1,r1,%1)").arg(QString::fromUtf8(JSON::encode(circle))),
        QStringLiteral("startBonding(device-token)"),
        QStringLiteral("endBonding(bonding-device)"),
        QStringLiteral("unbond(S1)"),
        QStringLiteral("startDebugSession()"),
        QStringLiteral("requestAppLogUpload(d1,dev)"),
        QStringLiteral("uploadCrashReport(crash)"),
        QStringLiteral("uploadLogs(d1,dev,lines)"),
        QStringLiteral("sendRPCMessage(S1,message)"),
    };
    // Exactly these calls and in this order, so each operation calls the service once.
    EXPECT_EQ(harness.cloud->calls, expected);

    // A failure of the wrapped service reaches the caller unchanged.
    harness.cloud->failure = std::make_exception_ptr(ServiceFailed());
    // Errors pass through unchanged, both for calls with no result and for calls that return one.
    EXPECT_THROW(runTask(backing.unbond(QStringLiteral("S1"))), ServiceFailed);
    EXPECT_THROW(runTask(backing.startDebugSession()), ServiceFailed);
}
