/*
 * Routes log lines to tests. install() makes the logging system build a CaptureHandler for each
 * logger label. On every line, that handler feeds the secrets guard, then appends an entry to each
 * live Sink whose prefix starts its label. A LogCapture owns its Sink through a shared pointer and
 * puts only a weak pointer in the process-wide Registry. The Registry also lists every handler by
 * label, so setLevel can reach loggers already made. Lines that no sink took are echoed to stderr
 * when they are at warning or above.
 */
#include "LogCapture.h"

#include "SecretsGuard.h"

#include "logging/LogHandler.h"
#include "logging/Logger.h"
#include "logging/LoggingManager.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace TestSupport {

// The mutex guards entries and observer. prefix is set before the sink is registered and is not
// changed afterwards, so handlers read it without taking this mutex.
struct LogCapture::Sink {
    QString prefix;
    mutable std::mutex mutex;
    QList<LogEntry> entries;
    std::function<void(const LogEntry&)> observer;
};

namespace {

class CaptureHandler;

struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<LogCapture::Sink>> sinks;
    std::vector<std::pair<QString, CaptureHandler*>> handlers;
};

Registry& registry()
{
    // Allocated and never deleted, so it outlives static destruction and handlers destroyed at
    // process exit can still lock it.
    static Registry* instance = new Registry;
    return *instance;
}

class CaptureHandler final : public Logging::LogHandler {
public:
    explicit CaptureHandler(QString label) : m_label(std::move(label))
    {
        // Every handler starts by accepting all levels; setLevel can change that per label
        // afterwards.
        setLogLevel(Logging::Level::trace);
        std::lock_guard lock(registry().mutex);
        registry().handlers.emplace_back(m_label, this);
    }
    ~CaptureHandler() override
    {
        std::lock_guard lock(registry().mutex);
        std::erase_if(registry().handlers, [this](const auto& entry) { return entry.second == this; });
    }

    void log(Logging::Level level, const QString& message, const Logging::Metadata&, const char*,
             const char*, const char* function, int) override
    {
        SecretsGuard::observe(m_label, message);
        // Matching sinks are gathered as shared pointers under the registry lock and used after it
        // is released. An observer that logs or makes a capture does not block on the registry
        // mutex, and a sink stays alive while being appended to even if its capture is destroyed
        // meanwhile.
        std::vector<std::shared_ptr<LogCapture::Sink>> sinks;
        {
            std::lock_guard lock(registry().mutex);
            for (const auto& weak : registry().sinks) {
                // An empty prefix matches every label; the prefix "net" matches both "net" and
                // "network".
                if (auto sink = weak.lock(); sink && m_label.startsWith(sink->prefix))
                    sinks.push_back(std::move(sink));
            }
        }
        for (const auto& sink : sinks) {
            const LogEntry entry{m_label, level, message, QString::fromUtf8(function)};
            std::function<void(const LogEntry&)> observer;
            {
                std::lock_guard lock(sink->mutex);
                sink->entries.append(entry);
                // The observer is copied under the sink lock and called after releasing it, so the
                // observer may call entries() or clear() on the same capture.
                observer = sink->observer;
            }
            if (observer)
                observer(entry);
        }
        // Uncaptured lines of some weight still show in the test's output.
        if (sinks.empty() && level >= Logging::Level::warning) {
            const QByteArray line = (Logging::levelName(level) + u' ' + m_label + QLatin1String(": ")
                                     + message + u'\n')
                                        .toUtf8();
            std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        }
    }

private:
    QString m_label;
};

} // namespace

bool LogCapture::install()
{
    // A static local, so bootstrap runs once per process however many captures are made; later
    // calls return the first result.
    static const bool installed = [] {
        const bool didInstall = Logging::LoggingSystem::bootstrap(
            [](const QString& label) { return std::make_unique<CaptureHandler>(label); });
        // Loggers get their level from the level store when made; captured ones start at
        // trace, whatever is stored.
        if (didInstall)
            LoggingManager::shared().setLogLevelCallback([](const QString&) { return Logging::Level::trace; });
        return didInstall;
    }();
    return installed;
}

void LogCapture::setLevel(const QString& label, Logging::Level level)
{
    std::lock_guard lock(registry().mutex);
    // Several handlers may share one label, and each of them is set; handlers made after this call
    // still start at trace.
    for (auto& [handlerLabel, handler] : registry().handlers) {
        if (handlerLabel == label)
            handler->setLogLevel(level);
    }
}

LogCapture::LogCapture(QString labelPrefix) : m_sink(std::make_shared<Sink>())
{
    install();
    m_sink->prefix = std::move(labelPrefix);
    std::lock_guard lock(registry().mutex);
    // Registered under the registry lock, so a line logged concurrently either sees this sink
    // whole or not at all.
    registry().sinks.push_back(m_sink);
}

LogCapture::~LogCapture()
{
    std::lock_guard lock(registry().mutex);
    // Removes this capture's sink, and also any pointer that has expired.
    std::erase_if(registry().sinks, [this](const auto& weak) {
        auto sink = weak.lock();
        return !sink || sink == m_sink;
    });
}

void LogCapture::onEntry(std::function<void(const LogEntry&)> observer)
{
    std::lock_guard lock(m_sink->mutex);
    m_sink->observer = std::move(observer);
}

QList<LogEntry> LogCapture::entries() const
{
    std::lock_guard lock(m_sink->mutex);
    return m_sink->entries;
}

QStringList LogCapture::messages() const
{
    QStringList result;
    // entries() copies the list under the lock, so this loop runs on a snapshot.
    for (const LogEntry& entry : entries())
        result.append(entry.message);
    return result;
}

void LogCapture::clear()
{
    std::lock_guard lock(m_sink->mutex);
    // Only the recorded entries go; the observer and the prefix stay.
    m_sink->entries.clear();
}

} // namespace TestSupport
