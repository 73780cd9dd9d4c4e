#pragma once

#include "CoreAudio/AudioTypes.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <vector>

namespace CoreAudio {

// The computer's audio hardware as a tree of objects with properties: the seam the
// audio-device layer stands on. Object 1 is the system object, whose device list
// names the other objects. Properties are raw bytes in the platform's layouts; every
// call answers a status (noErr on success). Listener blocks run on a notification
// thread of the hardware's own, never on the caller's.
//
// Implementations: InMemoryAudioHardware (tests, benchmarks) and PulseAudioHardware
// (a PulseAudio or PipeWire-pulse server).
class AudioHardware {
public:
    // Told which of the listened-to object's properties changed.
    using ListenerBlock = std::function<void(const std::vector<AudioObjectPropertyAddress>& addresses)>;
    // A registered block is named by its pointer: removing passes the very same one.
    using ListenerBlockReference = std::shared_ptr<const ListenerBlock>;

    virtual ~AudioHardware() = default;

    // The size in bytes of the property's current value.
    virtual OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         std::uint32_t& size) = 0;
    // Copies the value into data; size holds the buffer's size in and the bytes
    // written out. A buffer too small for the value (it grew since its size was
    // asked) answers kAudioHardwareBadPropertySizeError rather than a cut value.
    virtual OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     std::uint32_t& size, void* data) = 0;
    // Returns once the new value is what a read answers.
    virtual OSStatus setPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     std::uint32_t size, const void* data) = 0;

    virtual OSStatus addPropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                              ListenerBlockReference block) = 0;
    // After it returns the block is not called for new notifications; a call already
    // under way on the notification thread may still finish.
    virtual OSStatus removePropertyListenerBlock(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                                 const ListenerBlockReference& block) = 0;

protected:
    // getPropertyData's answer from a value held as bytes.
    static OSStatus copyPropertyData(const QByteArray& bytes, std::uint32_t& size, void* data);
};

} // namespace CoreAudio
