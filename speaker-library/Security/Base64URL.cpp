/*
 * Encodes bytes as unpadded base64url, and decodes standard padded base64 only after checking
 * every character, for QStringView and byte text alike.
 */
#include "Security/Base64URL.h"

#include <QString>

namespace Security {

QString base64URLEncoded(const QByteArray& bytes)
{
    // For the bytes FB FF, the standard form "+/8=" becomes "-_8": the URL alphabet swaps "+" and
    // "/" for "-" and "_", and the padding is dropped.
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

namespace {

char16_t unit(QChar c)
{
    return c.unicode();
}
char16_t unit(char c)
{
    return char16_t(uchar(c));
}

// Standard base64 with its padding and nothing else.
template <typename Text>
bool isStrictBase64(const Text& text)
{
    // Empty text passes and decodes to empty bytes.
    if (text.size() % 4 != 0)
        return false;
    qsizetype padding = 0;
    const qsizetype size = text.size();
    if (size >= 1 && unit(text[size - 1]) == u'=')
        padding = (size >= 2 && unit(text[size - 2]) == u'=') ? 2 : 1;
    const qsizetype dataLength = size - padding;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const char16_t c = unit(text[i]);
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')
            || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (!inAlphabet)
            return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> strictBase64Decoded(QStringView text)
{
    if (!isStrictBase64(text))
        return std::nullopt;
    // Having checked every character, Qt's decoder cannot misread the text.
    return QByteArray::fromBase64(text.toLatin1());
}

std::optional<QByteArray> strictBase64Decoded(const QByteArray& text)
{
    if (!isStrictBase64(text))
        return std::nullopt;
    return QByteArray::fromBase64(text);
}

} // namespace Security
