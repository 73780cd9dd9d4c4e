#pragma once

#include "Core/Published.h"
#include "Core/Subscription.h"
#include "CoreAudio/AudioObject.h"

#include <memory>
#include <set>

// The set of the computer's audio devices, followed from the hardware's device list.
// The set holds the current devices as soon as the manager exists; later changes are
// published on the hardware's notification thread.
class AudioDeviceManager {
public:
    using DeviceSet = std::set<AudioObject>;

    // The process-wide manager over the sound server (PulseAudioHardware), made on first
    // use and never destroyed.
    static AudioDeviceManager& shared();

    explicit AudioDeviceManager(std::shared_ptr<CoreAudio::AudioHardware> hardware);
    // Ends the device-list subscription first; a delivery under way finishes before.
    ~AudioDeviceManager() { subscriptions.clear(); }
    AudioDeviceManager(const AudioDeviceManager&) = delete;
    AudioDeviceManager& operator=(const AudioDeviceManager&) = delete;

    const std::shared_ptr<CoreAudio::AudioHardware>& hardware() const { return m_hardware; }

    Core::Published<DeviceSet> devices;
    Core::SubscriptionSet subscriptions;

private:
    std::shared_ptr<CoreAudio::AudioHardware> m_hardware;
};
