#include "Security/Base64URL.h"

#include <QString>

namespace Security {

QString base64URLEncoded(const QByteArray& bytes)
{
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> strictBase64Decoded(QStringView text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (text.endsWith(u"=="))
        padding = 2;
    else if (text.endsWith(u'='))
        padding = 1;
    const qsizetype dataLength = text.size() - padding;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const char16_t c = text[i].unicode();
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')
            || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (!inAlphabet)
            return std::nullopt;
    }
    // Having checked every character, Qt's decoder cannot misread the text.
    return QByteArray::fromBase64(text.toLatin1());
}

} // namespace Security
