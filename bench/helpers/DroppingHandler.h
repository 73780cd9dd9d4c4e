#pragma once

// A log handler that formats each line it is given at info and above, then drops it:
// the cost of logging as a release run pays it, without a file's writes.

#include "logging/LogHandler.h"

#include <benchmark/benchmark.h>

class DroppingHandler final : public Logging::LogHandler {
public:
    DroppingHandler() { setLogLevel(Logging::Level::info); }
    void log(Logging::Level, const QString& message, const Logging::Metadata&, const char*, const char*, const char*,
             int) override
    {
        benchmark::DoNotOptimize(message.size());
    }
};
