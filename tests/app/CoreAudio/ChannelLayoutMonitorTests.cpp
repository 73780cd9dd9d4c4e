/*
 * Checks ChannelLayoutMonitor: it rewrites the preferred layout labels of every device whose name
 * matches the speaker name exactly, picks the label table by channel count, and acts again each
 * time such a device appears. The fixture captures the monitor's log, reads preferred labels,
 * counts writes per device, and builds an AudioDeviceManager over its hardware. Tests drive many
 * devices through row tables and treat a write to a final device as proof that earlier changes
 * were handled.
 */
#include "CoreAudioTestSupport.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include "CoreAudio/ChannelLayoutMonitor.h"
#include "CoreAudio/InMemoryAudioHardware.h"

#include <gtest/gtest.h>

using namespace CoreAudio;
using namespace CoreAudioTest;

namespace {

// SetUp asserts this, so every test fails if the capture could not be installed.
const bool logCaptureInstalled = TestSupport::LogCapture::install();
// The log category the monitor writes under; the fixture's capture listens only to it.
const QString monitorLabel = QStringLiteral("com.olvane.ChannelLayoutMonitor");

class ChannelLayoutMonitorTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(logCaptureInstalled); }

    Labels preferredLabels(AudioObjectID device) const
    {
        return labelsOf(AudioObject(device, hardware).getPropertyData<ChannelLayout>(preferredLayoutAddress));
    }
    // Counts writes to the preferred-layout property of one device.
    int writes(AudioObjectID device) const { return hardware->writeCount(device, preferredLayoutAddress); }
    // Keeps only error-level messages, so tests can show that skipped cases are not errors.
    QStringList errorLines() const
    {
        QStringList lines;
        for (const auto& entry : log.entries())
            if (entry.level == Logging::Level::error)
                lines.append(entry.message);
        return lines;
    }

    // Members initialize in declaration order, so the capture exists first and the manager is
    // built over this hardware.
    TestSupport::LogCapture log {monitorLabel};
    std::shared_ptr<InMemoryAudioHardware> hardware = std::make_shared<InMemoryAudioHardware>();
    AudioDeviceManager manager {hardware};
};

// All devices exist and the manager has seen them before the monitor is made. The monitor
// configures them during construction, so the checks run without waiting.
TEST_F(ChannelLayoutMonitorTest, SpeakerDevicesPresentAtStartGetTheirLabelsWhileTheMonitorIsMade)
{
    struct Row {
        const char* name;
        Labels before;
        Labels after;
        int writes;
        QString logged; // start of an info line
    };
    // Unknown labels are replaced from the table for the channel count. Layouts whose labels are
    // all known are left as they are, even when they differ from the table. Channel counts with no
    // table only log that the labels are missing.
    const Row rows[] = {
        {"stereo, both unknown", {U, U}, stereoLabels, 1, "Inject [1, 2] into "},
        {"eight, two known", {1, 2, U, U, U, U, U, U}, eightChannelLabels, 1,
         "Inject [1, 2, 3, 4, 5, 6, 33, 34] into "},
        {"twelve unknown", unknownLabels(12), twelveChannelLabels, 1, "Updating to: "},
        {"fourteen unknown", unknownLabels(14), fourteenChannelLabels, 1, "Updating to: "},
        {"eight, one unknown among wrong labels", {2, 1, 3, 4, 5, 6, 7, U}, eightChannelLabels, 1, "Inject "},
        {"six, all known but not the table's", {2, 1, 3, 4, 6, 5}, {2, 1, 3, 4, 6, 5}, 0,
         "Layout doesn't need updating: "},
        {"no channels", {}, {}, 0, "Layout doesn't need updating: "},
        {"four unknown", unknownLabels(4), unknownLabels(4), 0, "Missing preferred labels for channel count: 4"},
        {"ten unknown", unknownLabels(10), unknownLabels(10), 0, "Missing preferred labels for channel count: 10"},
    };
    std::vector<AudioObjectID> devices;
    for (const Row& row : rows)
        devices.push_back(hardware->addDevice(QStringLiteral("Olvane Nodra"), layoutWithLabels(row.before)));
    // Waiting here makes sure the monitor's construction sees every device.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return manager.devices.value().size() == devices.size(); }));

    ChannelLayoutMonitor monitor(manager);

    const QStringList lines = log.messages();
    for (std::size_t index = 0; index < std::size(rows); ++index) {
        SCOPED_TRACE(rows[index].name);
        EXPECT_EQ(preferredLabels(devices[index]), rows[index].after);
        EXPECT_EQ(writes(devices[index]), rows[index].writes);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const QString& line) { return line.startsWith(rows[index].logged); }))
            << qPrintable(lines.join(u'\n'));
    }
    // No row, including those with missing tables, logs an error.
    EXPECT_TRUE(errorLines().isEmpty());
}

