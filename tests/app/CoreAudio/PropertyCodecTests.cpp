/*
 * Tests the byte codecs that turn audio property data into values and back: the channel-layout
 * codec, the array codec and the UTF-8 text codec. The helpers write the expected bytes by hand
 * with memcpy, so the codec is checked against a separately built layout: a 12-byte header (tag,
 * bitmap, count) followed by 20 bytes per channel (label, flags, three floats). decodeFailure runs
 * a layout decode and reports which ChannelLayout::Error case, if any, it threw.
 */
#include "CoreAudio/AudioPropertyConvertible.h"
#include "CoreAudio/ChannelLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

// Little helpers that write the platform's byte layout by hand, independent of the codec.
void putWord(std::vector<std::byte>& bytes, std::size_t offset, std::uint32_t word)
{
    // Grows the buffer so the word fits. resize zero-fills any gap, so putWord at offset 12 on an
    // empty vector leaves 16 bytes with the first 12 zero.
    if (bytes.size() < offset + 4)
        bytes.resize(offset + 4);
    // Copies the word in host byte order.
    std::memcpy(bytes.data() + offset, &word, 4);
}

void putFloat(std::vector<std::byte>& bytes, std::size_t offset, float value)
{
    std::uint32_t word;
    // Copies the float's bit pattern instead of converting its value.
    std::memcpy(&word, &value, 4);
    putWord(bytes, offset, word);
}

std::vector<std::byte> header(std::uint32_t tag, std::uint32_t bitmap, std::uint32_t count)
{
    std::vector<std::byte> bytes;
    putWord(bytes, 0, tag);
    putWord(bytes, 4, bitmap);
    putWord(bytes, 8, count);
    return bytes;
}

std::optional<ChannelLayout::Error::Case> decodeFailure(const std::vector<std::byte>& bytes)
{
    try {
        // The decoded layout is discarded. Only whether the call throws, and which case it throws,
        // matters.
        ChannelLayout::fromPropertyData(bytes.data(), bytes.size());
    } catch (const ChannelLayout::Error& error) {
        return error.errorCase();
    }
    // nullopt means the bytes decoded without error.
    return std::nullopt;
}

