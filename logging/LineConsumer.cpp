#include "logging/LineConsumer.h"

#include "logging/FileOutputHandler.h"
#include "logging/StandardOutput.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace Logging {

namespace {

// How many bytes from `index` form a character that is written escaped: a control
// character that would break the line or steer a terminal (C0 and DEL, the C1 controls
// U+0080 to U+009F, the Unicode line and paragraph separators), or the backslash that
// starts every escape, so that no text can pass for one. 0 for anything else.
qsizetype escapedLength(QByteArrayView bytes, qsizetype index)
{
    const auto byte = static_cast<unsigned char>(bytes[index]);
    if (byte < 0x20 || byte == 0x7f || byte == '\\')
        return 1;
    const auto next = [&](qsizetype offset) {
        return index + offset < bytes.size() ? static_cast<unsigned char>(bytes[index + offset]) : 0;
    };
    if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f)
        return 2;
    if (byte == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9))
        return 3;
    return 0;
}

bool mayStartEscaped(char character)
{
    const auto byte = static_cast<unsigned char>(character);
    return byte < 0x20 || byte == 0x7f || byte == '\\' || byte == 0xc2 || byte == 0xe2;
}

// Whether any of the eight bytes is one that mayStartEscaped() accepts: lines are long
// and seldom hold one, so the search goes a word at a time.
bool wordMayStartEscaped(quint64 word)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    const auto hasZeroByte = [](quint64 value) { return ((value - ones) & ~value & highs) != 0; };
    const bool below20 = ((word - 0x20 * ones) & ~word & highs) != 0;
    return below20 || hasZeroByte(word ^ (0x7f * ones)) || hasZeroByte(word ^ ('\\' * ones))
        || hasZeroByte(word ^ (0xc2 * ones)) || hasZeroByte(word ^ (0xe2 * ones));
}

// Where the first character to escape in `text` starts; its size when there is none.
qsizetype firstEscaped(QByteArrayView text)
{
    qsizetype index = 0;
    while (index < text.size()) {
        while (index + 8 <= text.size()) {
            quint64 word;
            std::memcpy(&word, text.data() + index, sizeof word);
            if (wordMayStartEscaped(word))
                break;
            index += 8;
        }
        const qsizetype stop = std::min(index + 8, text.size());
        for (; index < stop; ++index) {
            if (mayStartEscaped(text[index]) && escapedLength(text, index) > 0)
                return index;
        }
    }
    return text.size();
}

void appendEscape(QByteArray& out, QByteArrayView sequence)
{
    const auto byte = [&](qsizetype index) { return uint(static_cast<unsigned char>(sequence[index])); };
    uint codePoint = byte(0);
    if (sequence.size() == 2)
        codePoint = (byte(0) & 0x1f) << 6 | (byte(1) & 0x3f);
    else if (sequence.size() == 3)
        codePoint = (byte(0) & 0x0f) << 12 | (byte(1) & 0x3f) << 6 | (byte(2) & 0x3f);
    switch (codePoint) {
    case '\\':
        out.append("\\\\");
        return;
    case '\n':
        out.append("\\n");
        return;
    case '\r':
        out.append("\\r");
        return;
    case '\t':
        out.append("\\t");
        return;
    default:
        out.append("\\u{").append(QByteArray::number(codePoint, 16).toUpper()).append('}');
    }
}

// The line with the control characters and backslashes before its final line feed
// escaped ("\n", "\u{1B}", "\\"), so that one call stays one line and text from
// outside (a server's error, a speaker's method name) can neither forge a line, nor
// steer a terminal, nor pass for an escape; nothing when there is none to escape.
std::optional<QByteArray> escapedLine(QByteArrayView line)
{
    const qsizetype textSize = line.size() - 1; // the final line feed stays
    qsizetype index = firstEscaped(line.first(textSize));
    if (index == textSize)
        return std::nullopt;
    QByteArray escaped;
    escaped.reserve(line.size() + 16);
    escaped.append(line.first(index));
    while (index < textSize) {
        const qsizetype length = mayStartEscaped(line[index]) ? escapedLength(line.first(textSize), index) : 0;
        if (length > 0) {
            appendEscape(escaped, line.sliced(index, length));
            index += length;
        } else {
            escaped.append(line[index]);
            ++index;
        }
    }
    escaped.append('\n');
    return escaped;
}

} // namespace

LineConsumer LineConsumers::console()
{
    return [](const LogLine& line) {
        if (const auto escaped = escapedLine(line.bytes))
            StandardOutput::write(*escaped);
        else
            StandardOutput::write(line.bytes);
    };
}

LineConsumer LineConsumers::file(std::shared_ptr<FileOutputHandler> writer)
{
    return [writer = std::move(writer)](const LogLine& line) {
        if (!line.isExactUtf8)
            return;
        if (const auto escaped = escapedLine(line.bytes))
            writer->write(*escaped);
        else
            writer->write(line.bytes);
    };
}

LineConsumer LineConsumers::silent()
{
    return [](const LogLine&) {};
}

} // namespace Logging
