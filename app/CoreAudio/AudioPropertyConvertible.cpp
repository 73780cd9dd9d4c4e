/*
 * Decodes the bytes as UTF-8 with a stateless decoder, so nothing carries over between properties;
 * any invalid sequence throws TextPropertyError, and zero bytes give an empty string.
 */
#include "CoreAudio/AudioPropertyConvertible.h"

#include <QStringDecoder>

QString AudioPropertyConvertible<QString>::fromPropertyData(const std::byte* data, std::size_t size)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (decoder.hasError())
        throw TextPropertyError();
    return text;
}
