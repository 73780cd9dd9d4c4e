/*
 * Checks that RoomSession follows its room's primary speaker through the account model, hands out
 * that speaker's NodraSession and connection state, and routes RPC calls only to the current
 * primary. It also checks that RoomSessionVendor shares one RoomSession per room and one speaker
 * session per speaker. TwoSpeakers builds fake speakers A and B on a fake network with an
 * AccountModel. Tests change roles and routes, publish, and wait on the main loop. Retries of the
 * speaker sessions wait on a ManualSleep, so a disconnected session reconnects only when the test
 * releases it.
 */
#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"

#include "Session/Nodra/NodraSession.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Nodra/TimeoutRPCHandler.h"
#include "Sources/AudioSourceInterface.h"
#include "Sources/NodraBrokerInterface.h"

#include "AccountModel.h"
#include "FakeSpeaker.h"
#include "FakeSpeakerNetwork.h"
#include "LogCapture.h"
#include "ManualSleep.h"
#include "QtPrinters.h"
#include "TestSpeakerAnchors.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace RoomTest;
using namespace TestSupport;

namespace {

// Installed during static initialisation, before any test runs; the first test checks that it
// worked.
const bool logCaptureInstalled = LogCapture::install();
// The log label whose messages LogCapture collects in these tests.
const QString label = u"com.olvane.NodraTower.RoomSession"_s;
// The fake network routes these addresses to the fake speakers.
const QString addressA = u"192.0.2.1"_s;
const QString addressB = u"192.0.2.2"_s;
const Storage::Room::Identifier room1(u"r1"_s);

// A function-local static, so every fake speaker and the network share one set of anchors, created
// on first use.
TestSpeakerAnchors& sharedAnchors()
{
    static TestSpeakerAnchors anchors;
    return anchors;
}

// One room "r1" with the speakers A and B on the fake network, A the primary; the
// account's speaker sessions retry when the test releases their waits.
struct TwoSpeakers {
    // The model is published during construction, but sessions see it only once the main loop
    // runs.
    TwoSpeakers()
    {
        network.route(addressA, speakerA);
        network.route(addressB, speakerB);
        model.setRoom(u"r1"_s, { u"A"_s, u"B"_s });
        model.setSpeaker(u"A"_s, Role::primary, true, addressA);
        model.setSpeaker(u"B"_s, Role::secondary, true, addressB);
        model.publish();
    }

    std::shared_ptr<NodraSession> sessionOf(const QString& serialNumber)
    {
        // The account's one session for that speaker, the same object a RoomSession hands out.
        return nodraSessions->session(Storage::Nodra::SerialNumber(serialNumber));
    }
    // B takes over as the primary.
    void makeBPrimary()
    {
        // Both records change before a single publish, so the update carries the swap at once.
        model.setSpeaker(u"A"_s, Role::secondary, true, addressA);
        model.setSpeaker(u"B"_s, Role::primary, true, addressB);
        model.publish();
    }

    FakeSpeaker speakerA { sharedAnchors(), u"A"_s };
    FakeSpeaker speakerB { sharedAnchors(), u"B"_s };
    FakeSpeakerNetwork network { sharedAnchors() };
    ManualSleep retries { ManualSleep::Mode::manual };
    AccountModel model;
    // Members are initialised in declaration order, so the model and the network exist before the
    // vendors take the storage and configuration from them.
    std::shared_ptr<NodraSessionVendor> nodraSessions =
        std::make_shared<NodraSessionVendor>(model.storage(), network.configuration(retries.sleep()));
    RoomSessionVendor roomSessions { model.storage(), nodraSessions };
};

QString primaryOf(const RoomSession& session)
{
    // "none" when the room has no primary.
    return session.primaryIdentifier() ? session.primaryIdentifier()->rawValue() : u"none"_s;
}

// Starts a "source_mute" call through the handler and notes its outcome.
struct PendingCall {
    PendingCall(const std::shared_ptr<JSONRPCHandler>& handler, const QString& sourceID)
    {
        // The callback captures this, so the PendingCall must stay in place until the call is
        // done. A failure first sets "failed"; value() then rethrows it, and only a
        // TimeoutRPCHandler::Error turns the outcome into "timeout".
        handler->call(u"source_mute"_s, NodraBrokerInterface::SourceParams { sourceID },
                      [this](Core::Result<void> result) {
                          outcome = result.isSuccess() ? u"ok"_s : u"failed"_s;
                          try {
                              result.value();
                          } catch (const TimeoutRPCHandler::Error&) {
                              outcome = u"timeout"_s;
                          } catch (...) {
                          }
                      });
    }
    bool isDone() const { return !outcome.isEmpty(); }
    QString outcome;
};

} // namespace