// Only mChannelLabel changes; tag, bitmap, flags and coordinates are carried over from the
// device's own layout.
TEST_F(ChannelLayoutMonitorTest, KeepsTagBitmapFlagsAndCoordinatesWhileReplacingEveryLabel)
{
    ChannelLayout before = layoutWithLabels({U, 7});
    before.channelLayoutTag = 0x00650002;
    before.channelBitmap = 3;
    before.channelDescriptions[0].mChannelFlags = 2;
    before.channelDescriptions[0].mCoordinates[0] = -30;
    before.channelDescriptions[1].mCoordinates[2] = 1.25f;
    const AudioObjectID device = hardware->addDevice(QStringLiteral("Olvane Nodra"), before);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return manager.devices.value().size() == 1; }));

    ChannelLayoutMonitor monitor(manager);

    ChannelLayout expected = before;
    expected.channelDescriptions[0].mChannelLabel = 1;
    expected.channelDescriptions[1].mChannelLabel = 2;
    EXPECT_EQ(AudioObject(device, hardware).getPropertyData<ChannelLayout>(preferredLayoutAddress), expected);
}

// Matching is exact and case-sensitive, with no trimming. A device whose name cannot be read, or
// whose name bytes are not valid text, also gets no write, and nothing at all is logged.
TEST_F(ChannelLayoutMonitorTest, OnlyTheExactNameMakesASpeakerDevice)
{
    const QString names[] = {QStringLiteral("Olvane Nodra 2"), QStringLiteral("olvane nodra"),
                             QStringLiteral("OLVANE NODRA"), QStringLiteral(" Olvane Nodra"),
                             QStringLiteral("Olvane Nodra\n"), QStringLiteral("Olvane")};
    std::vector<AudioObjectID> others;
    for (const QString& name : names)
        others.push_back(hardware->addDevice(name, layoutWithLabels({U, U})));
    const AudioObjectID unreadable = hardware->addDevice(QStringLiteral("Olvane Nodra"), layoutWithLabels({U, U}));
    hardware->failReads(unreadable, nameAddress, kAudioHardwareUnspecifiedError);
    const AudioObjectID invalidText = hardware->addDevice(QString(), layoutWithLabels({U, U}));
    hardware->setProperty(invalidText, nameAddress, "Olvane Nodra\xff");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return manager.devices.value().size() == std::size(names) + 2; }));

    ChannelLayoutMonitor monitor(manager);

    for (AudioObjectID device : others)
        EXPECT_EQ(writes(device), 0) << device;
    EXPECT_EQ(writes(unreadable), 0);
    EXPECT_EQ(writes(invalidText), 0);
    // A failed name read makes isNodraDevice return false instead of throwing.
    EXPECT_FALSE(ChannelLayoutMonitor::isNodraDevice(AudioObject(unreadable, hardware)));
    EXPECT_TRUE(log.messages().isEmpty()) << qPrintable(log.messages().join(u'\n'));
}

