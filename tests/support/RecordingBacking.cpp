/*
 * Records everything the storage layer does to a backing. Each method takes the backing's own
 * mutex only around its fields and writes to the shared BackingEventLog outside that lock; the log
 * has its own mutex, so backings that share one log leave their events in call order. Getters
 * return copies taken under the lock, so a test can read them while other threads keep saving.
 * setContext is the single place that runs the onAttach callback, and it does so after unlocking.
 */
#include "RecordingBacking.h"

namespace TestSupport {

void BackingEventLog::append(const QString& event)
{
    std::lock_guard lock(m_mutex);
    m_events.append(event);
}

QStringList BackingEventLog::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

void BackingEventLog::clear()
{
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

// A null log is swapped for a private one, so m_log is never null.
RecordingBacking::RecordingBacking(QString name, std::shared_ptr<BackingEventLog> log)
    : m_name(std::move(name))
    , m_log(log ? std::move(log) : std::make_shared<BackingEventLog>())
{
}

std::shared_ptr<StorageBackingContext> RecordingBacking::context() const
{
    std::lock_guard lock(m_mutex);
    return m_context;
}

// The callback is copied under the lock and run after it is released, so it may call back into
// this backing, for example context(), without blocking on the non-recursive mutex; the event is
// logged before it runs, so "attached" comes ahead of anything the callback causes.
void RecordingBacking::setContext(std::shared_ptr<StorageBackingContext> context)
{
    std::function<void(StorageBackingContext&)> action;
    {
        std::lock_guard lock(m_mutex);
        m_context = context;
        // A detach clears m_context but leaves m_lastContext, so a test can still report through
        // it.
        if (context)
            m_lastContext = context;
        action = m_onAttach;
    }
    m_log->append(m_name + (context ? QStringLiteral(" attached") : QStringLiteral(" detached")));
    // A detach never runs the callback.
    if (context && action)
        action(*context);
}

// The value is stored before the event is logged, so a reader who sees "saved places" also finds
// the places.
void RecordingBacking::save(const OlvaneCloud::Types::Places& places)
{
    {
        std::lock_guard lock(m_mutex);
        m_savedPlaces.append(places);
    }
    m_log->append(m_name + QStringLiteral(" saved places"));
}

void RecordingBacking::save(const OlvaneCloud::Types::UserInfo& userInfo)
{
    {
        std::lock_guard lock(m_mutex);
        m_savedUserInfos.append(userInfo);
    }
    m_log->append(m_name + QStringLiteral(" saved userInfo"));
}

void RecordingBacking::onAttach(std::function<void(StorageBackingContext&)> action)
{
    std::lock_guard lock(m_mutex);
    m_onAttach = std::move(action);
}

std::shared_ptr<StorageBackingContext> RecordingBacking::lastContext() const
{
    std::lock_guard lock(m_mutex);
    return m_lastContext;
}

QList<OlvaneCloud::Types::Places> RecordingBacking::savedPlaces() const
{
    std::lock_guard lock(m_mutex);
    return m_savedPlaces;
}

QList<OlvaneCloud::Types::UserInfo> RecordingBacking::savedUserInfos() const
{
    std::lock_guard lock(m_mutex);
    return m_savedUserInfos;
}

} // namespace TestSupport
