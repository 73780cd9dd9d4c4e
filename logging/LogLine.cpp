/*
 * Formats a log call into one UTF-8 line inside a reusable buffer. format sizes the buffer for the
 * worst case first, then writes every piece through a raw pointer, so nothing reallocates
 * mid-line. Date, time and zone come from a per-thread cache of the last second; milliseconds are
 * written each time.
 */
#include "logging/LogLine.h"

#include <QStringEncoder>

#include <algorithm>

#include <cstring>
#include <ctime>

namespace Logging {

namespace {

// 19 for date and time, 4 for ".SSS", 5 for the zone.
constexpr qsizetype timestampLength = 28; // "yyyy-MM-dd HH:mm:ss.SSS+hhmm"

// Writes exactly width digits from the right, zero-padded; higher digits are dropped, so 7 at
// width 2 gives "07" and 123 gives "23".
char* writeDigits(char* out, unsigned value, int width)
{
    for (int index = width - 1; index >= 0; --index) {
        out[index] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// Local-time formatting is slow (zone lookup, locks); the date, time of day and zone
// offset only change from one second to the next, so each thread keeps the last one.
struct SecondCache {
    std::time_t second = -1;
    char text[24] = {}; // "yyyy-MM-dd HH:mm:ss" with room for the zone's "+hhmm"
    char zone[5] = {};
};

const SecondCache& cachedSecond(std::time_t second)
{
    thread_local SecondCache cache;
    // Thread-local, so no lock: a new second costs one localtime_r call, and later lines in that
    // second cost none.
    if (cache.second == second)
        return cache;
    std::tm local{};
    localtime_r(&second, &local);
    char* out = cache.text;
    // Years outside 0..9999 are clamped to four digits: the stamp keeps its width.
    const int year = std::clamp(local.tm_year + 1900, 0, 9999);
    out = writeDigits(out, static_cast<unsigned>(year), 4);
    *out++ = '-';
    out = writeDigits(out, static_cast<unsigned>(local.tm_mon + 1), 2);
    *out++ = '-';
    out = writeDigits(out, static_cast<unsigned>(local.tm_mday), 2);
    *out++ = ' ';
    out = writeDigits(out, static_cast<unsigned>(local.tm_hour), 2);
    *out++ = ':';
    out = writeDigits(out, static_cast<unsigned>(local.tm_min), 2);
    *out++ = ':';
    writeDigits(out, static_cast<unsigned>(local.tm_sec), 2);
    // tm_gmtoff is in seconds east of UTC: -16200 gives -270 minutes, so '-', 04 hours and 30
    // minutes, "-0430".
    const long offsetMinutes = local.tm_gmtoff / 60;
    cache.zone[0] = offsetMinutes < 0 ? '-' : '+';
    const unsigned magnitude = static_cast<unsigned>(offsetMinutes < 0 ? -offsetMinutes : offsetMinutes);
    writeDigits(cache.zone + 1, magnitude / 60 % 100, 2);
    writeDigits(cache.zone + 3, magnitude % 60, 2);
    cache.second = second;
    return cache;
}

char* writeTimestamp(char* out, std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(time.time_since_epoch()).count();
    auto second = static_cast<std::time_t>(sinceEpoch / 1000);
    auto millisecond = sinceEpoch % 1000;
    // Division truncates toward zero: -1500 ms gives second -1 and -500 ms, corrected here to
    // second -2 and 500 ms.
    if (millisecond < 0) {
        millisecond += 1000;
        --second;
    }
    const SecondCache& cache = cachedSecond(second);
    std::memcpy(out, cache.text, 19);
    out += 19;
    *out++ = '.';
    out = writeDigits(out, static_cast<unsigned>(millisecond), 3);
    std::memcpy(out, cache.zone, 5);
    return out + 5;
}

char* writeBytes(char* out, const char* bytes, qsizetype size)
{
    std::memcpy(out, bytes, static_cast<std::size_t>(size));
    return out + size;
}

struct LevelText {
    const char* text;
    qsizetype size;
};
constexpr LevelText levelTexts[] = {{"trace", 5}, {"debug", 5},   {"info", 4},     {"notice", 6},
                                    {"warning", 7}, {"error", 5}, {"critical", 8}};

} // namespace

LogLine LogLine::format(QByteArray& buffer, const Call& call,
                        std::chrono::system_clock::time_point time)
{
    const char* file = fileName(call.file);
    const qsizetype fileSize = static_cast<qsizetype>(std::strlen(file));
    const qsizetype functionSize = static_cast<qsizetype>(std::strlen(call.function));
    const LevelText& level = levelTexts[static_cast<std::size_t>(call.level)];
    // Every UTF-16 unit takes at most three UTF-8 bytes.
    const qsizetype most = timestampLength + 2 + call.label.size() + 2 + level.size + 2 + fileSize
        + 1 + functionSize + 1 + 11 + 2 + 3 * call.message.size() + 1;
    // The buffer only grows, so the writes below never pass its end and a long line leaves room
    // for later ones.
    if (buffer.size() < most)
        buffer.resize(most);
    char* const start = buffer.data();
    char* out = writeTimestamp(start, time);
    out = writeBytes(out, " [", 2);
    out = writeBytes(out, call.label.data(), call.label.size());
    out = writeBytes(out, "][", 2);
    out = writeBytes(out, level.text, level.size);
    out = writeBytes(out, "] ", 2);
    out = writeBytes(out, file, fileSize);
    *out++ = ':';
    out = writeBytes(out, call.function, functionSize);
    *out++ = ':';
    // Negating in unsigned arithmetic keeps INT_MIN exact: 0u - 2147483648u is 2147483648.
    unsigned magnitude = static_cast<unsigned>(call.line);
    if (call.line < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    char digits[10];
    int count = 0;
    // A do-while, so a line of 0 still writes one digit; digits come out reversed and are copied
    // back below.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0)
        *out++ = digits[--count];
    out = writeBytes(out, ": ", 2);
    // Stateless: a lone surrogate at the very end counts as invalid too.
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // Writes straight into the buffer and returns the new end; hasError then tells whether any
    // text could not be carried exactly.
    out = encoder.appendToBuffer(out, call.message);
    *out++ = '\n';
    // The view is valid only until the buffer next changes.
    return LogLine{QByteArrayView(start, out - start), !encoder.hasError()};
}

QByteArray LogLine::timestamp(std::chrono::system_clock::time_point time)
{
    QByteArray text(timestampLength, Qt::Uninitialized);
    writeTimestamp(text.data(), time);
    return text;
}

const char* LogLine::fileName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace Logging
