/*
 * Converts a channel layout to and from its property bytes: three native-order words (tag, bitmap,
 * description count) at offsets 0, 4 and 8, then the descriptions copied as they lie from
 * headerSize on. Reading demands that the size match the count exactly, and writing refuses counts
 * whose total would not fit a 32-bit size; both raise ChannelLayout::Error. description() renders
 * a layout for logs.
 */
#include "CoreAudio/ChannelLayout.h"

#include <QStringList>

#include <cstring>
#include <limits>

namespace {

// memcpy reads a word at any alignment, in host byte order, with no conversion.
std::uint32_t readWord(const std::byte* data)
{
    std::uint32_t word;
    std::memcpy(&word, data, sizeof word);
    return word;
}

void writeWord(std::byte* data, std::uint32_t word)
{
    std::memcpy(data, &word, sizeof word);
}

} // namespace

QString ChannelLayout::Error::description() const
{
    switch (m_case) {
    case Case::internalError:
        return QStringLiteral("internalError");
    case Case::invalidSize:
        return QStringLiteral("invalidSize");
    case Case::inconsistentChannelCount:
        return QStringLiteral("inconsistentChannelCount");
    }
    return {};
}

ChannelLayout ChannelLayout::fromPropertyData(const std::byte* data, std::size_t size)
{
    if (size < headerSize)
        throw Error(Error::Case::invalidSize);
    ChannelLayout layout;
    layout.channelLayoutTag = readWord(data);
    layout.channelBitmap = readWord(data + 4);
    // Widened to 64 bits so descriptionSize times any 32-bit count cannot overflow in the size
    // check.
    const std::uint64_t count = readWord(data + 8);
    // Exact match: a count of 2 needs headerSize plus 2 times descriptionSize bytes, and one byte
    // more or less throws invalidSize.
    if (std::uint64_t(size) != headerSize + descriptionSize * count)
        throw Error(Error::Case::invalidSize);
    layout.channelDescriptions.resize(count);
    if (count > 0)
        std::memcpy(layout.channelDescriptions.data(), data + headerSize, descriptionSize * count);
    if (layout.channelDescriptions.size() != count)
        throw Error(Error::Case::inconsistentChannelCount);
    return layout;
}

std::vector<std::byte> ChannelLayout::propertyData() const
{
    constexpr auto limit = std::numeric_limits<std::uint32_t>::max();
    const std::size_t count = channelDescriptions.size();
    // Keeps headerSize plus descriptionSize times count within the uint32 size that
    // setPropertyData passes on; dividing instead of multiplying keeps the check itself from
    // overflowing.
    if (count > (limit - headerSize) / descriptionSize)
        throw Error(Error::Case::invalidSize);
    std::vector<std::byte> bytes(headerSize + descriptionSize * count);
    writeWord(bytes.data(), channelLayoutTag);
    writeWord(bytes.data() + 4, channelBitmap);
    writeWord(bytes.data() + 8, std::uint32_t(count));
    if (count > 0)
        std::memcpy(bytes.data() + headerSize, channelDescriptions.data(), descriptionSize * count);
    return bytes;
}

QString ChannelLayout::description() const
{
    QStringList channels;
    for (const AudioChannelDescription& channel : channelDescriptions) {
        QString text = QString::number(channel.mChannelLabel);
        const auto& xyz = channel.mCoordinates;
        // Flags and coordinates are printed only when one of them is nonzero: two plain channels
        // labelled 1 and 2, with tag 0 and bitmap 0, give ChannelLayout(tag: 0, bitmap: 0,
        // channels: [1, 2]).
        if (channel.mChannelFlags != 0 || xyz[0] != 0 || xyz[1] != 0 || xyz[2] != 0)
            text += QStringLiteral(" (flags: %1, coordinates: %2, %3, %4)")
                        .arg(channel.mChannelFlags)
                        .arg(xyz[0])
                        .arg(xyz[1])
                        .arg(xyz[2]);
        channels.append(text);
    }
    return QStringLiteral("ChannelLayout(tag: %1, bitmap: %2, channels: [%3])")
        .arg(channelLayoutTag)
        .arg(channelBitmap)
        .arg(channels.join(QLatin1String(", ")));
}
