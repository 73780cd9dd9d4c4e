#include "logging/GzipCompressor.h"

#include <cstring>
#include <limits>

namespace Logging {

namespace {

// Speed over size: rotation runs on the writer's queue while lines keep coming.
constexpr int compressionLevel = Z_BEST_SPEED;

void appendLittleEndian32(QByteArray& out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

} // namespace

// The stream is set up by deflateInit2 for raw DEFLATE on first use, and reset since.
bool GzipCompressor::gzip(QByteArrayView data, QByteArray& member)
{
    // The member's length field holds 32 bits; larger input is beyond the format.
    if (data.size() > static_cast<qsizetype>(std::numeric_limits<uInt>::max()))
        return false;
    if (!m_ready) {
        if (deflateInit2(&m_stream, compressionLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY)
            != Z_OK)
            return false;
        m_ready = true;
    } else if (deflateReset(&m_stream) != Z_OK) {
        return false;
    }
    const uLong bound = deflateBound(&m_stream, static_cast<uLong>(data.size()));
    if (bound > std::numeric_limits<uInt>::max())
        return false;
    static constexpr char header[headerSize] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, 0};
    member.resize(static_cast<qsizetype>(sizeof header + bound + trailerSize));
    std::memcpy(member.data(), header, sizeof header);
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    m_stream.avail_in = static_cast<uInt>(data.size());
    m_stream.next_out = reinterpret_cast<Bytef*>(member.data() + sizeof header);
    m_stream.avail_out = static_cast<uInt>(bound);
    if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END)
        return false;
    member.truncate(static_cast<qsizetype>(sizeof header) + static_cast<qsizetype>(m_stream.total_out));
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
                            static_cast<uInt>(data.size()));
    appendLittleEndian32(member, static_cast<quint32>(crc));
    appendLittleEndian32(member, static_cast<quint32>(data.size()));
    return true;
}

GzipCompressor::~GzipCompressor()
{
    if (m_ready)
        deflateEnd(&m_stream);
}

} // namespace Logging
