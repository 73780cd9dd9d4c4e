/*
 * Tests NodraSourceInterface against a fake speaker on a fake network, with an account storage
 * whose overlays age only by a manual clock. SourceRoom builds each test's world: it routes the
 * speaker, stores two rooms, a primary speaker and four source instances, then makes interfaces by
 * identifier through the room session vendor. A command shows at once as an overlay in storage. A
 * speaker error cancels that overlay, and a success keeps it until lapse() moves the clock past
 * its lifetime and the model drops it. barrier() depends on answers coming in order, and the tests
 * read the interface's logged result and timing lines through LogCapture.
 */
#include "Sources/NodraSourceInterface.h"

#include "Core/Clock.h"
#include "Session/Nodra/NodraSessionVendor.h"
#include "Session/Room/RoomSession.h"
#include "Session/Room/RoomSessionVendor.h"
#include "Storage/AccountStorage.h"

#include "AccountFixtures.h"
#include "FakeSpeaker.h"
#include "FakeSpeakerNetwork.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TestSpeakerAnchors.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace TestSupport;
using SourceInstance = Storage::SourceInstance;
using Control = SourceInstance::TransportControl::Control;
using Position = SourceInstance::Position;
using Answer = FakeSpeaker::Answer;

namespace {

// Installed once during static initialisation; tests that read captured lines assert this
// succeeded first.
const bool logCaptureInstalled = LogCapture::install();
// The logging category the tests capture; the interface's "result = ..." and timing lines appear
// under it.
const QString label = u"com.olvane.NodraTower.SourceInterface"_s;
// Routed to the fake speaker and stored as the primary speaker's address, so the room session
// reaches the fake.
const QString address = u"192.0.2.40"_s;

// usb, spotify and bluetooth belong to room r1. otherRoomHdmi is in r2 so refreshes can be checked
// to stay inside one room, and missing is never stored.
const SourceInstance::Identifier usb = sourceKey(u"r1"_s, u"usbhost-1"_s);
const SourceInstance::Identifier spotify = sourceKey(u"r1"_s, u"spotify-1"_s);
const SourceInstance::Identifier bluetooth = sourceKey(u"r1"_s, u"bluetooth-1"_s);
const SourceInstance::Identifier otherRoomHdmi = sourceKey(u"r2"_s, u"hdmi-1"_s);
const SourceInstance::Identifier missing = sourceKey(u"r1"_s, u"file-9"_s);

// A function-local static, so the speaker and the network of every SourceRoom share one anchor
// set, built on first use.
TestSpeakerAnchors& sharedAnchors()
{
    static TestSpeakerAnchors anchors;
    return anchors;
}

// One runtime interface entry carrying only the active flag.
JSON::Value runtimeObject(bool active)
{
    return { { "com.olvane.nodra.AudioSource.Runtime", { { "active", active } } } };
}

// The managed objects of a speaker that runs the named sources and not the others.
JSON::Value runtime(std::initializer_list<std::pair<const char*, bool>> sources)
{
    // Keys are object paths ending in names such as usbhost0, not source identifiers such as
    // usbhost-1. The activation test shows usbhost-1 and spotify-1 still match these paths while
    // bluetooth-1 matches none.
    JSON::Value objects = JSON::Value::object();
    for (const auto& [name, active] : sources)
        objects[std::string("/com/olvane/nodra/AudioSource/Runtime/") + name] = runtimeObject(active);
    return objects;
}

// Room r1 with its primary speaker on the fake network and the sources usbhost-1
// (active, volume 0.35, playing, muted), spotify-1 and bluetooth-1 (active); room r2
// with hdmi-1 (active). Overlays expire by a clock the test moves.
struct SourceRoom {
    // The speaker is routed before anything is stored. Whatever the comment above says, spotify-1
    // is stored inactive, unmuted and not playing, so activate, mute and play on it change what is
    // shown. usb-1 is stored active, muted and playing, so the opposite commands change it.
    SourceRoom()
    {
        network.route(address, speaker);
        Storage::Room room1 = storedRoom(u"r1"_s);
        room1.nodraIdentifiers = { Storage::Nodra::SerialNumber(u"NDR1"_s) };
        Storage::Nodra primary = storedNodra(u"NDR1"_s);
        primary.role = Storage::Nodra::Role::primary;
        primary.isOnline = true;
        primary.ipAddress = address;

        SourceInstance usbSource = storedSource(u"r1"_s, u"usbhost-1"_s, 0.35);
        usbSource.isActive = true;
        usbSource.isMuted = true;
        usbSource.transportControl.isPlaying = true;
        SourceInstance spotifySource = storedSource(u"r1"_s, u"spotify-1"_s);
        spotifySource.isActive = false;
        SourceInstance bluetoothSource = storedSource(u"r1"_s, u"bluetooth-1"_s);
        bluetoothSource.isActive = true;
        SourceInstance hdmiSource = storedSource(u"r2"_s, u"hdmi-1"_s);
        hdmiSource.isActive = true;

        Storage::AccountStorage::Update update;
        update.rooms = Storage::AccountStorage::UpdateMethod<Storage::Room>::replace(
            { { room1.identifier(), room1 }, { Storage::RoomIdentifier(u"r2"_s), storedRoom(u"r2"_s) } });
        update.nodras = Storage::AccountStorage::UpdateMethod<Storage::Nodra>::replace({ { primary.serialNumber(), primary } });
        // Replacing with an empty set clears the source instances, so only the four patched in
        // below exist.
        update.sourceInstances = Storage::AccountStorage::UpdateMethod<SourceInstance>::replace({});
        storage->apply(update);
        for (const SourceInstance& source : { usbSource, spotifySource, bluetoothSource, hdmiSource })
            store(source);
    }

