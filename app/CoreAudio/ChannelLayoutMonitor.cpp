/*
 * Watches the device manager's published device set, keeps the devices whose name equals
 * nodraDeviceName, and configures each one when it first appears. The constructor's subscription
 * filters each delivery and hands the result to setNodraDevices, which compares it with the
 * previous set. configureChannelLayoutIfNeeded reads the preferred layout and, only when some
 * channel's label is unknown, writes back the same layout with the standard labels for its channel
 * count. Its failures are logged, not propagated.
 */
#include "CoreAudio/ChannelLayoutMonitor.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"

#include <QStringList>

#include <algorithm>
#include <optional>

using namespace CoreAudio;

namespace {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".ChannelLayoutMonitor"));
    return instance;
}

// Builds the standard labels by extending stereo step by step: 2 gives stereo, 6 adds centre, LFE
// and the two surrounds, 8 adds the rear pair, 12 is those 8 plus the four heights, 14 is the 8,
// the two wide fronts, then the four heights. The vector returned always has exactly channelCount
// entries, which the indexing in configureChannelLayoutIfNeeded relies on. Any other count gives
// none.
std::optional<std::vector<std::uint32_t>> preferredLabels(std::size_t channelCount)
{
    const std::vector<std::uint32_t> stereo {kAudioChannelLabel_Left, kAudioChannelLabel_Right};
    std::vector<std::uint32_t> surround = stereo;
    surround.insert(surround.end(), {kAudioChannelLabel_Center, kAudioChannelLabel_LFEScreen,
                                     kAudioChannelLabel_LeftSurround, kAudioChannelLabel_RightSurround});
    std::vector<std::uint32_t> surround8 = surround;
    surround8.insert(surround8.end(), {kAudioChannelLabel_RearSurroundLeft, kAudioChannelLabel_RearSurroundRight});
    const std::vector<std::uint32_t> heights {kAudioChannelLabel_VerticalHeightLeft,
                                              kAudioChannelLabel_VerticalHeightRight, kAudioChannelLabel_LeftTopRear,
                                              kAudioChannelLabel_RightTopRear};
    switch (channelCount) {
    case 2:
        return stereo;
    case 6:
        return surround;
    case 8:
        return surround8;
    case 12: {
        std::vector<std::uint32_t> labels = surround8;
        labels.insert(labels.end(), heights.begin(), heights.end());
        return labels;
    }
    case 14: {
        std::vector<std::uint32_t> labels = surround8;
        labels.insert(labels.end(), {kAudioChannelLabel_LeftWide, kAudioChannelLabel_RightWide});
        labels.insert(labels.end(), heights.begin(), heights.end());
        return labels;
    }
    default:
        return std::nullopt;
    }
}

// Formats the labels as decimal numbers for the log, e.g. {1, 2} gives "[1, 2]".
QString describeLabels(const std::vector<std::uint32_t>& labels)
{
    QStringList texts;
    for (std::uint32_t label : labels)
        texts.append(QString::number(label));
    return u'[' + texts.join(QLatin1String(", ")) + u']';
}

} // namespace

const QString ChannelLayoutMonitor::nodraDeviceName = QStringLiteral("Olvane Nodra");

ChannelLayoutMonitor::ChannelLayoutMonitor()
    : ChannelLayoutMonitor(AudioDeviceManager::shared())
{
}

ChannelLayoutMonitor::ChannelLayoutMonitor(AudioDeviceManager& deviceManager)
{
    // removeDuplicates skips a delivery equal to the one before, so an unchanged device set does
    // not read every device's name again.
    deviceManager.devices.publisher()
        .removeDuplicates()
        .sink([this](const AudioDeviceManager::DeviceSet& devices) {
            AudioDeviceManager::DeviceSet nodraDevices;
            // A device whose name cannot be read is simply left out, so one bad device does not
            // stop the others from being found.
            std::copy_if(devices.begin(), devices.end(), std::inserter(nodraDevices, nodraDevices.end()),
                         &ChannelLayoutMonitor::isNodraDevice);
            setNodraDevices(std::move(nodraDevices));
        })
        .store(m_subscriptions);
}

ChannelLayoutMonitor::~ChannelLayoutMonitor()
{
    // Ending the subscription in the body, before any member is destroyed, keeps the callback that
    // captures this from reaching a monitor being torn down.
    m_subscriptions.clear();
}

void ChannelLayoutMonitor::setNodraDevices(AudioDeviceManager::DeviceSet devices)
{
    // The previous set is kept so that only devices new since the last delivery are configured. A
    // device that disappears and comes back is configured again, because it is missing from the
    // set in between.
    const AudioDeviceManager::DeviceSet old = std::exchange(m_nodraDevices, std::move(devices));
    for (const AudioObject& device : m_nodraDevices) {
        if (old.contains(device))
            continue;
        // Each device is tried on its own: a std::exception from one is logged and the loop goes
        // on to the next device.
        try {
            configureChannelLayoutIfNeeded(device);
        } catch (const std::exception& error) {
            NLOG_ERROR(logger(), QStringLiteral("Error configuring channel layout: ") + Core::describe(error));
        }
    }
}

bool ChannelLayoutMonitor::isNodraDevice(const AudioObject& device)
{
    try {
        // Any exception, not only a failed read, gives false.
        return device.getPropertyData<QString>(namePropertyAddress) == nodraDeviceName;
    } catch (...) {
        return false;
    }
}

void ChannelLayoutMonitor::configureChannelLayoutIfNeeded(const AudioObject& device)
{
    // Throws when the property cannot be read or its bytes do not form a valid layout;
    // setNodraDevices catches and logs it.
    const auto layout = device.getPropertyData<ChannelLayout>(preferredLayoutPropertyAddress);
    const auto& channels = layout.channelDescriptions;
    const bool hasUnknownLabel = std::any_of(channels.begin(), channels.end(), [](const auto& channel) {
        return channel.mChannelLabel == kAudioChannelLabel_Unknown;
    });
    // A layout with no unknown label, an empty one included, is left alone and nothing is written.
    if (!hasUnknownLabel) {
        NLOG_INFO(logger(), QStringLiteral("Layout doesn't need updating: ") + layout.description());
        return;
    }
    // Counts without standard labels stop here: e.g. a 4-channel layout with unknown labels is
    // logged and left unchanged.
    const auto labels = preferredLabels(channels.size());
    if (!labels) {
        NLOG_INFO(logger(), QStringLiteral("Missing preferred labels for channel count: %1").arg(channels.size()));
        return;
    }
    NLOG_INFO(logger(), QStringLiteral("Inject ") + describeLabels(*labels) + QStringLiteral(" into ")
                  + layout.description());
    // Every channel's label is replaced, known or not, while the tag, bitmap, flags and
    // coordinates are kept from the layout read.
    ChannelLayout updated = layout;
    for (std::size_t index = 0; index < channels.size(); ++index)
        updated.channelDescriptions[index].mChannelLabel = (*labels)[index];
    NLOG_INFO(logger(), QStringLiteral("Updating to: ") + updated.description());
    // Writes to the same property that was read; a failure throws to setNodraDevices, which logs
    // it.
    device.setPropertyData(preferredLayoutPropertyAddress, updated);
}
