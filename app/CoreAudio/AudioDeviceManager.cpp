/*
 * Builds the device set from the system object's device-list publisher. Its first value arrives
 * while the constructor runs, so devices is filled before it returns, and each later list replaces
 * the whole set.
 */
#include "CoreAudio/AudioDeviceManager.h"

#include "CoreAudio/PulseAudioHardware.h"

using namespace CoreAudio;

AudioDeviceManager& AudioDeviceManager::shared()
{
    static AudioDeviceManager* const instance = new AudioDeviceManager(std::make_shared<PulseAudioHardware>());
    return *instance;
}

AudioDeviceManager::AudioDeviceManager(std::shared_ptr<AudioHardware> hardware)
    : m_hardware(std::move(hardware))
{
    const AudioObject::PropertyChangedPublisher<std::vector<AudioObjectID>> deviceList(
        AudioObject::system(m_hardware), devicesPropertyAddress);
    // The subscription ends with the manager, before its fields go.
    deviceList.publisher()
        .sink([this](const std::vector<AudioObjectID>& identifiers) {
            // A fresh set each time, so devices that left disappear; repeated identifiers collapse
            // because objects compare by identifier alone.
            DeviceSet set;
            for (AudioObjectID identifier : identifiers)
                set.insert(AudioObject(identifier, m_hardware));
            devices = std::move(set);
        })
        .store(subscriptions);
}
