#pragma once

#include "Core/Sleep.h"

#include <chrono>
#include <functional>
#include <optional>

namespace Core {

// Stops a running time limit, from any thread: its expiry then never runs, or runs and
// finds nothing to do, so what it guards keeps its own record of whether it is over.
using StopTimeLimit = std::function<void()>;

// Runs expire once, on the main thread, after the duration: over the sleep when one is
// given (tests inject one), else on the main thread's shared timers, where a limit that
// is stopped in time costs one timer registered and killed. Starts from any thread.
StopTimeLimit startTimeLimit(const std::optional<Sleep>& sleep, std::chrono::milliseconds duration,
                             std::function<void()> expire);

} // namespace Core