TEST_F(ChannelLayoutMonitorTest, ConfiguresEachSpeakerDeviceOncePerAppearance)
{
    // Made before any device exists, so every device below is handled as it appears.
    ChannelLayoutMonitor monitor(manager);

    // Two plugged in at once, one unrelated device beside them.
    const AudioObjectID first = hardware->addDevice(QStringLiteral("Olvane Nodra"), layoutWithLabels(unknownLabels(8)));
    const AudioObjectID second = hardware->addDevice(QStringLiteral("Olvane Nodra"), layoutWithLabels(unknownLabels(12)));
    const AudioObjectID other = hardware->addDevice(QStringLiteral("Headphones"), layoutWithLabels({U, U}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return writes(first) == 1 && writes(second) == 1; }));
    EXPECT_EQ(preferredLabels(first), eightChannelLabels);
    EXPECT_EQ(preferredLabels(second), twelveChannelLabels);

    // Another program clears the labels again: not watched while the device stays.
    hardware->setProperty(first, preferredLayoutAddress,
                          [] {
                              const auto bytes = layoutWithLabels(unknownLabels(8)).propertyData();
                              return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
                          }());
    // Unplugged and plugged in again (same identifier), while an unrelated device comes and goes.
    hardware->removeDevice(first);
    const AudioObjectID passing = hardware->addDevice(QStringLiteral("Speakers"), layoutWithLabels({U, U}));
    hardware->removeDevice(passing);
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto devices = manager.devices.value();
        return devices.size() == 2 && !devices.contains(AudioObject(first, hardware));
    }));
    // The last argument reuses the removed device's ID.
    hardware->addDevice(QStringLiteral("Olvane Nodra"), layoutWithLabels(unknownLabels(8)), first);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return writes(first) == 2; }));
    EXPECT_EQ(preferredLabels(first), eightChannelLabels);

    // A last change to wait for: everything before it has been handled.
    const AudioObjectID last = hardware->addDevice(QStringLiteral("Olvane Nodra"), layoutWithLabels({U, U}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return writes(last) == 1; }));
    // The other devices got no further writes: second was configured once, and non-matching names
    // were never configured.
    EXPECT_EQ(writes(second), 1);
    EXPECT_EQ(writes(other), 0);
    EXPECT_EQ(writes(passing), 0);
}

// Each failure kind is logged once for the broken device only. A healthy device beside it is still
// configured, and later device changes do not retry the broken one while it stays connected.
TEST_F(ChannelLayoutMonitorTest, FailuresAreLoggedPerDeviceAndNotRetriedWhileConnected)
{
    struct Row {
        const char* name;
        std::function<void(AudioObjectID)> breakDevice;
        QString error;
    };
    const Row rows[] = {
        {"layout unreadable",
         [this](AudioObjectID device) {
             hardware->failReads(device, preferredLayoutAddress, kAudioHardwareNotRunningError);
         },
         QStringLiteral("Error configuring channel layout: coreAudioError(1937010544 'stop')")},
        {"layout refused",
         [this](AudioObjectID device) {
             hardware->failWrites(device, preferredLayoutAddress, kAudioHardwareIllegalOperationError);
         },
         QStringLiteral("Error configuring channel layout: coreAudioError(1852797029 'nope')")},
        {"layout malformed",
         [this](AudioObjectID device) { hardware->setProperty(device, preferredLayoutAddress, QByteArray(31, '\0')); },
         QStringLiteral("Error configuring channel layout: invalidSize")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        // Reassigning the fixture's hardware points the helpers at this row's devices. rowManager
        // is built after both devices are added, so the monitor handles them during construction.
        hardware = std::make_shared<InMemoryAudioHardware>(); // a fresh one per row
        const AudioObjectID broken = hardware->addDevice(QStringLiteral("Olvane Nodra"), layoutWithLabels({U, U}));
        row.breakDevice(broken);
        const AudioObjectID healthy = hardware->addDevice(QStringLiteral("Olvane Nodra"), layoutWithLabels({U, U}));
        AudioDeviceManager rowManager(hardware);
        ChannelLayoutMonitor monitor(rowManager);

        // Exactly one line, already present when the constructor returns.
        EXPECT_EQ(errorLines(), QStringList {row.error});
        EXPECT_EQ(preferredLabels(healthy), stereoLabels);

        // Further device changes leave the broken device alone while it stays.
        const int writesBefore = writes(broken);
        const AudioObjectID later = hardware->addDevice(QStringLiteral("Olvane Nodra"), layoutWithLabels({U, U}));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return writes(later) == 1; }));
        EXPECT_EQ(writes(broken), writesBefore);
        // Handling the later device adds no second error for the broken one.
        EXPECT_EQ(errorLines().size(), 1);
    }
}

} // namespace
