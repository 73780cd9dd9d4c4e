/*
 * Builds a version 4 UUID string from 128 bits of Qt's global generator: the version and variant
 * bits are forced, then each byte becomes two upper-case hex digits.
 */
#include "Core/RequestIdentifier.h"

#include <QRandomGenerator>

#include <array>
#include <cstring>

namespace Core {

QString newRequestIdentifier()
{
    std::array<quint32, 4> words;
    QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
    std::array<unsigned char, 16> bytes;
    std::memcpy(bytes.data(), words.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant

    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    QString text(36, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        // Dashes go before bytes 4, 6, 8 and 10, which makes groups of 4, 2, 2, 2 and 6 bytes: 32
        // digits plus 4 dashes fill the 36 characters.
        if (index == 4 || index == 6 || index == 8 || index == 10)
            *out++ = u'-';
        *out++ = digits[bytes[index] >> 4];
        *out++ = digits[bytes[index] & 0x0f];
    }
    return text;
}

} // namespace Core
