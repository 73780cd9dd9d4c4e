#include "Core/MainThreadTimers.h"

#include "Core/MainThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimerEvent>

#include <map>
#include <unordered_map>
#include <utility>

namespace Core::MainThreadTimers {

namespace {

using Clock = std::chrono::steady_clock;

// All deadlines in one ordered list under a single Qt timer, armed for the earliest.
// Most timers here are bounds that are stopped long before they run out (a call's
// time-out): starting one that runs out after the earliest, and stopping any, touch
// only the list, not Qt's timers; a Qt timer that finds its deadline stopped just
// arms for the next one.
class Host final : public QObject {
public:
    static Host& instance()
    {
        static Host* host = [] {
            auto* made = new Host;
            made->moveToThread(QCoreApplication::instance()->thread());
            return made;
        }();
        return *host;
    }

    quint64 start(std::chrono::milliseconds duration, std::function<void()> expire)
    {
        const Clock::time_point deadline = Clock::now() + std::max(duration, std::chrono::milliseconds(0));
        const quint64 handle = ++m_lastHandle;
        // Same deadline: in the order started.
        m_due.emplace(Key { deadline, handle }, std::move(expire));
        m_deadlines.emplace(handle, deadline);
        if (m_timerId == 0 || deadline < m_armedFor) {
            if (!arm(deadline)) {
                m_due.erase(Key { deadline, handle });
                m_deadlines.erase(handle);
                return 0;
            }
        }
        return handle;
    }

    void stop(quint64 handle)
    {
        const auto found = m_deadlines.find(handle);
        if (found == m_deadlines.end())
            return;
        // Destroyed after the lists are consistent: it may own anything.
        const auto due = m_due.find(Key { found->second, handle });
        std::function<void()> released = std::move(due->second);
        m_due.erase(due);
        m_deadlines.erase(found);
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() != m_timerId)
            return;
        killTimer(m_timerId);
        m_timerId = 0;
        // One at a time: an expiry may start or stop others.
        while (!m_due.empty() && m_due.begin()->first.deadline <= Clock::now()) {
            const auto first = m_due.begin();
            std::function<void()> expire = std::move(first->second);
            m_deadlines.erase(first->first.handle);
            m_due.erase(first);
            expire();
        }
        if (!m_due.empty() && (m_timerId == 0 || m_due.begin()->first.deadline < m_armedFor))
            arm(m_due.begin()->first.deadline);
    }

private:
    struct Key {
        Clock::time_point deadline;
        quint64 handle;
        bool operator<(const Key& other) const
        {
            return std::pair(deadline, handle) < std::pair(other.deadline, other.handle);
        }
    };

    // Qt counts whole milliseconds: rounded up, the timer never comes early.
    bool arm(Clock::time_point deadline)
    {
        if (m_timerId != 0)
            killTimer(m_timerId);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        m_timerId = startTimer(std::max(wait, std::chrono::milliseconds(0)), Qt::PreciseTimer);
        m_armedFor = deadline;
        return m_timerId != 0;
    }

    std::map<Key, std::function<void()>> m_due;
    std::unordered_map<quint64, Clock::time_point> m_deadlines;
    int m_timerId = 0;
    Clock::time_point m_armedFor;
    quint64 m_lastHandle = 0;
};

} // namespace

quint64 start(std::chrono::milliseconds duration, std::function<void()> expire)
{
    Q_ASSERT(MainThread::isCurrent());
    return Host::instance().start(duration, std::move(expire));
}

void stop(quint64 handle)
{
    Q_ASSERT(MainThread::isCurrent());
    if (handle != 0)
        Host::instance().stop(handle);
}

} // namespace Core::MainThreadTimers
