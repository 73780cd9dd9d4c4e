#pragma once

#include "Core/Cancellation.h"
#include "Core/Sleep.h"

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace NodraBluetooth {

// One time limit at a time on what the set-up stack waits for: over the injected
// sleep when there is one (tests), else over the main thread's timers. Going away
// stops it. Started on the main thread; stopping is safe from any thread, as the
// last owner of a connection may let go of it on a worker thread.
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
    // Shared with the running limit: set once its expiry must not run.
    std::shared_ptr<std::atomic<bool>> m_stopped;
    quint64 m_timer = 0;
    std::optional<Core::CancellationToken> m_token;
};

} // namespace NodraBluetooth