TEST(RoomSession, FollowsThePrimaryFromSpeakerToSpeaker)
{
    // This fails if the install during static initialisation did not succeed.
    ASSERT_TRUE(logCaptureInstalled);
    TwoSpeakers world;
    LogCapture log(label);
    const std::shared_ptr<RoomSession> room = world.roomSessions.session(room1);
    QStringList connected;
    Core::Subscription subscription =
        room->isConnectedPublisher().sink([&](bool value) { connected << (value ? u"true"_s : u"false"_s); });
    EXPECT_FALSE(room->isConnected()) << "nothing arrives before the main loop runs";
    EXPECT_EQ(room->nodraSession(), nullptr);

    // A's session connects once the main loop runs.
    ASSERT_TRUE(waitUntil([&] { return room->isConnected(); }));
    EXPECT_EQ(primaryOf(*room), u"A"_s);
    EXPECT_EQ(room->nodraSession(), world.sessionOf(u"A"_s)) << "the account's one session of A";
    EXPECT_EQ(log.messages(), QStringList { u"Primary: A"_s });
    // The line comes from primaryIdentifier at debug level.
    EXPECT_EQ(log.entries()[0].function, u"primaryIdentifier"_s);
    EXPECT_EQ(log.entries()[0].level, Logging::Level::debug);

    // The rule gives A again: no line, no change of state.
    world.model.publish();
    settle();
    EXPECT_EQ(log.messages().size(), 1);

    // B is already connected (a view holds its session) when it takes over.
    const std::shared_ptr<NodraSession> sessionB = world.sessionOf(u"B"_s);
    ASSERT_TRUE(waitUntil([&] { return sessionB->isConnected(); }));
    connected.clear();
    world.makeBPrimary();
    ASSERT_TRUE(waitUntil([&] { return primaryOf(*room) == u"B"_s; }));
    EXPECT_EQ(room->nodraSession(), sessionB);
    // "false" for the switch itself, then "true" from B's already connected session.
    EXPECT_EQ(connected, (QStringList { u"false"_s, u"true"_s }));
    EXPECT_EQ(log.messages(), (QStringList { u"Primary: A"_s, u"Primary: B"_s }));

    // Back to A, whose session must reconnect first.
    world.speakerA.dropAll();
    ASSERT_TRUE(waitUntil([&] { return !world.sessionOf(u"A"_s)->isConnected(); }));
    connected.clear();
    world.model.setSpeaker(u"A"_s, Role::primary, true, addressA);
    world.model.setSpeaker(u"B"_s, Role::secondary, true, addressB);
    world.model.publish();
    ASSERT_TRUE(waitUntil([&] { return primaryOf(*room) == u"A"_s; }));
    EXPECT_EQ(connected, (QStringList { u"false"_s, u"false"_s })) << "the change itself, then A's current state";
    // Releasing the retry waits lets A's session reconnect.
    world.retries.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return room->isConnected(); }));
    // A's session repeats "false" when it starts connecting.
    connected.erase(std::unique(connected.begin(), connected.end()), connected.end());
    EXPECT_EQ(connected, (QStringList { u"false"_s, u"true"_s }));

    // No primary at all.
    connected.clear();
    // A stays primary but goes offline, and B is secondary, so no member is a candidate.
    world.model.setSpeaker(u"A"_s, Role::primary, false, addressA);
    world.model.publish();
    ASSERT_TRUE(waitUntil([&] { return primaryOf(*room) == u"none"_s; }));
    EXPECT_EQ(room->nodraSession(), nullptr);
    EXPECT_EQ(connected, QStringList { u"false"_s });
    // A missing primary is logged as "nil".
    EXPECT_EQ(log.messages().last(), u"Primary: nil"_s);
    settle();
    EXPECT_FALSE(room->isConnected());
}

