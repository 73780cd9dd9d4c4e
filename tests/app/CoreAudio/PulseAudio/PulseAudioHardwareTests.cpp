/*
 * Runs the PulseAudio-backed audio layer against a real pulseaudio daemon started for each test,
 * with null sinks standing in for devices. The fixture reads devices and their preferred layouts
 * through the same AudioObject property calls the application makes. The server helper inspects
 * sinks directly, for example their channel maps. The tests cover listing sinks as devices,
 * ChannelLayoutMonitor writing preferred labels through remap sinks, hot-plugging, rewriting and
 * refusing layouts, and running without the server or losing it. SetUp requires the log capture
 * and skips the test when the daemon cannot start.
 */
#include "../CoreAudioTestSupport.h"
#include "LogCapture.h"
#include "PulseAudioServer.h"
#include "TestSupport.h"

#include "CoreAudio/ChannelLayoutMonitor.h"
#include "CoreAudio/PulseAudioHardware.h"

#include <gtest/gtest.h>

#include <map>

using namespace CoreAudio;
using namespace CoreAudioTest;

namespace {

// Evaluated once at static initialisation, before any test runs. SetUp fails every test if
// installing failed.
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// A private pulseaudio daemon per test and the backend connected to it.
class PulseAudioHardwareTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(logCaptureInstalled);
        // A test is skipped, not failed, when pulseaudio cannot run on the machine, and it names
        // the reason.
        if (!server.start())
            GTEST_SKIP() << "pulseaudio could not start, so the sound-server suite is skipped: "
                         << server.failure().toStdString();
    }

    // Each call builds a fresh backend on this test's daemon. Tests call it after adding sinks
    // when those sinks must exist at connection, or before adding them to exercise hot-plugging.
    void connect() { hardware = std::make_shared<PulseAudioHardware>(server.address()); }

    // Device identifiers by name, as the layer reads them. While devices come and go a
    // read can fail (the list grew between asking its size and reading it, a device went
    // away): that gives an empty or partial answer, for polling callers to ask again.
    std::map<QString, AudioObjectID> devicesByName() const
    {
        std::map<QString, AudioObjectID> result;
        try {
            for (AudioObjectID id :
                 AudioObject::system(hardware).getPropertyData<std::vector<AudioObjectID>>(devicesAddress)) {
                try {
                    // A name read for one device can fail while the rest succeed. Devices that
                    // share a name overwrite each other in the map, and the last one listed wins.
                    result[AudioObject(id, hardware).getPropertyData<QString>(nameAddress)] = id;
                } catch (const AudioObject::Error&) {
                }
            }
        } catch (const AudioObject::Error&) {
        }
        return result;
    }
    Labels preferredLabels(AudioObjectID device) const
    {
        return labelsOf(AudioObject(device, hardware).getPropertyData<ChannelLayout>(preferredLayoutAddress));
    }
    std::optional<Labels> preferredLabelsIfPresent(AudioObjectID device) const
    {
        try {
            // Only AudioObject errors turn into nullopt, for example a device that vanished
            // mid-poll. Any other exception still propagates.
            return preferredLabels(device);
        } catch (const AudioObject::Error&) {
            return std::nullopt;
        }
    }
    // The identifier of the one device whose name is exactly the text, or 0.
    AudioObjectID deviceNamed(const QString& name) const
    {
        const auto devices = devicesByName();
        const auto found = devices.find(name);
        return found == devices.end() ? kAudioObjectUnknown : found->second;
    }

    TestSupport::LogCapture log {QStringLiteral("com.olvane.")};
    TestSupport::PulseAudioServer server;
    // Stays null until connect(), so SetUp and a skipped test never touch it.
    std::shared_ptr<PulseAudioHardware> hardware;
};

