/*
 * Each logger hands its calls to a handler fixed when it is made: one from the factory that
 * bootstrap installs, or a default that writes plain lines to standard error. The factory is
 * stored once under call_once, and an atomic flag, set with release after the store, lets
 * makeHandler read it with acquire only once it is complete.
 */
#include "logging/Logger.h"

#include <QDateTime>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Logging {

namespace {

// Before bootstrap: plain lines on standard error.
class DefaultHandler final : public LogHandler {
public:
    explicit DefaultHandler(QString label) : m_label(std::move(label)) {}

    void log(Level level, const QString& message, const Metadata&, const char*, const char*,
             const char*, int) override
    {
        // Each line is the local time in ISO form with milliseconds, the level name, the label, a
        // colon, then the message.
        const QString line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + u' '
            + levelName(level) + u' ' + m_label + QLatin1String(": ") + message + u'\n';
        const QByteArray bytes = line.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    }

private:
    QString m_label;
};

std::once_flag installed;
std::atomic<bool> hasFactory{false};
// A function-local static is built on first use, so the factory exists whenever bootstrap or
// makeHandler first reaches it.
HandlerFactory& factory()
{
    static HandlerFactory instance;
    return instance;
}

} // namespace

Logger::Logger(QString label)
    : m_label(std::move(label)), m_handler(LoggingSystem::makeHandler(m_label))
{
}

Logger::Logger(QString label, std::shared_ptr<LogHandler> handler)
    : m_label(std::move(label)), m_handler(std::move(handler))
{
}

void Logger::log(Level level, const QString& message, const char* file, const char* function,
                 int line, const char* source) const
{
    if (!isEnabled(level))
        return;
    // The handler receives its own metadata, and the source comes before the file, in the order
    // LogHandler::log takes them.
    m_handler->log(level, message, m_handler->metadata(), source, file, function, line);
}

bool LoggingSystem::bootstrap(HandlerFactory newFactory)
{
    bool didInstall = false;
    std::call_once(installed, [&] {
        factory() = std::move(newFactory);
        hasFactory.store(true, std::memory_order_release);
        didInstall = true;
    });
    return didInstall;
}

std::unique_ptr<LogHandler> LoggingSystem::makeHandler(const QString& label)
{
    // Until the flag is set, factory() is not read at all, so a concurrent bootstrap never races
    // with a caller.
    if (hasFactory.load(std::memory_order_acquire))
        return factory()(label);
    return std::make_unique<DefaultHandler>(label);
}

} // namespace Logging
