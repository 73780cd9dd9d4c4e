#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <zlib.h>

namespace Logging {

// Writes the log's archives: each is one gzip member (no name, no time, OS byte 0) over
// raw DEFLATE. One zlib stream serves every rotation, reset between them: setting up a
// fresh one would allocate and fault in its buffers each time.
class GzipCompressor {
public:
    // Around the DEFLATE data: the fixed header, and the trailer (CRC-32 and length of
    // the data, little-endian).
    static constexpr qsizetype headerSize = 10;
    static constexpr qsizetype trailerSize = 8;

    GzipCompressor() = default;
    ~GzipCompressor();
    GzipCompressor(const GzipCompressor&) = delete;
    GzipCompressor& operator=(const GzipCompressor&) = delete;

    // Writes one gzip member of `data` into `member`; false when compression fails.
    bool gzip(QByteArrayView data, QByteArray& member);

private:
    z_stream m_stream{};
    bool m_ready = false;
};

} // namespace Logging
