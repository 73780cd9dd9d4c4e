#pragma once

#include "logging/LogLine.h"

#include <functional>
#include <memory>

namespace Logging {

class FileOutputHandler;

// Takes one finished line to a destination.
using LineConsumer = std::function<void(const LogLine& line)>;

struct LineConsumers {
    // Every destination gets the same text: the line with its control characters and
    // backslashes escaped ("\n", "\u{1B}", "\\"), so that one call is one line.

    // Writes the line on standard output.
    static LineConsumer console();
    // Queues the line on the file writer; a line that is not exact UTF-8 is dropped.
    static LineConsumer file(std::shared_ptr<FileOutputHandler> writer);
    // Stands for a file destination whose file could not be opened.
    static LineConsumer silent();
};

} // namespace Logging
