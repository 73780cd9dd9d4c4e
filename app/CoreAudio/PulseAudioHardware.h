#pragma once

#include "CoreAudio/AudioHardware.h"

#include <QString>

#include <chrono>
#include <memory>

namespace CoreAudio {

// The audio hardware of a PulseAudio server (or PipeWire's pulse server), through
// libpulse. The devices are the server's sinks: a device's name is the sink's
// description, its preferred output layout has one channel per sink channel, labelled
// from the sink's channel map (auxiliary positions read as unknown).
//
// Writing a preferred layout loads a remap sink over the device whose channel map
// carries the labels (remix off, channel for channel) and which keeps the written
// layout itself, so a later read answers exactly what was written. That remap sink
// stands for the device's preference and is not listed as a device of its own; it
// replaces an earlier one and goes away with its device. A layout the server cannot
// take (channel count not the device's) answers kAudioHardwareIllegalOperationError;
// a server that refuses the remap sink, kAudioHardwareUnsupportedOperationError.
//
// With no server reachable at start-up (or once the connection is lost) there are no
// devices; that is logged once, as a notice.
class PulseAudioHardware final : public AudioHardware {
public:
    // Connects to the server at the address (libpulse's server string, such as
    // "unix:/run/user/1000/pulse/native"); an empty address means libpulse's default
    // (PULSE_SERVER, the client configuration, the user's server). Never starts a
    // server. Waits at most the timeout for the connection and the first device list.
    explicit PulseAudioHardware(const QString& serverAddress = {},
                                std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~PulseAudioHardware() override;

    PulseAudioHardware(const PulseAudioHardware&) = delete;
    PulseAudioHardware& operator=(const PulseAudioHardware&) = delete;

    bool isConnected() const;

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
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace CoreAudio
