#pragma once

#include <QDateTime>

#include <chrono>
#include <mutex>

namespace Core {

// Tells the time; injected so that tests can set it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

// The computer's clock, in UTC.
class SystemClock : public Clock {
public:
    QDateTime now() const override;
};

// A clock that stands still until told otherwise. Thread-safe.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));

    QDateTime now() const override;
    void set(const QDateTime& time);
    void advance(std::chrono::milliseconds duration);

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
};

} // namespace Core