TEST_F(PulseAudioHardwareTest, ListsTheServersSinksWithTheirDescriptionsAndChannelLabels)
{
    // No channel map is given for this sink, so its device reports eight unknown labels. The other
    // two sinks name their positions.
    ASSERT_GE(server.addNullSink(QStringLiteral("usb_speaker"), 8, QStringLiteral("Olvane Nodra")), 0);
    ASSERT_GE(server.addNullSink(QStringLiteral("desk"), 2, QStringLiteral("Desk Speakers"),
                                 QStringLiteral("front-left,front-right")),
              0);
    ASSERT_GE(server.addNullSink(QStringLiteral("cinema"), 8, QStringLiteral("Zoë Cinema"),
                                 QStringLiteral("front-left,front-right,front-center,lfe,side-left,side-right,"
                                                "rear-left,rear-right")),
              0);
    connect();
    ASSERT_TRUE(hardware->isConnected());

    const auto devices = devicesByName();
    // Exactly three devices: the backend adds no device beyond the server's sinks.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(preferredLabels(devices.at(QStringLiteral("Olvane Nodra"))), unknownLabels(8));
    EXPECT_EQ(preferredLabels(devices.at(QStringLiteral("Desk Speakers"))), stereoLabels);
    EXPECT_EQ(preferredLabels(devices.at(QStringLiteral("Zoë Cinema"))), eightChannelLabels);

    // Other objects and properties are refused with the platform's statuses.
    const auto statusOf = [](auto&& read) {
        // Returns the status of the AudioObject error the read throws, or noErr if it succeeds.
        try {
            read();
        } catch (const AudioObject::Error& error) {
            return error.status();
        }
        return noErr;
    };
    // 9999 is used as an identifier that no sink added here is expected to have.
    EXPECT_EQ(statusOf([&] { AudioObject(9999, hardware).getPropertyData<QString>(nameAddress); }),
              kAudioHardwareBadObjectError);
    EXPECT_EQ(statusOf([&] {
                  AudioObject(devices.begin()->second, hardware)
                      .getPropertyData<QString>({fourCharCode("nope"), kAudioObjectPropertyScopeGlobal, 0});
              }),
              kAudioHardwareUnknownPropertyError);
}

TEST_F(PulseAudioHardwareTest, MonitorGivesSpeakerDevicesTheirLabelsThroughARemapSink)
{
    // Four sinks share the speaker's name but differ in channel count. The monitor has preferred
    // labels for 8, 12 and 14 channels but not for 4.
    for (int channels : {4, 8, 12, 14})
        ASSERT_GE(server.addNullSink(QStringLiteral("nodra_%1").arg(channels), channels, QStringLiteral("Olvane Nodra")),
                  0);
    connect();
    std::map<std::size_t, AudioObjectID> byChannels;
    // Each channel count is distinct, so keying by label count gives one entry per sink. The
    // ASSERT below checks that all four were found.
    for (AudioObjectID id :
         AudioObject::system(hardware).getPropertyData<std::vector<AudioObjectID>>(devicesAddress))
        byChannels[preferredLabels(id).size()] = id;
    ASSERT_EQ(byChannels.size(), 4u);

    // The manager and monitor are built only after the sinks exist, so the monitor acts on all
    // four at construction.
    AudioDeviceManager manager(hardware);
    ChannelLayoutMonitor monitor(manager);

    // Written before the monitor's constructor returned, and read back exactly.
    EXPECT_EQ(preferredLabels(byChannels.at(8)), eightChannelLabels);
    EXPECT_EQ(preferredLabels(byChannels.at(12)), twelveChannelLabels);
    EXPECT_EQ(preferredLabels(byChannels.at(14)), fourteenChannelLabels);
    EXPECT_EQ(preferredLabels(byChannels.at(4)), unknownLabels(4));
    // A count with no preferred label table is logged and left with unknown labels.
    EXPECT_TRUE(log.messages().contains(QStringLiteral("Missing preferred labels for channel count: 4")));

    // What other programs see: a remap sink over each device, channel for channel,
    // carrying the server's positions; a position the server lacks stays auxiliary.
    EXPECT_EQ(server.channelMapOfSink(QStringLiteral("nodra_8.remapped")),
              QStringLiteral("front-left,front-right,front-center,lfe,side-left,side-right,rear-left,rear-right"));
    EXPECT_EQ(server.channelMapOfSink(QStringLiteral("nodra_12.remapped")),
              QStringLiteral("front-left,front-right,front-center,lfe,side-left,side-right,rear-left,rear-right,"
                             "top-front-left,top-front-right,top-rear-left,top-rear-right"));
    // The two labels the server has no position for stay auxiliary, numbered by their channel
    // index: aux8 and aux9.
    EXPECT_EQ(server.channelMapOfSink(QStringLiteral("nodra_14.remapped")),
              QStringLiteral("front-left,front-right,front-center,lfe,side-left,side-right,rear-left,rear-right,"
                             "aux8,aux9,top-front-left,top-front-right,top-rear-left,top-rear-right"));
    // An empty map means no remap sink was made for the unlabelled 4-channel device.
    EXPECT_TRUE(server.channelMapOfSink(QStringLiteral("nodra_4.remapped")).isEmpty());
    // The remap sinks stand for the devices' preferences; they are no devices of their own.
    EXPECT_EQ(manager.devices.value().size(), 4u);

    // Made again (the next launch), the monitor finds the layouts in place.
    log.clear();
    // The three labelled layouts already match, so the log shows three no-update lines and no
    // injection. The 4-channel device has no preferred layout to compare against.
    ChannelLayoutMonitor again(manager);
    EXPECT_EQ(log.messages().filter(QStringLiteral("Layout doesn't need updating: ")).size(), 3);
    EXPECT_TRUE(log.messages().filter(QStringLiteral("Inject")).isEmpty());
}