    // Puts the source into the model as a backing would.
    void store(const SourceInstance& source)
    {
        Storage::AccountStorage::Update update;
        update.sourceInstances = Storage::AccountStorage::UpdateMethod<SourceInstance>::patch(
            { Storage::AccountStorage::EntityPatch<SourceInstance>::insert(source) });
        storage->apply(update);
    }
    // Reads the model as it is shown, with any live overlays applied rather than only the stored
    // values.
    SourceInstance shown(const SourceInstance::Identifier& identifier) const
    {
        return storage->sourceInstances()->elements().value(identifier);
    }
    // Each call makes a new interface, bound to this world's storage and room sessions.
    std::shared_ptr<NodraSourceInterface> controls(const SourceInstance::Identifier& identifier)
    {
        return NodraSourceInterface::create(storage, roomSessions, identifier);
    }
    // Every commanding test waits here first. usb.roomIdentifier is r1, the room of each
    // identifier these tests command.
    bool connect() { return waitUntil([&] { return roomSessions->session(usb.roomIdentifier)->isConnected(); }); }
    // The clock passes the lifetime of every overlay made so far, and the model
    // drops them.
    void lapse()
    {
        // Chosen to pass every overlay's lifetime. The refresh test shows that lifetime is longer
        // than 4 s.
        clock->advance(5001ms);
        // Overlays are dropped here, after the clock has moved, so both steps are needed.
        storage->applyOverlays();
    }
    // Waits until every earlier command has had its answer: answers come in order,
    // and this one is logged.
    void barrier(NodraSourceInterface& source, LogCapture& log)
    {
        // Both success and failure lines contain "result = ", so this counts every answered
        // command.
        const auto results = [&] { return log.messages().filter(u"result = "_s).size(); };
        const qsizetype before = results();
        // skipToNext is the probe. Once its own result line appears, every command sent before it
        // has been answered.
        source.skipToNext();
        ASSERT_TRUE(waitUntil([&] { return results() > before; }));
        // Lets handlers queued by those answers, such as cancelling an overlay, run before the
        // test checks.
        processEvents();
    }

