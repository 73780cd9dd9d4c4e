#pragma once

#include "Core/Cancellation.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace Core {

// Waits for a time and can be cut short by a token, throwing CancelledError then.
// Injected where code waits (back-off, retries) so tests can replace the clock.
using Sleep = std::function<QCoro::Task<void>(std::chrono::milliseconds, CancellationToken)>;

// Sleeps on a main-thread timer; a cancelled token ends the sleep at once with
// CancelledError (also when cancelled before the sleep began).
Sleep realSleep();

} // namespace Core
