#pragma once

#include <QByteArrayView>
#include <QString>

namespace Logging {

// The logging back end's own voice: plain writes to standard output, never through
// a logger (the back end must not log about itself).
struct StandardOutput {
    static void write(QByteArrayView bytes);
    // The text and a line feed.
    static void printLine(const QString& text);
};

} // namespace Logging
