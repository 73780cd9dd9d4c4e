#pragma once

#include "CoreAudio/AudioHardware.h"
#include "CoreAudio/ChannelLayout.h"
#include "CoreAudio/PropertyListenerRegistry.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace CoreAudio {

// Audio hardware held in memory, for tests and benchmarks: devices with a name and a
// preferred output layout appear and disappear, properties change, reads and writes
// can be made to fail with a status. Every change notifies the listeners on the
// hardware's notification thread, as a real device change would.
class InMemoryAudioHardware final : public AudioHardware {
public:
    InMemoryAudioHardware();
    ~InMemoryAudioHardware() override;

    // Adds a device (listed last) and returns its identifier: the given one (a device
    // plugged in again), or a new one.
    AudioObjectID addDevice(const QString& name, const ChannelLayout& preferredLayout,
                            AudioObjectID identifier = kAudioObjectUnknown);
    void removeDevice(AudioObjectID device);
    // Sets any property's bytes (a device's name is its UTF-8 text).
    void setProperty(AudioObjectID object, const AudioObjectPropertyAddress& address, const QByteArray& bytes);
    std::optional<QByteArray> property(AudioObjectID object, const AudioObjectPropertyAddress& address) const;

    // From now on reading (size or data) or writing the property answers the status;
    // noErr ends the failure.
    void failReads(AudioObjectID object, const AudioObjectPropertyAddress& address, OSStatus status);
    void failWrites(AudioObjectID object, const AudioObjectPropertyAddress& address, OSStatus status);

    // Told of each successful setPropertyData, on the writing thread, before listeners
    // are notified (benchmarks wait on it).
    using WriteObserver = std::function<void(AudioObjectID object, const AudioObjectPropertyAddress& address)>;
    void setWriteObserver(WriteObserver observer);

    // How often setPropertyData was called for the property, failed calls included.
    int writeCount(AudioObjectID object, const AudioObjectPropertyAddress& address) const;
    std::size_t listenerCount() const { return m_listeners.count(); }

    // Queues a change notification of the property without changing it.
    void notifyChange(AudioObjectID object, const AudioObjectPropertyAddress& address);

    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 std::uint32_t& size) override;
    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, std::uint32_t& size,
                             void* data) override;
    OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, std::uint32_t size,
                             const void* data) override;
    OSStatus addPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                      ListenerBlockReference block) override;
    OSStatus removePropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         const ListenerBlockReference& block) override;

private:
    using Key = std::pair<AudioObjectID, AudioObjectPropertyAddress>;

    // Under m_mutex: the status of a read, noErr when the property can be read.
    OSStatus readStatus(AudioObjectID object, const AudioObjectPropertyAddress& address,
                        const QByteArray*& bytes) const;
    void storeDeviceList(); // under m_mutex

    mutable std::mutex m_mutex;
    std::map<Key, QByteArray> m_properties;
    std::map<Key, OSStatus> m_readFailures;
    std::map<Key, OSStatus> m_writeFailures;
    std::map<Key, int> m_writeCounts;
    std::vector<AudioObjectID> m_devices;
    std::shared_ptr<const WriteObserver> m_writeObserver;
    AudioObjectID m_nextDevice = 100;

    PropertyListenerRegistry m_listeners;
};

} // namespace CoreAudio
