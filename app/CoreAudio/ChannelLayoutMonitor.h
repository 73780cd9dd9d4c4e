#pragma once

#include "Core/Subscription.h"
#include "CoreAudio/AudioDeviceManager.h"

#include <QString>


// Gives the speaker's USB audio device its preferred channel labels: follows the
// computer's audio devices, recognises the speaker's by name and, each time one shows
// up, replaces its preferred output layout's labels by the standard ones for its
// channel count when the layout has unlabelled channels.
//
// Works where the device manager publishes: on the constructing thread for the
// devices present at once, then on the hardware's notification thread.
class ChannelLayoutMonitor {
public:
    // Follows AudioDeviceManager::shared().
    ChannelLayoutMonitor();
    // Follows the given manager, which must outlive the monitor.
    explicit ChannelLayoutMonitor(AudioDeviceManager& deviceManager);
    // Ends the subscription first; a delivery under way finishes before.
    ~ChannelLayoutMonitor();

    ChannelLayoutMonitor(const ChannelLayoutMonitor&) = delete;
    ChannelLayoutMonitor& operator=(const ChannelLayoutMonitor&) = delete;

    // Whether the device's name is exactly the speaker's; false when it cannot be read.
    static bool isNodraDevice(const AudioObject& device);
    // Gives the device its preferred labels when it needs them; throws
    // AudioObject::Error, ChannelLayout::Error or TextPropertyError.
    static void configureChannelLayoutIfNeeded(const AudioObject& device);

    static const QString nodraDeviceName;

private:
    void setNodraDevices(AudioDeviceManager::DeviceSet devices);

    AudioDeviceManager::DeviceSet m_nodraDevices; // touched only from the delivery path
    Core::SubscriptionSet m_subscriptions;
};
