// The source controls of a signed-in account: a user session over the fake cloud
// (HTTPS), whose place tree puts the fake speaker (TLS) in the room as its primary;
// the in-memory keychain holds the device key and a fake MQTT client stands in for
// the notification broker.

#include "Sources/NodraSourceInterface.h"

#include "Core/Clock.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "OlvaneCloud/Types/Places.h"
#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Session/User/UserSession.h"
#include "Storage/AccountStorage.h"

#include "../Session/User/UserSessionTestSupport.h"
#include "AccountFixtures.h"
#include "FakeCloud.h"
#include "FakeKeychain.h"
#include "FakeSpeaker.h"
#include "FakeSpeakerNetwork.h"
#include "LogCapture.h"
#include "TestSpeakerAnchors.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace TestSupport;
using namespace UserSessionTests;
using SourceInstance = Storage::SourceInstance;
using Position = SourceInstance::Position;
using Answer = FakeSpeaker::Answer;

namespace {

// Installed before any test runs, so captures of the SourceInterface category below see its
// messages.
const bool logCaptureInstalled = LogCapture::install();
const QString label = u"com.olvane.NodraTower.SourceInterface"_s;
const QString address = u"192.0.2.41"_s;
// Keys of the two sources of room r1 in the place tree.
const SourceInstance::Identifier usb = sourceKey(u"r1"_s, u"usbhost-1"_s);
const SourceInstance::Identifier spotify = sourceKey(u"r1"_s, u"spotify-1"_s);

// A function-local static, so the speaker and the network of every fixture are built from the same
// anchors object, created on first use.
TestSpeakerAnchors& sharedAnchors()
{
    static TestSpeakerAnchors anchors;
    return anchors;
}

// The cloud's place tree: room r1 with the primary NDR1 and the sources usbhost-1
// (active, volume 0.35, playing) and spotify-1.
OlvaneCloud::Types::Places placeTree()
{
    // The primary's address must be the one the fixture routes to the speaker, otherwise the room
    // session has nothing to connect to.
    OlvaneCloud::Types::Nodra primary = cloudNodra(u"NDR1"_s, u"r1"_s);
    primary.placeID = u"p1"_s;
    primary.role = OlvaneCloud::Types::Nodra::Role::primary;
    primary.isOnline = true;
    primary.ipAddress = address;
    OlvaneCloud::Types::Source usbSource = cloudSource(u"usbhost-1"_s, 0.35);
    usbSource.isActive = true;
    // The usb source's controls list play and pause, which the canPlayPause check in the first
    // test expects.
    usbSource.transportControls = OlvaneCloud::Types::Source::TransportControls { true, false, 0, 12.0,
                                                                                  QSet<QString> { u"play"_s, u"pause"_s } };
    OlvaneCloud::Types::Places tree;
    tree.places = { cloudPlace(u"p1"_s, { cloudRoom(u"r1"_s, u"p1"_s, { primary },
                                                     { usbSource, cloudSource(u"spotify-1"_s) }) }) };
    return tree;
}

// A signed-in account whose model has come from the cloud; overlays lapse by a
// clock the test moves.
struct SignedInRoom {
    // The route and the /places answer are set before the session is created, so its first fetch
    // of the place tree and its connection to the speaker find them in place. The clock passes
    // through the configuration, which lets lapse() decide when overlays expire.
    SignedInRoom()
    {
        network.route(address, speaker);
        cloud.setAnswer("GET", "/places", FakeCloud::Answer::json(JSON::encodeValue(placeTree())));
        UserSession::Configuration configuration;
        useCloud(configuration, cloud);
        configuration.paths = temporary.paths;
        configuration.mqttOptions.clientFactory = clients.factory();
        configuration.nodraSessionConfiguration = network.configuration();
        configuration.clock = clock;
        // What the sign-in leaves: the device key confirmed for the session.
        ProvisionalAuthTokenIssuer().confirm(u"user-1"_s, QString::fromLatin1(FakeCloud::sessionID));
        session = UserSession::create(
            OlvaneCloud::Types::Session { QString::fromLatin1(FakeCloud::sessionID),
                                          QString::fromLatin1(FakeCloud::accessToken(u"user-1"_s, 1'900'000'000)) },
            configuration);
        // Kept so tests can read the stored model and its overlays directly.
        storage = session->accountStorage();
    }
    // Signs out, then spins the event loop a few turns so work the session queued can finish
    // before the members it uses are destroyed.
    ~SignedInRoom()
    {
        session->signOut();
        for (int turn = 0; turn < 5; ++turn)
            processEvents();
    }

    // Reads the instance as storage shows it, that is, the cloud's state with any live overlay
    // applied.
    SourceInstance shown(const SourceInstance::Identifier& identifier) const
    {
        return storage->sourceInstances()->elements().value(identifier);
    }
    std::shared_ptr<NodraSourceInterface> controls(const SourceInstance::Identifier& identifier)
    {
        return NodraSourceInterface::create(session, identifier);
    }
    // The place tree has arrived and the room's primary is connected.
    bool connect()
    {
        // Both conditions are needed: the usb source must be in storage and the room's session
        // connected, before commands can reach the speaker.
        return waitUntil([&] {
            return storage->sourceInstances()->elements().contains(usb)
                && session->roomSessions()->session(usb.roomIdentifier)->isConnected();
        });
    }
    // Advances the manual clock by 5001 ms and reapplies overlays, so those that have lapsed by
    // then drop out and the stored state shows again.
    void lapse()
    {
        clock->advance(5001ms);
        storage->applyOverlays();
    }

    // Members are constructed in declaration order and destroyed in reverse, so the keychain,
    // paths, cloud, speaker and clock outlive the session built from them.
    TestSupport::ScopedKeychain keychain;
    TemporaryPaths temporary;
    FakeCloud cloud;
    MQTTTest::FakeClients clients;
    FakeSpeaker speaker { sharedAnchors(), u"NDR1"_s };
    FakeSpeakerNetwork network { sharedAnchors() };
    std::shared_ptr<Core::ManualClock> clock = std::make_shared<Core::ManualClock>();
    std::shared_ptr<UserSession> session;
    std::shared_ptr<Storage::AccountStorage> storage;
};

// Runtime entry for setManagedObjects. Unlike the reply decoding tests it carries only the runtime
// interface.
JSON::Value runtimeObject(bool active)
{
    return { { "com.olvane.nodra.AudioSource.Runtime", { { "active", active } } } };
}

} // namespace

TEST(NodraSourceInterfaceEndToEnd, CommandsShowAtOnceRevertOnErrorsAndRefreshAfterAnActivation)
{
    ASSERT_TRUE(logCaptureInstalled);
    SignedInRoom world;
    // The capture starts before connect() so every command outcome logged in this test is counted.
    LogCapture log(label);
    ASSERT_TRUE(world.connect());
    const auto source = world.controls(usb);
    EXPECT_EQ(source->userSession(), world.session);
    EXPECT_EQ(source->volume(), 0.35);
    EXPECT_TRUE(source->isPlaying());
    EXPECT_TRUE(source->canPlayPause());
    // Each finished command logs one "result = " line. Two lines therefore means the mute and the
    // first pause have both been answered.
    const auto outcomes = [&] { return log.messages().filter(u"result = "_s).size(); };

    // Mute, refused by the speaker: shown at once, then the stored state again.
    world.speaker.setAnswer(u"source_mute"_s, Answer::error(-32000, u"refused"_s));
    // The mute shows at once through an overlay. The speaker's error then removes the overlay
    // before it lapses.
    source->mute();
    EXPECT_TRUE(source->isMuted());
    ASSERT_TRUE(waitUntil([&] { return !source->isMuted(); }));

    // A speaker that takes pause only the legacy way answers with the positional
    // argument error: the paused state stays until the overlay lapses.
    world.speaker.setAnswer(u"source_pause"_s,
                            Answer::error(-32099, u"source_pause() takes 1 positional argument but 2 were given"_s));
    source->pause();
    EXPECT_FALSE(source->isPlaying());
    // Waiting for the outcome and one more round of events proves the legacy-argument error was
    // not undone; only lapse() brings playing back.
    ASSERT_TRUE(waitUntil([&] { return outcomes() == 2; }));
    processEvents();
    EXPECT_FALSE(source->isPlaying());
    world.lapse();
    EXPECT_TRUE(source->isPlaying());
    // The same code with another message undoes it at once.
    world.speaker.setAnswer(u"source_pause"_s, Answer::error(-32099, u"busy"_s));
    // The same error code with a different message counts as a failure, so the overlay is removed
    // without any lapse.
    source->pause();
    EXPECT_FALSE(source->isPlaying());
    ASSERT_TRUE(waitUntil([&] { return source->isPlaying(); }));

    // Activating spotify: the speaker no longer runs the USB input.
    world.speaker.setManagedObjects({ { "/com/olvane/nodra/AudioSource/Runtime/usbhost0", runtimeObject(false) },
                                      { "/com/olvane/nodra/AudioSource/Runtime/spotify0", runtimeObject(true) } });
    world.controls(spotify)->activate();
    EXPECT_TRUE(world.shown(spotify).isActive);
    ASSERT_TRUE(waitUntil([&] { return !world.shown(usb).isActive; }));
    EXPECT_TRUE(world.shown(spotify).isActive);
    ASSERT_EQ(world.speaker.calls(u"source_activate"_s).size(), 1);
    EXPECT_EQ(world.speaker.calls(u"source_activate"_s)[0].params, (JSON::Value { { "source_id", "spotify-1" } }));
    // After the lapse usb reads active again, because the cloud's place tree still says so.
    world.lapse();
    EXPECT_TRUE(world.shown(usb).isActive) << "until the cloud says otherwise";
}

TEST(NodraSourceInterfaceEndToEnd, VolumeDragKeepsOneCallInFlightAndEndsOnTheLastValue)
{
    SignedInRoom world;
    ASSERT_TRUE(world.connect());
    const auto source = world.controls(usb);

    // The speaker answers each volume call 200 ms after it arrives.
    world.speaker.setAnswer(u"source_set_volume"_s, Answer::withheld());
    std::vector<qint64> arrivals;
    std::vector<double> sent;
    int mostInFlight = 0;
    int shownOnArrival = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    // For each volume call this records its arrival time and value, whether the value was already
    // shown, and the highest number of unanswered calls.
    QObject::connect(&world.speaker, &FakeSpeaker::callReceived, [&] {
        const FakeSpeaker::Call& call = world.speaker.calls().last();
        if (call.method != u"source_set_volume"_s)
            return;
        arrivals.push_back(elapsed.elapsed());
        sent.push_back(call.params["volume"].get<double>());
        shownOnArrival += source->volume() == sent.back() ? 1 : 0;
        mostInFlight = std::max(mostInFlight, world.speaker.withheldCount());
        QTimer::singleShot(200ms, &world.speaker, [&] { world.speaker.answerWithheld(Answer::result("OK")); });
    });

    // The drag sends 100 steps 10 ms apart, volumes 0.01 to 1.00, far faster than the speaker
    // answers.
    int next = 0;
    QTimer drag;
    QObject::connect(&drag, &QTimer::timeout, [&] {
        source->setVolume(++next / 100.0);
        if (next == 100)
            drag.stop();
    });
    drag.start(10ms);
    ASSERT_TRUE(waitUntil([&] { return !drag.isActive(); }, 10s));
    // Finished only when the last value, 1.0, has been sent and answered.
    ASSERT_TRUE(waitUntil([&] { return !sent.empty() && sent.back() == 1.0 && world.speaker.withheldCount() == 0; },
                          10s));

    // Only one call is in flight at a time. Values set meanwhile are folded together, so fewer
    // calls than steps go out, rising, spaced at least 66 ms apart, and the final 1.0 still
    // arrives.
    EXPECT_EQ(mostInFlight, 1);
    EXPECT_EQ(shownOnArrival, int(sent.size())) << "each sent value shows before the speaker has it";
    EXPECT_GE(sent.size(), 3u);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    for (size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_GE(arrivals[i] - arrivals[i - 1], 66) << "call " << i;
    // Each volume overlay replaces the previous one instead of stacking, so a single overlay
    // remains.
    EXPECT_EQ(world.storage->overlays().size(), 1) << "each volume overlay replaced the one before";
    EXPECT_EQ(source->volume(), 1.0);
    EXPECT_EQ(world.shown(usb).volume, 1.0);
}

TEST(NodraSourceInterfaceEndToEnd, StemPlacementsArePacedAndEndOnTheLastMap)
{
    SignedInRoom world;
    ASSERT_TRUE(world.connect());
    const auto source = world.controls(usb);
    // Answers come 200 ms late, yet placements, unlike volume, are not meant to wait for them.
    world.speaker.setAnswer(u"source_set_stem_positions"_s, Answer::result("OK").after(200ms));
    // Each placement is sent right after its overlay shows it.
    std::vector<qint64> sendTimes;
    QElapsedTimer elapsed;
    elapsed.start();
    // Follows the usb positions in storage: duplicates are removed and dropFirst skips the current
    // value, so each entry is a newly shown placement.
    Core::Subscription shownPlacements =
        world.storage->sourceInstances()
            ->publisher(usb)
            .map([](const std::optional<SourceInstance>& instance) { return instance->positions; })
            .removeDuplicates()
            .dropFirst()
            .sink([&](const SourceInstance::Positions&) { sendTimes.push_back(elapsed.elapsed()); });

    // A single left handle whose x is step / 100, so step 100 gives x 1.0. The snap value is
    // absent and the version is "3".
    const auto placement = [](int step) {
        SourceInstance::Positions positions;
        positions.insert(Position::Key::left, Position { step / 100.0, 0.5, 90, std::nullopt, u"3"_s });
        return positions;
    };
    int next = 0;
    QTimer drag;
    QObject::connect(&drag, &QTimer::timeout, [&] {
        source->setStemPositions(placement(++next));
        if (next == 100)
            drag.stop();
    });
    drag.start(10ms);
    ASSERT_TRUE(waitUntil([&] { return !drag.isActive(); }, 10s));
    const auto lastSent = [&] {
        const QList<FakeSpeaker::Call> calls = world.speaker.calls(u"source_set_stem_positions"_s);
        return calls.isEmpty() ? JSON::Value() : calls.last().params;
    };
    // The wire form of placement(100): the left key is sent as "L", the absent snap value as an
    // empty string, and the rotation as a double.
    const JSON::Value expected = { { "source_id", "usbhost-1" },
                                   { "handles",
                                     { { "L", { { "x", 1.0 }, { "y", 0.5 }, { "rotation", 90.0 }, { "snap_to_nodra", "" },
                                                { "version", "3" } } } } } };
    ASSERT_TRUE(waitUntil([&] { return lastSent() == expected; }, 5s)) << lastSent().dump();
    const int calls = int(world.speaker.calls(u"source_set_stem_positions"_s).size());
    // Every shown placement matched exactly one sent call. The calls are spaced at least 32 ms
    // apart but not held back by the slow answers.
    EXPECT_EQ(int(sendTimes.size()), calls);
    EXPECT_GE(calls, 10) << "placements are not held back by answers";
    for (size_t i = 1; i < sendTimes.size(); ++i)
        EXPECT_GE(sendTimes[i] - sendTimes[i - 1], 32) << "call " << i;
    // Storage ends on the last placement of the drag.
    EXPECT_EQ(world.shown(usb).positions, placement(100));
}

