#pragma once

#include "CoreAudio/AudioPropertyConvertible.h"

#include <QString>

#include <cstdint>
#include <vector>

// One channel of a channel layout: its label, flags and three coordinates.
struct AudioChannelDescription {
    std::uint32_t mChannelLabel = 0;
    std::uint32_t mChannelFlags = 0;
    float mCoordinates[3] = {0, 0, 0};

    friend bool operator==(const AudioChannelDescription&, const AudioChannelDescription&) = default;
};
static_assert(sizeof(AudioChannelDescription) == 20);

// A device's channel layout as a value. Its bytes, in host byte order: the tag (4),
// the bitmap (4), the number N of descriptions (4), then the N descriptions of 20
// bytes each (label, flags, three coordinates): exactly 12 + 20 × N bytes.
struct ChannelLayout {
    class Error : public Core::Error {
    public:
        enum class Case { internalError, invalidSize, inconsistentChannelCount };
        explicit Error(Case errorCase) : m_case(errorCase) {}
        Case errorCase() const { return m_case; }
        QString typeName() const override { return QStringLiteral("Error"); }
        QString description() const override;

    private:
        Case m_case;
    };

    std::uint32_t channelLayoutTag = 0;
    std::uint32_t channelBitmap = 0;
    std::vector<AudioChannelDescription> channelDescriptions;

    static constexpr std::size_t headerSize = 12;
    static constexpr std::size_t descriptionSize = sizeof(AudioChannelDescription);

    // Throws Error::invalidSize for bytes of any other length than the header says.
    static ChannelLayout fromPropertyData(const std::byte* data, std::size_t size);
    // The property bytes; a layout too large to count in 32 bits throws invalidSize.
    std::vector<std::byte> propertyData() const;

    // "ChannelLayout(tag: 0, bitmap: 0, channels: [1, 2, 4294967295])", with a
    // channel's flags and coordinates added where they are not zero.
    QString description() const;

    friend bool operator==(const ChannelLayout&, const ChannelLayout&) = default;
};

template <>
struct AudioPropertyConvertible<ChannelLayout> {
    static ChannelLayout fromPropertyData(const std::byte* data, std::size_t size)
    {
        return ChannelLayout::fromPropertyData(data, size);
    }
};
