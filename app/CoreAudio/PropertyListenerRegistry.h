#pragma once

#include "CoreAudio/AudioHardware.h"

#include <QString>

#include <memory>

namespace CoreAudio {

// The listener blocks registered with one audio hardware and the notification thread
// they run on. Notifications are queued and delivered in order, one at a time.
class PropertyListenerRegistry {
public:
    explicit PropertyListenerRegistry(const QString& threadLabel);
    // Delivers what is queued and ends the thread (see shutdown()).
    ~PropertyListenerRegistry();

    PropertyListenerRegistry(const PropertyListenerRegistry&) = delete;
    PropertyListenerRegistry& operator=(const PropertyListenerRegistry&) = delete;

    OSStatus add(AudioObjectID object, const AudioObjectPropertyAddress& address,
                 AudioHardware::ListenerBlockReference block);
    // kAudioHardwareIllegalOperationError when that block is not registered there.
    OSStatus remove(AudioObjectID object, const AudioObjectPropertyAddress& address,
                    const AudioHardware::ListenerBlockReference& block);
    std::size_t count() const;

    // Queues a notification: every block registered for the object and one of the
    // addresses is called once, on the notification thread, with the addresses.
    void notify(AudioObjectID object, std::vector<AudioObjectPropertyAddress> addresses);
    // Delivers what is queued and ends the thread; later notifications are dropped.
    // Called on the notification thread itself (the last handle on a hardware can go
    // away inside a block), the thread ends after its current delivery instead.
    void shutdown();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace CoreAudio
