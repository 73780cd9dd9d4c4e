#pragma once

#include "Core/Published.h"
#include "Core/Publisher.h"
#include "Core/Subscription.h"

#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>

// Lets through at most one value per interval, always ending with the newest, and
// hands each to the update function on the main thread. Feed it from the main thread.
// A value still kept when the updater goes away is dropped.
template <typename Value>
class ThrottlingUpdater {
public:
    using Update = std::function<void(const Value&)>;

    // The interval in seconds, truncated to whole milliseconds (1/15 s paces at 66 ms).
    ThrottlingUpdater(double intervalSeconds, Update update)
    {
        m_subscription = m_value.publisher()
                             .compactMap([](const std::optional<Value>& value) { return value; })
                             .throttleLatest(intervalMilliseconds(intervalSeconds))
                             .sink(std::move(update));
    }
    ThrottlingUpdater(const ThrottlingUpdater&) = delete;
    ThrottlingUpdater& operator=(const ThrottlingUpdater&) = delete;

    std::optional<Value> value() const { return m_value.value(); }
    // Hands a value in and returns at once; an absent value is never passed on.
    // Subscribers of valuePublisher() get it before value() reads it back.
    void setValue(std::optional<Value> value) { m_value.set(std::move(value)); }
    Core::Publisher<std::optional<Value>> valuePublisher() const { return m_value.publisher(); }

    // Seconds times 1000, truncated toward zero. The caller passes a finite interval
    // that fits in 64 bits of milliseconds.
    static std::chrono::milliseconds intervalMilliseconds(double seconds)
    {
        const double milliseconds = seconds * 1000.0;
        Q_ASSERT(std::isfinite(milliseconds) && milliseconds >= -0x1p63 && milliseconds < 0x1p63);
        return std::chrono::milliseconds(static_cast<std::int64_t>(std::trunc(milliseconds)));
    }

private:
    Core::Published<std::optional<Value>> m_value;
    Core::Subscription m_subscription; // last: ends the chain before the value goes
};
