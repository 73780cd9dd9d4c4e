#pragma once

#include "Core/Sleep.h"

#include <QString>

#include <chrono>
#include <functional>

// The back-off the retry tools share: the n-th retry after a reset waits 2^n
// milliseconds plus a random 0 to 1000 milliseconds, capped. The wait and the
// jitter are injected so that tests run in milliseconds.
struct Backoff {
    // Milliseconds, drawn uniformly from 0 to 1000.
    using Jitter = std::function<double()>;

    Core::Sleep sleep = Core::realSleep();
    Jitter jitter = randomJitter();

    static Jitter randomJitter();

    // Seconds before the retry with n retries scheduled before it.
    static double delaySeconds(qint64 retries, double jitterMilliseconds, double capSeconds);
    double delaySeconds(qint64 retries, double capSeconds) const
    {
        return delaySeconds(retries, jitter(), capSeconds);
    }

    // The shortest decimal text that reads back as the same number, with at least
    // one digit after the point ("0.001", "60.0").
    static QString describeSeconds(double seconds);
    // The same wait for the sleep, to the nearest millisecond.
    static std::chrono::milliseconds sleepDuration(double seconds);
};
