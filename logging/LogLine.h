#pragma once

#include "logging/LogLevel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <chrono>

namespace Logging {

// One finished log line, formatted once and shared by every destination:
// "yyyy-MM-dd HH:mm:ss.SSS+hhmm [label][level] file:function:line: message" and a line feed.
struct LogLine {
    QByteArrayView bytes;          // UTF-8, ending in "\n"
    bool isExactUtf8 = true;       // false when the message held text UTF-8 cannot carry

    struct Call {
        QByteArrayView label;      // UTF-8
        Level level = Level::info;
        const char* file = "";     // source path; only its last component is written
        const char* function = "";
        int line = 0;
        QStringView message;
    };

    // Formats the call, stamped with `time` in the local zone, into `buffer` (reused
    // between calls) and returns the line, which points into `buffer`.
    static LogLine format(QByteArray& buffer, const Call& call,
                          std::chrono::system_clock::time_point time);

    // "yyyy-MM-dd HH:mm:ss.SSS" and the zone offset as "+hhmm" (ASCII digits).
    static QByteArray timestamp(std::chrono::system_clock::time_point time);

    // The last path component of a source path (a bare name stays as it is).
    static const char* fileName(const char* path);
};

} // namespace Logging