TEST(RoomSession, CommandsGoToTheCurrentPrimaryOnly)
{
    TwoSpeakers world;
    const std::shared_ptr<RoomSession> room = world.roomSessions.session(room1);
    // The handler is made once with a 5 s bound and kept across every change of primary below.
    const std::shared_ptr<JSONRPCHandler> handler = room->rpcHandler(5.0);
    ASSERT_TRUE(waitUntil([&] { return room->isConnected(); }));

    PendingCall first(handler, u"usbhost-1"_s);
    ASSERT_TRUE(waitUntil([&] { return first.isDone(); }));
    EXPECT_EQ(first.outcome, u"ok"_s);
    // The first call reaches A.
    EXPECT_EQ(world.speakerA.calls(u"source_mute"_s).size(), 1);

    // A loses its connection; a call waits for the primary's handler.
    world.speakerA.stop();
    ASSERT_TRUE(waitUntil([&] { return !room->isConnected(); }));
    PendingCall waiting(handler, u"usbhost-1"_s);

    // B takes over but cannot be reached yet; meanwhile A, no longer the primary,
    // comes back. The waiting call must not go to A.
    world.network.unroute(addressB);
    world.makeBPrimary();
    ASSERT_TRUE(waitUntil([&] { return primaryOf(*room) == u"B"_s; }));
    // A restarts and its session reconnects after the release, yet the waiting call must stay
    // pending and A's count stay at one.
    world.speakerA.restart();
    world.retries.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return world.sessionOf(u"A"_s)->isConnected(); }));
    settle();
    EXPECT_FALSE(waiting.isDone());
    EXPECT_EQ(world.speakerA.calls(u"source_mute"_s).size(), 1);

    // Once B is reachable and the retries are released, B's session connects and the waiting call
    // reaches it.
    world.network.route(addressB, world.speakerB);
    world.retries.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return waiting.isDone(); }));
    EXPECT_EQ(waiting.outcome, u"ok"_s);
    EXPECT_EQ(world.speakerB.calls(u"source_mute"_s).size(), 1);

    // A later call also goes to B.
    PendingCall later(handler, u"usbhost-1"_s);
    ASSERT_TRUE(waitUntil([&] { return later.isDone(); }));
    EXPECT_EQ(world.speakerB.calls(u"source_mute"_s).size(), 2);
    EXPECT_EQ(world.speakerA.calls(u"source_mute"_s).size(), 1);
}

TEST(RoomSession, CallWithoutAPrimaryTimesOut)
{
    TwoSpeakers world;
    // With A secondary, both speakers are secondaries and the room has no primary.
    world.model.setSpeaker(u"A"_s, Role::secondary, true, addressA);
    world.model.publish();
    const std::shared_ptr<RoomSession> room = world.roomSessions.session(room1);
    QElapsedTimer elapsed;
    elapsed.start();
    // A 0.3 s bound; the elapsed time is checked against 290 ms, leaving a 10 ms margin.
    PendingCall call(room->rpcHandler(0.3), u"usbhost-1"_s);
    ASSERT_TRUE(waitUntil([&] { return call.isDone(); }));
    EXPECT_EQ(call.outcome, u"timeout"_s);
    EXPECT_GE(elapsed.elapsed(), 290);
    EXPECT_TRUE(world.speakerA.calls().isEmpty());
}

