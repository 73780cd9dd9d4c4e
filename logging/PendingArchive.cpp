/*
 * Decides the fate of a pending archive by reading it whole and checking its header and size. It
 * then inflates the raw deflate body in 64 KiB chunks, compares each chunk with the log file at
 * the same offset, and checks the CRC and length stored in the trailer. A failed read or
 * allocation gives unknown; a damaged or incomplete member gives torn. A complete member gives
 * stillInFile only when the file begins with its bytes followed exactly by the launch marker.
 */
#include "logging/PendingArchive.h"

#include "logging/FileOutputHandler.h"
#include "logging/GzipCompressor.h"
#include "logging/LogFiles.h"

#include <QByteArrayView>

#include <cstring>

#include <zlib.h>

namespace Logging::PendingArchive {

namespace {

// Least significant byte first: the bytes 01 02 03 04 give 0x04030201.
quint32 readLittleEndian32(const char* bytes)
{
    quint32 value = 0;
    for (int index = 3; index >= 0; --index)
        value = (value << 8) | static_cast<unsigned char>(bytes[index]);
    return value;
}

} // namespace

Verdict judge(int pending, int file, QByteArray& member)
{
    constexpr qsizetype headerSize = GzipCompressor::headerSize;
    constexpr qsizetype trailerSize = GzipCompressor::trailerSize;
    if (!LogFiles::readAll(pending, member))
        return Verdict::unknown;
    // A member shorter than header plus trailer cannot hold a trailer to check, so it counts as
    // torn.
    if (member.size() < headerSize + trailerSize
        || !member.startsWith(QByteArrayView("\x1f\x8b\x08\x00", 4)))
        return Verdict::torn;

    z_stream stream{};
    // Negative window bits select raw deflate, since the header and trailer are handled here.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return Verdict::unknown;
    stream.next_in = reinterpret_cast<Bytef*>(member.data() + headerSize);
    stream.avail_in = static_cast<uInt>(member.size() - headerSize - trailerSize);
    QByteArray inflated(64 * 1024, Qt::Uninitialized);
    QByteArray fromFile(inflated.size(), Qt::Uninitialized);
    uLong crc = crc32(0L, nullptr, 0);
    qint64 total = 0;
    // Once one chunk differs or runs past the end of the file, the comparison stops, but inflating
    // and the CRC go on to judge whether the member is whole.
    bool fileBeginsWithIt = true;
    char last = '\n';
    int result = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
        stream.avail_out = static_cast<uInt>(inflated.size());
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            break;
        const qsizetype produced = inflated.size() - static_cast<qsizetype>(stream.avail_out);
        if (produced == 0)
            continue;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(inflated.constData()), static_cast<uInt>(produced));
        if (fileBeginsWithIt) {
            const qsizetype read = LogFiles::readAt(file, fromFile.data(), produced, total);
            if (read < 0) {
                result = Z_ERRNO;
                break;
            }
            fileBeginsWithIt = read == produced && std::memcmp(fromFile.constData(), inflated.constData(),
                                                               static_cast<std::size_t>(produced)) == 0;
        }
        // The last inflated byte shows whether the archived lines ended with a line feed.
        last = inflated.at(produced - 1);
        total += produced;
    } while (result != Z_STREAM_END);
    const uInt leftOver = stream.avail_in;
    inflateEnd(&stream);
    if (result == Z_MEM_ERROR || result == Z_ERRNO)
        return Verdict::unknown;
    const char* trailer = member.constData() + member.size() - trailerSize;
    // Bytes left over after the deflate stream ends, or a CRC or length that does not match, mean
    // the member is torn.
    if (result != Z_STREAM_END || leftOver != 0 || readLittleEndian32(trailer) != static_cast<quint32>(crc)
        || readLittleEndian32(trailer + 4) != static_cast<quint32>(total))
        return Verdict::torn;
    if (!fileBeginsWithIt)
        return Verdict::onlyCopy;

    // A start after a torn last line first ends that line.
    const QByteArray follows = (last == '\n' ? QByteArray() : QByteArray("\n"))
        + QByteArray(FileOutputHandler::launchMarker);
    const qsizetype read = LogFiles::readAt(file, fromFile.data(), follows.size(), total);
    if (read < 0)
        return Verdict::unknown;
    return QByteArrayView(fromFile.constData(), read) == follows ? Verdict::stillInFile
                                                                : Verdict::onlyCopy;
}

} // namespace Logging::PendingArchive
