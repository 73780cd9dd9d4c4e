#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

// One-shot precise timers on the main thread's event loop, all hosted by one object:
// starting one registers a timer and makes no object of its own. Main thread only.
namespace Core::MainThreadTimers {

// Runs expire once, on the main thread, after the duration, unless stopped first.
// Returns the timer's handle, never 0, never one given out before; 0 when Qt could
// not start a timer (expire then never runs).
quint64 start(std::chrono::milliseconds duration, std::function<void()> expire);

// The timer's expire never runs. A handle that ran, was stopped or is 0 is ignored.
void stop(quint64 handle);

} // namespace Core::MainThreadTimers