TEST_F(PulseAudioHardwareTest, DevicesPluggedInLaterAreConfiguredAndUnpluggingTakesTheirRemapSinkAlong)
{
    // Connected before any sink exists, so every device below arrives through the backend's change
    // handling.
    connect();
    AudioDeviceManager manager(hardware);
    ChannelLayoutMonitor monitor(manager);
    EXPECT_TRUE(manager.devices.value().empty());

    const int speakerModule = server.addNullSink(QStringLiteral("usb_speaker"), 12, QStringLiteral("Olvane Nodra"));
    ASSERT_GE(speakerModule, 0);
    ASSERT_GE(server.addNullSink(QStringLiteral("other"), 2, QStringLiteral("Headphones")), 0);
    AudioObjectID speaker = kAudioObjectUnknown;
    // Polls because device arrival and the monitor's write happen after the calls return. speaker
    // keeps its identifier for the re-plug comparison below.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        speaker = deviceNamed(QStringLiteral("Olvane Nodra"));
        // preferredLabelsIfPresent keeps a read that fails mid-change from throwing out of the
        // poll.
        return speaker != kAudioObjectUnknown && preferredLabelsIfPresent(speaker) == twelveChannelLabels
            && deviceNamed(QStringLiteral("Headphones")) != kAudioObjectUnknown;
    }));
    EXPECT_EQ(preferredLabels(deviceNamed(QStringLiteral("Headphones"))), unknownLabels(2))
        << "only the speaker's device is touched";

    // Unloading the module removes the speaker's sink. Its remap sink must go too, leaving only
    // the headphones as a device.
    ASSERT_TRUE(server.unloadModule(speakerModule));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return manager.devices.value().size() == 1; }));
    EXPECT_TRUE(server.channelMapOfSink(QStringLiteral("usb_speaker.remapped")).isEmpty());

    // Plugged in again: a new device, configured again.
    ASSERT_GE(server.addNullSink(QStringLiteral("usb_speaker"), 12, QStringLiteral("Olvane Nodra")), 0);
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const AudioObjectID again = deviceNamed(QStringLiteral("Olvane Nodra"));
        // The re-plugged sink must come back as a different identifier, and the monitor must
        // configure it again.
        return again != kAudioObjectUnknown && again != speaker
            && preferredLabelsIfPresent(again) == twelveChannelLabels;
    }));
    // No line containing "Error" may appear. On failure, the whole log is printed.
    EXPECT_TRUE(log.messages().filter(QStringLiteral("Error")).isEmpty()) << qPrintable(log.messages().join(u'\n'));
}

