/*
 * Serves getPropertyData for a value held as bytes: it refuses a buffer too small, otherwise
 * copies the bytes and reports how many.
 */
#include "CoreAudio/AudioHardware.h"

#include <cstring>

namespace CoreAudio {

OSStatus AudioHardware::copyPropertyData(const QByteArray& bytes, std::uint32_t& size, void* data)
{
    if (std::size_t(bytes.size()) > size)
        return kAudioHardwareBadPropertySizeError;
    // An empty value copies nothing and sets size to 0.
    if (!bytes.isEmpty())
        std::memcpy(data, bytes.constData(), std::size_t(bytes.size()));
    size = std::uint32_t(bytes.size());
    return noErr;
}

} // namespace CoreAudio
