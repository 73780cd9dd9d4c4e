/*
 * Shared fixtures for the audio-device tests: three property addresses (the system's device list,
 * a device's name, and a device's preferred output layout), converters between ChannelLayout and
 * plain label vectors, and the expected label sequences per channel count. Tests build layouts
 * with layoutWithLabels and compare labelsOf results against these vectors. PrintTo lets gtest
 * show a layout through its description when an expectation fails.
 */
#pragma once

// Layouts and addresses shared by the audio-device suites.

#include "CoreAudio/AudioTypes.h"
#include "CoreAudio/ChannelLayout.h"

#include <ostream>
#include <vector>

namespace CoreAudioTest {

using Labels = std::vector<std::uint32_t>;

inline constexpr std::uint32_t U = CoreAudio::kAudioChannelLabel_Unknown;

inline constexpr CoreAudio::AudioObjectPropertyAddress devicesAddress {
    CoreAudio::fourCharCode("dev#"), CoreAudio::fourCharCode("glob"), 0};
inline constexpr CoreAudio::AudioObjectPropertyAddress nameAddress {
    CoreAudio::fourCharCode("lnam"), CoreAudio::fourCharCode("glob"), 0};
inline constexpr CoreAudio::AudioObjectPropertyAddress preferredLayoutAddress {
    CoreAudio::fourCharCode("srnd"), CoreAudio::fourCharCode("outp"), 0};

inline ChannelLayout layoutWithLabels(const Labels& labels)
{
    ChannelLayout layout;
    for (std::uint32_t label : labels)
        layout.channelDescriptions.push_back({label, 0, {0, 0, 0}});
    return layout;
}

inline Labels labelsOf(const ChannelLayout& layout)
{
    Labels labels;
    // Keeps only the labels and drops flags and coordinates, so the comparison ignores them.
    for (const auto& channel : layout.channelDescriptions)
        labels.push_back(channel.mChannelLabel);
    return labels;
}

inline Labels unknownLabels(std::size_t count)
{
    // For example, unknownLabels(2) is {U, U}. The suites expect this from a device no one has
    // labelled.
    return Labels(count, U);
}

// The speaker's preferred labels, by channel count, written out from the platform's numbers.
inline const Labels stereoLabels {1, 2};
inline const Labels eightChannelLabels {1, 2, 3, 4, 5, 6, 33, 34};
inline const Labels twelveChannelLabels {1, 2, 3, 4, 5, 6, 33, 34, 13, 15, 52, 54};
inline const Labels fourteenChannelLabels {1, 2, 3, 4, 5, 6, 33, 34, 35, 36, 13, 15, 52, 54};

} // namespace CoreAudioTest

// Failure messages show layouts as the log lines do.
inline void PrintTo(const ChannelLayout& layout, std::ostream* stream)
{
    *stream << layout.description().toStdString();
}