TEST_F(PulseAudioHardwareTest, WritingAgainReplacesTheRemapSinkAndUnfitLayoutsAreRefused)
{
    ASSERT_GE(server.addNullSink(QStringLiteral("usb_speaker"), 2, QStringLiteral("Olvane Nodra")), 0);
    connect();
    const AudioObject device(deviceNamed(QStringLiteral("Olvane Nodra")), hardware);

    // The first write creates a remap sink. The second write, swapped and with a nonzero
    // coordinate, must replace it.
    device.setPropertyData(preferredLayoutAddress, layoutWithLabels({1, 2}));
    ChannelLayout swapped = layoutWithLabels({2, 1});
    // A nonzero x coordinate checks that coordinates are stored and read back, not only labels.
    swapped.channelDescriptions[0].mCoordinates[0] = -30;
    device.setPropertyData(preferredLayoutAddress, swapped);
    EXPECT_EQ(device.getPropertyData<ChannelLayout>(preferredLayoutAddress), swapped);
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto sinks = server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
        // count() matches substrings, and "usb_speaker.remapped.2" contains
        // "usb_speaker.remapped". A count of 1 therefore means exactly one remap sink line in the
        // listing.
        return sinks && sinks->count(QStringLiteral("usb_speaker.remapped")) == 1;
    })) << "one remap sink per device";
    // The replacement sink has a .2 suffix and the swapped positions.
    EXPECT_EQ(server.channelMapOfSink(QStringLiteral("usb_speaker.remapped.2")), QStringLiteral("front-right,front-left"));

    const auto statusOfWrite = [&](const AudioObject& target, const ChannelLayout& layout) {
        try {
            target.setPropertyData(preferredLayoutAddress, layout);
        } catch (const AudioObject::Error& error) {
            return error.status();
        }
        return noErr;
    };
    // Three labels on a two-channel device are refused as an illegal operation.
    EXPECT_EQ(statusOfWrite(device, layoutWithLabels({1, 2, 3})), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(statusOfWrite(AudioObject(9999, hardware), layoutWithLabels({1, 2})), kAudioHardwareBadObjectError);
    // Neither refused write changes the stored layout, so the swapped one still reads back.
    EXPECT_EQ(device.getPropertyData<ChannelLayout>(preferredLayoutAddress), swapped);
}

TEST_F(PulseAudioHardwareTest, WithoutASoundServerThereAreNoDevicesAndOneNotice)
{
    // The daemon is stopped before connect(), so the backend never connects.
    server.stop();
    connect();
    EXPECT_FALSE(hardware->isConnected());
    AudioDeviceManager manager(hardware);
    ChannelLayoutMonitor monitor(manager);
    EXPECT_TRUE(manager.devices.value().empty());

    const auto entries = log.entries();
    // Exactly one log entry is expected, a notice: the manager and monitor log no errors for the
    // missing server.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].level, Logging::Level::notice);
    EXPECT_TRUE(entries[0].message.startsWith(QStringLiteral("No sound server"))) << qPrintable(entries[0].message);
}

TEST_F(PulseAudioHardwareTest, LosingTheServerEmptiesTheDeviceList)
{
    ASSERT_GE(server.addNullSink(QStringLiteral("usb_speaker"), 8, QStringLiteral("Olvane Nodra")), 0);
    connect();
    AudioDeviceManager manager(hardware);
    ASSERT_EQ(manager.devices.value().size(), 1u);
    // Stopped after the manager has listed the device. The list empties only after the backend
    // notices the loss, so the test waits for it, and the loss is logged once.
    server.stop();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return manager.devices.value().empty(); }));
    EXPECT_EQ(log.messages().filter(QStringLiteral("Lost the sound server")).size(), 1);
}

} // namespace