TEST(RoomSession, SourceCommandsReachTheSpeakerAsSent)
{
    TwoSpeakers world;
    const std::shared_ptr<RoomSession> room = world.roomSessions.session(room1);
    const std::shared_ptr<JSONRPCHandler> handler = room->rpcHandler(5.0);
    // The broker speaks for room1 and source "spotify", so each of its calls carries source_id
    // "spotify".
    const NodraBrokerInterface broker(handler, { room1, Storage::SourceIdentifier(u"spotify"_s) });

    int outcomes = 0;
    const auto count = [&](Core::Result<void> result) {
        EXPECT_TRUE(result.isSuccess());
        ++outcomes;
    };
    broker.setVolume(0.35, count);
    Storage::SourceInstance::Positions positions;
    // Key right goes out as handle "R": x 1.5, y -2, rotation 45, no snap (sent as ""), version
    // "2".
    positions.insert(Storage::SourceInstance::Position::Key::right, { 1.5, -2, 45, std::nullopt, u"2"_s });
    broker.setStemPositions(positions, count);
    ASSERT_TRUE(waitUntil([&] { return outcomes == 2; }));
    runTask(broker.activate());

    // One runtime object, spotify0, reports active true. sources() reads it as spotify active, and
    // hdmi, not among the objects, reads false.
    world.speakerA.setManagedObjects(
        { { "/com/olvane/nodra/AudioSource/Runtime/spotify0",
            { { "com.olvane.nodra.AudioSource.Runtime", { { "active", true } } } } } });
    const AudioSourceInterface reader(handler);
    const auto runtime = runTask(reader.sources());
    ASSERT_TRUE(runtime);
    EXPECT_TRUE((*runtime)[u"spotify"_s]);
    EXPECT_FALSE((*runtime)[u"hdmi"_s]);

    // Expects each method on A exactly once. An empty Value is returned when it is absent, so the
    // comparison fails without indexing an empty list.
    const auto callOf = [&](const char* method) {
        const auto calls = world.speakerA.calls(QString::fromUtf8(method));
        EXPECT_EQ(calls.size(), 1) << method;
        return calls.isEmpty() ? JSON::Value() : calls[0].params;
    };
    EXPECT_EQ(callOf("source_set_volume"), (JSON::Value { { "source_id", "spotify" }, { "volume", 0.35 } }));
    EXPECT_EQ(callOf("source_set_stem_positions"),
              (JSON::Value { { "source_id", "spotify" },
                             { "handles",
                               { { "R", { { "x", 1.5 }, { "y", -2 }, { "rotation", 45 }, { "snap_to_nodra", "" },
                                          { "version", "2" } } } } } }));
    EXPECT_EQ(callOf("source_activate"), (JSON::Value { { "source_id", "spotify" } }));
    // sources() goes through the generic "call" method as a D-Bus GetManagedObjects on the
    // ObjectManager interface, with an empty signature and body.
    EXPECT_EQ(callOf("call"), (JSON::Value { { "destination", "com.olvane.nodra.AudioSourceServer" },
                                             { "path", "/com/olvane/nodra/AudioSource/Runtime" },
                                             { "interface", "org.freedesktop.DBus.ObjectManager" },
                                             { "method", "GetManagedObjects" },
                                             { "signature", "" },
                                             { "body", JSON::Value::array() } }));
    // No call went to the secondary B.
    EXPECT_TRUE(world.speakerB.calls().isEmpty());
}

TEST(RoomSessionVendor, SharesOneSessionPerRoomAndOneSpeakerSessionPerSpeaker)
{
    TwoSpeakers world;
    world.model.setRoom(u"r2"_s, { u"A"_s });
    world.model.publish();

    // Four threads ask for room1's session at the same time; each must get the same object as the
    // later call on the main thread.
    std::shared_ptr<RoomSession> fromThreads[4];
    std::vector<std::thread> threads;
    for (auto& slot : fromThreads)
        threads.emplace_back([&world, &slot] { slot = world.roomSessions.session(room1); });
    for (auto& thread : threads)
        thread.join();
    const std::shared_ptr<RoomSession> room = world.roomSessions.session(room1);
    for (const auto& session : fromThreads)
        EXPECT_EQ(session, room);

    const std::shared_ptr<RoomSession> other = world.roomSessions.session(Storage::Room::Identifier(u"r2"_s));
    EXPECT_NE(other, room);
    ASSERT_TRUE(waitUntil([&] { return room->isConnected() && other->isConnected(); }));
    // A is the primary of both rooms, so both hand out A's one session and A sees a single
    // connection.
    EXPECT_EQ(room->nodraSession(), other->nodraSession()) << "both rooms' primary is A";
    EXPECT_EQ(world.speakerA.connectionCount(), 1);

    // A room the model does not hold yet gets its primary once it appears.
    const std::shared_ptr<RoomSession> later = world.roomSessions.session(Storage::Room::Identifier(u"r3"_s));
    settle();
    EXPECT_EQ(later->nodraSession(), nullptr);
    world.model.setRoom(u"r3"_s, { u"A"_s });
    world.model.publish();
    ASSERT_TRUE(waitUntil([&] { return later->isConnected(); }));
    EXPECT_EQ(later->nodraSession(), room->nodraSession());
}
