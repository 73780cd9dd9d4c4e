#include "logging/LineConsumer.h"

#include "logging/FileOutputHandler.h"
#include "logging/StandardOutput.h"

namespace Logging {

LineConsumer LineConsumers::console()
{
    return [](const LogLine& line) { StandardOutput::write(line.bytes); };
}

LineConsumer LineConsumers::file(std::shared_ptr<FileOutputHandler> writer)
{
    return [writer = std::move(writer)](const LogLine& line) {
        if (line.isExactUtf8)
            writer->write(line.bytes);
    };
}

LineConsumer LineConsumers::silent()
{
    return [](const LogLine&) {};
}

} // namespace Logging
