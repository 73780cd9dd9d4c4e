/*
 * Tells the time from the system clock in UTC, or from a manual clock whose mutex lets tests set
 * or advance it from any thread.
 */
#include "Core/Clock.h"

namespace Core {

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

ManualClock::ManualClock(QDateTime start)
    : m_now(std::move(start))
{
}

QDateTime ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualClock::set(const QDateTime& time)
{
    std::lock_guard lock(m_mutex);
    m_now = time;
}

void ManualClock::advance(std::chrono::milliseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_now = m_now.addMSecs(duration.count());
}

} // namespace Core