    FakeSpeaker speaker { sharedAnchors(), u"NDR1"_s };
    FakeSpeakerNetwork network { sharedAnchors() };
    // Storage takes this clock, so overlays expire and timings are measured only when a test
    // advances it.
    std::shared_ptr<Core::ManualClock> clock = std::make_shared<Core::ManualClock>();
    std::shared_ptr<Storage::AccountStorage> storage = Storage::AccountStorage::create({}, clock);
    std::shared_ptr<NodraSessionVendor> nodraSessions =
        std::make_shared<NodraSessionVendor>(storage, network.configuration());
    // Room sessions are built on the speaker sessions, and the interfaces send their commands
    // through them.
    std::shared_ptr<RoomSessionVendor> roomSessions = std::make_shared<RoomSessionVendor>(storage, nodraSessions);
};

// Runs the event loop for a while, so that anything due within it happens.
void runFor(std::chrono::milliseconds duration)
{
    // Measures real time, unlike the manual clock, for waits on the interface's own timers.
    QElapsedTimer elapsed;
    elapsed.start();
    // Each pass is bounded to 10 ms, so the deadline is checked often.
    while (elapsed.elapsed() < duration.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

// Counts what a publisher delivers after subscribing.
template <typename T>
struct Recorder {
    // The publisher delivers its current value on subscribing. clear() runs after the subscription
    // exists, so values holds only later changes.
    explicit Recorder(const Core::Publisher<T>& publisher)
        : subscription(publisher.sink([this](const T& value) { values.push_back(value); }))
    {
        values.clear();
    }
    // Declared before the subscription, so the subscription is destroyed first and never writes
    // into a destroyed vector.
    std::vector<T> values;
    Core::Subscription subscription;
};

} // namespace

TEST(NodraSourceInterface, MirrorsTheStoredInstance)
{
    ASSERT_TRUE(logCaptureInstalled);
    SourceRoom world;
    // Starts from the stored usb instance, so volume 0.35, muted and playing carry over into the
    // store below.
    SourceInstance stored = world.shown(usb);
    stored.metadata = { u"Artist"_s, u"Album"_s, u"Title"_s, 215.5 };
    stored.transportControl.position = 12.0;
    // Only pause is supported, yet the expectations show canSeek and canPlayPause true while both
    // skip flags stay false.
    stored.transportControl.supportedControls = { Control::pause };
    // An unauthenticated auth record, so needsAuthentication reads true.
    stored.auth = SourceInstance::Auth { false, u"ada"_s };
    world.store(stored);

    const auto source = world.controls(usb);
    EXPECT_EQ(source->volume(), 0.35);
    EXPECT_TRUE(source->isMuted());
    EXPECT_TRUE(source->needsAuthentication());
    EXPECT_EQ(source->artist(), u"Artist"_s);
    EXPECT_EQ(source->album(), u"Album"_s);
    EXPECT_EQ(source->title(), u"Title"_s);
    EXPECT_EQ(source->duration(), 215.5);
    EXPECT_TRUE(source->isPlaying());
    EXPECT_EQ(source->position(), 12.0);
    EXPECT_TRUE(source->canSeek());
    EXPECT_TRUE(source->canPlayPause()) << "pause alone allows play/pause";
    EXPECT_FALSE(source->canSkipToPrevious());
    EXPECT_FALSE(source->canSkipToNext());

    // A transport change with the same controls recomputes none of their flags; an
    // authenticated source needs nothing.
    Recorder<bool> canPlayPause(source->canPlayPausePublisher());
    // Both recorders see only what the stores below change. isPlaying flips once, and canPlayPause
    // is not redelivered because the controls are unchanged.
    Recorder<bool> isPlaying(source->isPlayingPublisher());
    stored.transportControl.isPlaying = false;
    stored.auth->isAuthenticated = true;
    world.store(stored);
    EXPECT_TRUE(canPlayPause.values.empty());
    EXPECT_EQ(isPlaying.values, std::vector<bool> { false });
    EXPECT_FALSE(source->needsAuthentication());

    // Replacing pause with next and previous turns canPlayPause off exactly once and both skip
    // flags on.
    stored.transportControl.supportedControls = { Control::next, Control::previous };
    world.store(stored);
    EXPECT_EQ(canPlayPause.values, std::vector<bool> { false });
    EXPECT_TRUE(source->canSkipToNext());
    EXPECT_TRUE(source->canSkipToPrevious());

    // The instance leaves the model: every value shows its absent state.
    Storage::AccountStorage::Update removal;
    // Removing the entry, rather than storing a blank instance, is what makes the getters show
    // their absent defaults.
    removal.sourceInstances = Storage::AccountStorage::UpdateMethod<SourceInstance>::patch(
        { Storage::AccountStorage::EntityPatch<SourceInstance>::remove(usb) });
    world.storage->apply(removal);
    EXPECT_EQ(source->volume(), 0.0);
    EXPECT_FALSE(source->isMuted());
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(source->position(), std::nullopt);
    EXPECT_EQ(source->title(), std::nullopt);
    EXPECT_FALSE(source->canSeek());
    EXPECT_FALSE(source->canSkipToNext());
    EXPECT_FALSE(source->canPlayPause());
}

TEST(NodraSourceInterface, AnInstanceTheModelLacksShowsDefaultsAndStillSends)
{
    SourceRoom world;
    ASSERT_TRUE(world.connect());
    // missing is never stored, but the interface still builds and commands reach the speaker.
    const auto source = world.controls(missing);
    EXPECT_EQ(source->volume(), 0.0);
    EXPECT_FALSE(source->isMuted());
    EXPECT_FALSE(source->needsAuthentication());
    EXPECT_FALSE(source->canSeek());
    EXPECT_EQ(source->artist(), std::nullopt);
    EXPECT_TRUE(world.speaker.calls().isEmpty()) << "making the controls sends nothing";

    source->mute();
    // The mute overlay changes how a stored entry is shown and does not create one for an absent
    // instance.
    EXPECT_FALSE(world.storage->sourceInstances()->elements().contains(missing)) << "an overlay makes no entry";
    ASSERT_TRUE(waitUntil([&] { return !world.speaker.calls(u"source_mute"_s).isEmpty(); }));
    // Only the source part of the identifier goes out ("file-9"); the room is not sent.
    EXPECT_EQ(world.speaker.calls(u"source_mute"_s)[0].params, (JSON::Value { { "source_id", "file-9" } }));
}

TEST(NodraSourceInterface, CommandsShowAtOnceRevertOnAnErrorAndLapseAfterSuccess)
{
    struct Row {
        const char* name;
        SourceInstance::Identifier instance;
        std::function<void(NodraSourceInterface&)> command;
        const char* method;
        std::function<bool(const NodraSourceInterface&, const SourceInstance&)> shown;
        bool expected;
    };
    // Checks that the interface publishes the same value the model shows, overlays included.
    const auto muted = [](const NodraSourceInterface& controls, const SourceInstance& model) {
        EXPECT_EQ(controls.isMuted(), model.isMuted) << "the published value follows the model";
        return model.isMuted;
    };
    const auto playing = [](const NodraSourceInterface& controls, const SourceInstance& model) {
        EXPECT_EQ(controls.isPlaying(), model.transportControl.isPlaying);
        return model.transportControl.isPlaying;
    };
    // Active has no getter on the interface, so only the model is checked.
    const auto active = [](const NodraSourceInterface&, const SourceInstance& model) { return model.isActive; };
    const Row rows[] = {
        { "mute", spotify, &NodraSourceInterface::mute, "source_mute", muted, true },
        { "unmute", usb, &NodraSourceInterface::unmute, "source_unmute", muted, false },
        { "play", spotify, &NodraSourceInterface::play, "source_play", playing, true },
        { "pause", usb, &NodraSourceInterface::pause, "source_pause", playing, false },
        { "activate", spotify, &NodraSourceInterface::activate, "source_activate", active, true },
        { "deactivate", usb, &NodraSourceInterface::deactivate, "source_deactivate", active, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh world per row, so one row's overlays, scripted answers and calls cannot leak
        // into the next.
        SourceRoom world;
        LogCapture log(label);
        ASSERT_TRUE(world.connect());
        const auto source = world.controls(row.instance);
        const auto shown = [&] { return row.shown(*source, world.shown(row.instance)); };
        // Precondition: the command must change the shown value, or the before and after checks
        // would prove nothing.
        ASSERT_NE(shown(), row.expected);

        // The first attempt is refused, so its overlay must be cancelled.
        world.speaker.setAnswer(QString::fromLatin1(row.method), Answer::error(-32000, u"refused"_s));
        row.command(*source);
        EXPECT_EQ(shown(), row.expected) << "before any answer";
        ASSERT_TRUE(waitUntil([&] { return shown() != row.expected; })) << "the error cancels the overlay";
        const QList<FakeSpeaker::Call> calls = world.speaker.calls(QString::fromLatin1(row.method));
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls[0].params, (JSON::Value { { "source_id", row.instance.sourceIdentifier.rawValue().toStdString() } }));
        // Exactly one failure line, belonging to the refused command.
        EXPECT_EQ(log.messages().filter(u"result = failure("_s).size(), 1) << log.messages().join(u'\n').toStdString();

        // Clearing the script lets the speaker answer this method successfully again.
        world.speaker.clearScript(QString::fromLatin1(row.method));
        row.command(*source);
        world.barrier(*source, log);
        EXPECT_EQ(shown(), row.expected) << "a success keeps the overlay";
        world.lapse();
        // After the lapse the stored value shows again, because the success never changed storage.
        EXPECT_NE(shown(), row.expected) << "until it lapses";
    }
}

TEST(NodraSourceInterface, AFailingOlderCommandNeverUndoesANewerOne)
{
    SourceRoom world;
    LogCapture log(label);
    ASSERT_TRUE(world.connect());
    // spotify is stored unmuted, so isMuted alone cannot show which overlay survived; the overlay
    // count below does.
    const auto source = world.controls(spotify);
    // mute's request is held unanswered. unmute is not scripted and gets answered.
    world.speaker.setAnswer(u"source_mute"_s, Answer::withheld());
    source->mute();
    source->unmute();
    // One held call means mute reached the speaker and is waiting.
    ASSERT_TRUE(waitUntil([&] { return world.speaker.withheldCount() == 1; }));
    // Makes sure unmute has been answered before mute fails.
    world.barrier(*source, log);
    world.speaker.answerWithheld(Answer::error(-32000, u"refused"_s));
    ASSERT_TRUE(waitUntil([&] { return !log.messages().filter(u"result = failure("_s).isEmpty(); }));
    processEvents();
    EXPECT_FALSE(source->isMuted());
    // The failing mute did not take away the overlay of the newer unmute.
    EXPECT_EQ(world.storage->overlays().size(), 1) << "the unmute overlay stays";

    // Overlays of different kinds live side by side.
    source->play();
    // A second overlay, of the transport kind, joins the mute one instead of replacing it.
    EXPECT_TRUE(source->isPlaying());
    EXPECT_EQ(world.storage->overlays().size(), 2);
}

TEST(NodraSourceInterface, PlayAndPauseKeepTheirOverlayForThePositionalArgumentError)
{
    // The -32099 code with this phrase keeps the overlay. Other text may surround the phrase
    // (second row), but it must match in case (last row), and a different code (fourth row) does
    // not qualify.
    const QString positional = u"source_play() takes 1 positional argument but 2 were given"_s;
    const struct {
        const char* method;
        qint64 code;
        QString message;
        bool kept;
    } rows[] = {
        { "source_play", -32099, positional, true },
        { "source_pause", -32099, u"pause(): takes 1 positional argument but 2 were given!"_s, true },
        { "source_play", -32099, u"busy"_s, false },
        { "source_play", -32000, positional, false },
        { "source_play", -32099, u"Takes 1 positional argument but 2 were given"_s, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message.toStdString() + " " + row.method);
        SourceRoom world;
        LogCapture log(label);
        ASSERT_TRUE(world.connect());
        // Play rows use spotify, which is stored not playing, and pause rows use usb, which is
        // stored playing, so each command changes isPlaying.
        const bool play = QLatin1String(row.method) == "source_play"_L1;
        const auto source = world.controls(play ? spotify : usb);
        world.speaker.setAnswer(QString::fromLatin1(row.method), Answer::error(row.code, row.message));
        play ? source->play() : source->pause();
        world.barrier(*source, log);
        // A kept overlay shows the commanded state, and a cancelled one shows the stored state
        // again.
        EXPECT_EQ(source->isPlaying(), row.kept ? play : !play);
        // The error is logged in full, whether or not the overlay was kept.
        EXPECT_TRUE(log.messages().contains(u"result = failure(Error(code: "_s + QString::number(row.code)
                                            + u", message: \""_s + row.message + u"\"))"_s))
            << log.messages().join(u'\n').toStdString();
        world.lapse();
        // Even a kept overlay lapses, and then the stored state shows.
        EXPECT_EQ(source->isPlaying(), !play);
    }
}

TEST(NodraSourceInterface, ActivationRefreshesTheRoomFromTheSpeakersRuntime)
{
    struct Row {
        const char* name;
        std::optional<JSON::Value> managedObjects; // none: the read fails
        bool usbShown;
        bool spotifyShown;
    };
    // The usb column follows the runtime's usbhost0 flag. spotify stays shown active in every row,
    // even when the runtime reports it inactive, because the activation was confirmed. On a failed
    // read, usb keeps its stored true.
    const Row rows[] = {
        { "usbhost stopped", runtime({ { "usbhost0", false }, { "spotify0", true } }), false, true },
        // The speaker has not caught up with the activation it confirmed.
        { "report lags", runtime({ { "usbhost0", false }, { "spotify0", false } }), false, true },
        { "usbhost runs on", runtime({ { "usbhost0", true }, { "spotify0", true } }), true, true },
        { "failed read", std::nullopt, true, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SourceRoom world;
        LogCapture log(label);
        LogCapture readerLog(u"com.olvane.NodraTower.AudioSourceInterface"_s);
        ASSERT_TRUE(world.connect());
        if (row.managedObjects)
            world.speaker.setManagedObjects(*row.managedObjects);
        else
            world.speaker.setAnswer(u"call"_s, Answer::error(-32603, u"no object manager"_s));
        const auto source = world.controls(spotify);
        source->activate();
        // Activation is followed by a read of the speaker's managed objects through "call".
        ASSERT_TRUE(waitUntil([&] { return !world.speaker.calls(u"call"_s).isEmpty(); }));
        world.barrier(*source, log);
        processEvents();

        EXPECT_EQ(world.shown(usb).isActive, row.usbShown);
        EXPECT_EQ(world.shown(spotify).isActive, row.spotifyShown);
        EXPECT_TRUE(world.shown(bluetooth).isActive) << "a source of no known kind stays active";
        EXPECT_TRUE(world.shown(otherRoomHdmi).isActive) << "another room is never touched";
        EXPECT_EQ(world.storage->overlays().size(), 1) << "the refresh replaces the activation's overlay";
        // The prefix message is logged only when a read result is processed; a failed read never
        // reaches it.
        if (row.managedObjects) {
            EXPECT_TRUE(readerLog.messages().contains(
                u"Could not find matching source prefix for identifier: bluetooth-1"_s));
        }

        world.lapse();
        // Nothing was written to storage: after the lapse, the stored usb-active and
        // spotify-inactive state returns.
        EXPECT_TRUE(world.shown(usb).isActive);
        EXPECT_FALSE(world.shown(spotify).isActive);
    }
}

TEST(NodraSourceInterface, RefreshOverlayStartsItsLifetimeAnew)
{
    SourceRoom world;
    ASSERT_TRUE(world.connect());
    // The runtime read is held, so its answer can arrive late on the manual clock.
    world.speaker.setAnswer(u"call"_s, Answer::withheld());
    const auto source = world.controls(spotify);
    source->activate();
    ASSERT_TRUE(waitUntil([&] { return world.speaker.withheldCount() == 1; }));
    // The activation's overlay is already 4 s old when the refresh answer arrives.
    world.clock->advance(4s);
    // The managed-objects map is the only element of body, and it reports usbhost0 as stopped.
    world.speaker.answerWithheld(Answer::result({ { "sender", ":1.7" },
                                                  { "signature", "a{oa{sa{sv}}}" },
                                                  { "body", JSON::Value::array({ runtime({ { "usbhost0", false } }) }) } }));
    ASSERT_TRUE(waitUntil([&] { return !world.shown(usb).isActive; }));
    world.clock->advance(4s);
    world.storage->applyOverlays();
    // The activation's overlay would have lapsed by now. spotify stays active through the
    // refresh's overlay, whose lifetime began when the refresh was applied.
    EXPECT_TRUE(world.shown(spotify).isActive) << "8 seconds after the activation, 4 after the refresh";
    EXPECT_FALSE(world.shown(usb).isActive);
}

TEST(NodraSourceInterface, VolumeCommandsLogTheirTimingByTheModelsClock)
{
    SourceRoom world;
    LogCapture log(label);
    ASSERT_TRUE(world.connect());
    const auto source = world.controls(usb);
    world.speaker.setAnswer(u"source_set_volume"_s, Answer::withheld());
    const auto timingLines = [&] {
        QStringList lines = log.messages();
        // Keeps only the lines that contain " second", the timing lines.
        lines.removeIf([](const QString& line) { return !line.contains(u" second"_s); });
        return lines;
    };

    // Sent at clock time 0 and answered after 250 ms, giving "took 0.25 seconds".
    source->setVolume(0.5);
    ASSERT_TRUE(waitUntil([&] { return world.speaker.withheldCount() == 1; }));
    world.clock->advance(250ms);
    world.speaker.answerWithheld(Answer::result("OK"));
    ASSERT_TRUE(waitUntil([&] { return log.messages().contains(u"result = success"_s); }));
    world.clock->advance(250ms);
    // Sent 500 ms after the first send ("0.5 seconds since last") and answered with no advance
    // ("took 0 seconds").
    source->setVolume(0.6);
    ASSERT_TRUE(waitUntil([&] { return world.speaker.withheldCount() == 1; }));
    world.speaker.answerWithheld(Answer::error(-32000, u"refused"_s));
    ASSERT_TRUE(waitUntil([&] { return timingLines().size() == 3; }));
    EXPECT_EQ(timingLines(), (QStringList { u"Volume update took 0.25 seconds"_s,
                                            u"0.5 seconds since last volume sent"_s,
                                            u"Volume update took 0 seconds"_s }));
    // The error cancels the 0.6 overlay and the stored 0.35 shows again.
    ASSERT_TRUE(waitUntil([&] { return source->volume() == 0.35; })) << "the stored volume shows again";

    // The failed command completed too: the next value goes out.
    world.speaker.clearScript(u"source_set_volume"_s);
    source->setVolume(0.7);
    // The count of 3 covers 0.5, 0.6 and 0.7, so the refused command no longer blocks later sends.
    ASSERT_TRUE(waitUntil([&] { return world.speaker.calls(u"source_set_volume"_s).size() == 3; }));
}

TEST(NodraSourceInterface, ReleasedControlsSendNoHeldValue)
{
    SourceRoom world;
    ASSERT_TRUE(world.connect());
    auto source = world.controls(usb);
    world.speaker.setAnswer(u"source_set_volume"_s, Answer::withheld());
    source->setVolume(0.5);
    ASSERT_TRUE(waitUntil([&] { return world.speaker.withheldCount() == 1; }));
    // Past the throttle: pending behind the call in flight.
    source->setVolume(0.9);
    ASSERT_TRUE(waitUntil([&] { return world.shown(usb).volume == 0.5 && source->volume() == 0.5; }));
    runFor(150ms);
    // The first map goes out at once; the second waits for the interval's end.
    source->setStemPositions({});
    source->setStemPositions({ { Storage::SourceInstance::Position::Key::center, {} } });
    // Releases the interface while the volume call is still unanswered and the second map is still
    // waiting.
    source.reset();

    world.speaker.answerWithheld(Answer::result("OK"));
    // Long enough for the held volume and the waiting map to go out if either had survived the
    // release.
    runFor(300ms);
    EXPECT_EQ(world.speaker.calls(u"source_set_volume"_s).size(), 1);
    EXPECT_EQ(world.speaker.calls(u"source_set_stem_positions"_s).size(), 1);
    EXPECT_EQ(world.shown(usb).volume, 0.5) << "the overlay of the command in flight stays until it lapses";
}
