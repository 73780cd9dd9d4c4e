#pragma once

// The vocabulary of the audio-device layer: object identifiers, four-character
// property addresses and status codes, with the values the audio-device platform
// gives them, so that stored layouts and log lines read the same everywhere.

#include <compare>
#include <cstdint>

namespace CoreAudio {

using AudioObjectID = std::uint32_t;
using OSStatus = std::int32_t;

// 'abcd' as the platform writes four-character codes.
constexpr std::uint32_t fourCharCode(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16)
        | (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// A property of an audio object: selector, scope and element.
struct AudioObjectPropertyAddress {
    std::uint32_t mSelector = 0;
    std::uint32_t mScope = 0;
    std::uint32_t mElement = 0;

    friend bool operator==(const AudioObjectPropertyAddress&, const AudioObjectPropertyAddress&) = default;
    friend auto operator<=>(const AudioObjectPropertyAddress&, const AudioObjectPropertyAddress&) = default;
};

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

inline constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;
inline constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr std::uint32_t kAudioObjectPropertyScopeOutput = fourCharCode("outp");

inline constexpr std::uint32_t kAudioHardwarePropertyDevices = fourCharCode("dev#");
inline constexpr std::uint32_t kAudioObjectPropertyName = fourCharCode("lnam");
inline constexpr std::uint32_t kAudioDevicePropertyPreferredChannelLayout = fourCharCode("srnd");

// Status codes.
inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudioHardwareNotRunningError = OSStatus(fourCharCode("stop"));
inline constexpr OSStatus kAudioHardwareUnspecifiedError = OSStatus(fourCharCode("what"));
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = OSStatus(fourCharCode("who?"));
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = OSStatus(fourCharCode("!siz"));
inline constexpr OSStatus kAudioHardwareIllegalOperationError = OSStatus(fourCharCode("nope"));
inline constexpr OSStatus kAudioHardwareBadObjectError = OSStatus(fourCharCode("!obj"));
inline constexpr OSStatus kAudioHardwareUnsupportedOperationError = OSStatus(fourCharCode("unop"));

// Channel labels.
inline constexpr std::uint32_t kAudioChannelLabel_Unknown = 0xFFFFFFFF;
inline constexpr std::uint32_t kAudioChannelLabel_Left = 1;
inline constexpr std::uint32_t kAudioChannelLabel_Right = 2;
inline constexpr std::uint32_t kAudioChannelLabel_Center = 3;
inline constexpr std::uint32_t kAudioChannelLabel_LFEScreen = 4;
inline constexpr std::uint32_t kAudioChannelLabel_LeftSurround = 5;
inline constexpr std::uint32_t kAudioChannelLabel_RightSurround = 6;
inline constexpr std::uint32_t kAudioChannelLabel_LeftCenter = 7;
inline constexpr std::uint32_t kAudioChannelLabel_RightCenter = 8;
inline constexpr std::uint32_t kAudioChannelLabel_CenterSurround = 9;
inline constexpr std::uint32_t kAudioChannelLabel_TopCenterSurround = 12;
inline constexpr std::uint32_t kAudioChannelLabel_VerticalHeightLeft = 13;
inline constexpr std::uint32_t kAudioChannelLabel_VerticalHeightCenter = 14;
inline constexpr std::uint32_t kAudioChannelLabel_VerticalHeightRight = 15;
inline constexpr std::uint32_t kAudioChannelLabel_TopBackLeft = 16;
inline constexpr std::uint32_t kAudioChannelLabel_TopBackCenter = 17;
inline constexpr std::uint32_t kAudioChannelLabel_TopBackRight = 18;
inline constexpr std::uint32_t kAudioChannelLabel_RearSurroundLeft = 33;
inline constexpr std::uint32_t kAudioChannelLabel_RearSurroundRight = 34;
inline constexpr std::uint32_t kAudioChannelLabel_LeftWide = 35;
inline constexpr std::uint32_t kAudioChannelLabel_RightWide = 36;
inline constexpr std::uint32_t kAudioChannelLabel_Mono = 42;
inline constexpr std::uint32_t kAudioChannelLabel_LeftTopRear = 52;
inline constexpr std::uint32_t kAudioChannelLabel_CenterTopRear = 53;
inline constexpr std::uint32_t kAudioChannelLabel_RightTopRear = 54;

// A layout described channel by channel (no tag of its own).
inline constexpr std::uint32_t kAudioChannelLayoutTag_UseChannelDescriptions = 0;

// The properties the system uses, all of the main element: the system object's device
// list, a device's name, a device's preferred output layout.
inline constexpr AudioObjectPropertyAddress devicesPropertyAddress {
    kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
inline constexpr AudioObjectPropertyAddress namePropertyAddress {
    kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
inline constexpr AudioObjectPropertyAddress preferredLayoutPropertyAddress {
    kAudioDevicePropertyPreferredChannelLayout, kAudioObjectPropertyScopeOutput, kAudioObjectPropertyElementMain};

} // namespace CoreAudio
