#include "Core/MainThreadTimers.h"

#include "Core/MainThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimerEvent>

#include <unordered_map>

namespace Core::MainThreadTimers {

namespace {

// Qt reuses the ids of killed timers, so callers hold handles of their own, which
// a late stop() can never mistake for a newer timer.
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
        const int id = startTimer(duration, Qt::PreciseTimer);
        if (id == 0)
            return 0;
        const quint64 handle = ++m_lastHandle;
        m_timers.emplace(id, Timer { handle, std::move(expire) });
        m_ids.emplace(handle, id);
        return handle;
    }

    void stop(quint64 handle)
    {
        const auto found = m_ids.find(handle);
        if (found == m_ids.end())
            return;
        const int id = found->second;
        m_ids.erase(found);
        m_timers.erase(id);
        killTimer(id);
    }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        const auto found = m_timers.find(event->timerId());
        if (found == m_timers.end())
            return;
        std::function<void()> expire = std::move(found->second.expire);
        m_ids.erase(found->second.handle);
        m_timers.erase(found);
        killTimer(event->timerId());
        expire();
    }

private:
    struct Timer {
        quint64 handle;
        std::function<void()> expire;
    };
    std::unordered_map<int, Timer> m_timers;
    std::unordered_map<quint64, int> m_ids;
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