TEST(ChannelLayoutCodec, SizesThatMatchTheCountDecodeAndOthersAreRefused)
{
    struct Row {
        const char* name;
        std::uint32_t claimedCount;
        std::size_t size;
        bool decodes;
    };
    // A valid size is exactly 12 + 20 × count. With count 1 only 32 bytes pass, so 31 and 33 fail.
    // With count 0 only 12 bytes pass, so 32 bytes also fail. A count of 0xFFFFFFFF can never
    // match 32 bytes.
    const Row rows[] = {
        {"header alone, no channels", 0, 12, true},
        {"shorter than the header", 0, 11, false},
        {"empty", 0, 0, false},
        {"one channel, a byte short", 1, 31, false},
        {"one channel, exact", 1, 32, true},
        {"one channel, a byte over", 1, 33, false},
        {"no channels claimed, a channel's worth of bytes", 0, 32, false},
        {"huge count", 0xFFFFFFFF, 32, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Tag 7 and bitmap 3 are arbitrary. resize then pads with zeros or cuts the buffer, so
        // size 11 truncates the count word itself.
        std::vector<std::byte> bytes = header(7, 3, row.claimedCount);
        bytes.resize(row.size);
        const auto failure = decodeFailure(bytes);
        if (row.decodes)
            EXPECT_FALSE(failure.has_value());
        else
            EXPECT_EQ(failure, ChannelLayout::Error::Case::invalidSize);
    }
}

TEST(ChannelLayoutCodec, ReadsEveryFieldAtItsOffset)
{
    // Two channels take 12 + 2 × 20 = 52 bytes, which the ASSERT below confirms.
    std::vector<std::byte> bytes = header(0x00650008, 0x3F, 2);
    putWord(bytes, 12, 1); // channel 0: label, flags, x y z
    putWord(bytes, 16, 0);
    putFloat(bytes, 20, 0.5f);
    putFloat(bytes, 24, -1.0f);
    putFloat(bytes, 28, 2.0f);
    // Channel 1 starts at 12 + 20 = 32. Its label is all ones and its flags are 4, to show that no
    // field is masked or clamped.
    putWord(bytes, 32, 0xFFFFFFFF); // channel 1
    putWord(bytes, 36, 4);
    putFloat(bytes, 40, 0);
    putFloat(bytes, 44, 0);
    putFloat(bytes, 48, 9.25f);
    ASSERT_EQ(bytes.size(), 52u);

    const ChannelLayout layout = ChannelLayout::fromPropertyData(bytes.data(), bytes.size());
    // The decoded tag and bitmap come back as written in the header, with no reinterpretation.
    EXPECT_EQ(layout.channelLayoutTag, 0x00650008u);
    EXPECT_EQ(layout.channelBitmap, 0x3Fu);
    ASSERT_EQ(layout.channelDescriptions.size(), 2u);
    EXPECT_EQ(layout.channelDescriptions[0], (AudioChannelDescription {1, 0, {0.5f, -1.0f, 2.0f}}));
    EXPECT_EQ(layout.channelDescriptions[1], (AudioChannelDescription {0xFFFFFFFF, 4, {0, 0, 9.25f}}));

    // Encoding gives back the very same bytes.
    EXPECT_EQ(layout.propertyData(), bytes);
}

TEST(ChannelLayoutCodec, EncodesTwoChannelsInFiftyTwoBytesWithTheCountAtOffsetEight)
{
    ChannelLayout layout;
    layout.channelLayoutTag = 5;
    layout.channelBitmap = 6;
    layout.channelDescriptions = {{2, 1, {1, 2, 3}}, {33, 0, {0, 0, 0}}};
    // The encoder is checked by reading raw words at fixed offsets, not by decoding them again.
    const std::vector<std::byte> bytes = layout.propertyData();
    ASSERT_EQ(bytes.size(), 52u);
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + 8, 4);
    EXPECT_EQ(word, 2u);
    std::memcpy(&word, bytes.data() + 32, 4);
    EXPECT_EQ(word, 33u) << "second channel's label starts at 12 + 20";

    // A layout with no channels encodes to the header alone.
    EXPECT_EQ(ChannelLayout {}.propertyData().size(), 12u);
}

TEST(ArrayPropertyCodec, CountsWholeElementsAndIgnoresLeftoverBytes)
{
    std::vector<std::byte> bytes;
    putWord(bytes, 0, 100);
    putWord(bytes, 4, 101);
    putWord(bytes, 8, 102);
    using Identifiers = std::vector<std::uint32_t>;
    // Elements are 4-byte words. The count is size / 4, rounded down: 12 bytes give three, 10
    // bytes give two and drop 2 leftover bytes, and 3 bytes give none.
    EXPECT_EQ(AudioPropertyConvertible<Identifiers>::fromPropertyData(bytes.data(), 12), (Identifiers {100, 101, 102}));
    EXPECT_EQ(AudioPropertyConvertible<Identifiers>::fromPropertyData(bytes.data(), 10), (Identifiers {100, 101}));
    EXPECT_TRUE(AudioPropertyConvertible<Identifiers>::fromPropertyData(bytes.data(), 3).empty());
}

TEST(TextPropertyCodec, ReadsUTF8AndRefusesOtherBytes)
{
    const auto decode = [](const QByteArray& bytes) {
        return AudioPropertyConvertible<QString>::fromPropertyData(reinterpret_cast<const std::byte*>(bytes.constData()),
                                                                   std::size_t(bytes.size()));
    };
    EXPECT_EQ(decode("Olvane Nodra"), QStringLiteral("Olvane Nodra"));
    // Two- and three-byte UTF-8 sequences decode to single characters.
    EXPECT_EQ(decode("Zo\xc3\xab \xe2\x80\x94 Nodra"), QStringLiteral("Zoë — Nodra"));
    // Empty input gives an empty QString, not an error.
    EXPECT_EQ(decode(QByteArray()), QString());
    // 0xff cannot occur in UTF-8, so the decode throws.
    EXPECT_THROW(decode("Olvane \xff Nodra"), TextPropertyError);
    // 0xc3 opens a two-byte sequence whose second byte is missing.
    EXPECT_THROW(decode("Olvane Nodr\xc3"), TextPropertyError) << "a sequence cut short";
}

} // namespace
