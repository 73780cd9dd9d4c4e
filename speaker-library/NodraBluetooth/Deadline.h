#pragma once

#include "Core/Sleep.h"
#include "Core/TimeLimit.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace NodraBluetooth {

// One time limit at a time on what the set-up stack waits for: over the injected
// sleep when there is one (tests), else over the main thread's timers. Going away
// stops it. Main thread only, like its expiry: the set-up objects that hold one are
// destroyed on the main thread whichever thread lets go of their last owner, so a
// stop never meets an expiry that is running. (Where no application is left, no
// expiry can run either.)
class Deadline {
public:
    explicit Deadline(std::optional<Core::Sleep> sleep = std::nullopt);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    // Runs expire once, on the main thread, after the duration, unless stopped or
    // started again first.
    void start(std::chrono::milliseconds duration, std::function<void()> expire);
    void stop();

private:
    const std::optional<Core::Sleep> m_sleep;
    // Shared with the running limit: set once its expiry must not run, which also
    // covers an expiry already queued when the limit is stopped.
    std::shared_ptr<bool> m_stopped;
    Core::StopTimeLimit m_stopLimit;
};

} // namespace NodraBluetooth
