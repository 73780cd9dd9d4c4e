/*
 * Implements the handle's raw property reads and channel-layout writes, each non-noErr status
 * becoming an AudioObject::Error, and the listener whose lifetime bounds one block's registration.
 * Error descriptions add the status's four-character text only when every byte of it is printable.
 */
#include "CoreAudio/AudioObject.h"

#include <QtEndian>

using namespace CoreAudio;

namespace {

// 'nope' for a status that spells four printable characters, else nothing.
QString fourCharacterText(OSStatus status)
{
    // Big-endian puts the most significant byte first, the order in which fourCharCode packs the
    // characters, so the text reads as written.
    const auto code = qToBigEndian(std::uint32_t(status));
    const auto* bytes = reinterpret_cast<const unsigned char*>(&code);
    QString text;
    for (int index = 0; index < 4; ++index) {
        // Any byte outside printable ASCII (0x20 to 0x7e) drops the text; a status of 0, whose
        // first byte is zero, gets none.
        if (bytes[index] < 0x20 || bytes[index] > 0x7e)
            return {};
        text += QLatin1Char(char(bytes[index]));
    }
    return text;
}

} // namespace

QString AudioObject::Error::description() const
{
    switch (m_case) {
    case Case::coreAudioError: {
        const QString text = fourCharacterText(m_status);
        return text.isEmpty() ? QStringLiteral("coreAudioError(%1)").arg(m_status)
                              : QStringLiteral("coreAudioError(%1 '%2')").arg(m_status).arg(text);
    }
    case Case::pointerMissingBaseAddress:
        return QStringLiteral("pointerMissingBaseAddress");
    }
    return {};
}

std::vector<std::byte> AudioObject::getPropertyBytes(const AudioObjectPropertyAddress& address) const
{
    std::uint32_t size = 0;
    OSStatus status = m_hardware->getPropertyDataSize(m_objectID, address, size);
    if (status != noErr)
        throw Error::coreAudioError(status);
    // The buffer takes the size just reported; if the value grew since, getPropertyData answers
    // kAudioHardwareBadPropertySizeError and that is thrown.
    std::vector<std::byte> bytes(size);
    status = m_hardware->getPropertyData(m_objectID, address, size, bytes.data());
    if (status != noErr)
        throw Error::coreAudioError(status);
    // The hardware writes back how many bytes it copied, which can be fewer than asked when the
    // value shrank; the minimum keeps the vector from growing.
    bytes.resize(std::min<std::size_t>(size, bytes.size()));
    return bytes;
}

void AudioObject::setPropertyData(const AudioObjectPropertyAddress& address, const ChannelLayout& value) const
{
    const std::vector<std::byte> bytes = value.propertyData();
    if (bytes.data() == nullptr)
        throw Error::pointerMissingBaseAddress();
    const OSStatus status = m_hardware->setPropertyData(m_objectID, address, std::uint32_t(bytes.size()), bytes.data());
    if (status != noErr)
        throw Error::coreAudioError(status);
}

AudioObject::PropertyListener::PropertyListener(AudioObject object, AudioObjectPropertyAddress address,
                                                AudioHardware::ListenerBlock block)
    : m_object(std::move(object)), m_address(address),
      m_block(std::make_shared<const AudioHardware::ListenerBlock>(std::move(block)))
{
    // As on the platform, a refused registration is not reported: the property then
    // simply never changes for this listener.
    m_object.hardware()->addPropertyListenerBlock(m_object.objectID(), m_address, m_block);
}

AudioObject::PropertyListener::~PropertyListener()
{
    m_object.hardware()->removePropertyListenerBlock(m_object.objectID(), m_address, m_block);
}
