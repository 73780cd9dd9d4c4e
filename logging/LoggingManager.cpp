/*
 * Builds the process's handler factory from the list of destinations: each destination becomes one
 * line consumer, in list order, and every logger made afterwards gets a Handler that shares that
 * single consumer vector. A file that another process is writing falls back to the console, or to
 * silence when a console destination is already listed, so that no line is printed twice. Each
 * logger's level is taken from the callback when the logger is made.
 */
#include "logging/LoggingManager.h"

#include "logging/FileOutputHandler.h"
#include "logging/LogLevelManager.h"
#include "logging/StandardOutput.h"

#include <algorithm>

#include <chrono>

namespace {

// One per logger made after bootstrap: formats each call once and hands the line to
// every destination in order. Metadata is kept but never written.
class Handler final : public Logging::LogHandler {
public:
    Handler(const QString& identifier,
            std::shared_ptr<const std::vector<Logging::LineConsumer>> consumers)
        : m_identifier(identifier.toUtf8()), m_consumers(std::move(consumers))
    {
    }

    void log(Logging::Level level, const QString& message, const Logging::Metadata&,
             const char*, const char* file, const char* function, int line) override
    {
        if (m_consumers->empty())
            return;
        // Each thread keeps its own formatting buffer, so concurrent calls never share it and most
        // lines reuse memory that is already allocated.
        thread_local QByteArray buffer;
        const Logging::LogLine formatted = Logging::LogLine::format(
            buffer, {m_identifier, level, file, function, line, message},
            std::chrono::system_clock::now());
        for (const auto& consume : *m_consumers)
            consume(formatted);
        // Keep the buffer for the next line, unless one huge message blew it up.
        if (buffer.size() > 64 * 1024)
            buffer = QByteArray();
    }

private:
    const QByteArray m_identifier;
    const std::shared_ptr<const std::vector<Logging::LineConsumer>> m_consumers;
};

} // namespace

LoggingManager::Destination LoggingManager::Destination::file(QUrl url, qint64 maximumFileSize,
                                                              qint64 maximumArchiveCount)
{
    return Destination{Kind::file, std::move(url), maximumFileSize, maximumArchiveCount};
}

LoggingManager::Destination LoggingManager::Destination::file(QUrl url)
{
    // These are the defaults that the header documents.
    return file(std::move(url), 1'048'576, 5);
}

LoggingManager::Destination LoggingManager::Destination::console()
{
    return Destination{};
}

LoggingManager& LoggingManager::shared()
{
    // The manager is made with new and never deleted, so it stays valid until the process exits.
    static LoggingManager* instance = new LoggingManager;
    return *instance;
}

LoggingManager::LoggingManager()
    : m_logLevelCallback(
        [](const QString& label) { return LogLevelManager::shared().logLevel(label); })
{
}

void LoggingManager::bootstrap(const QList<Destination>& destinations)
{
    Logging::LoggingSystem::bootstrap(makeHandlerFactory(makeConsumers(destinations)));
}

std::vector<Logging::LineConsumer>
LoggingManager::makeConsumers(const QList<Destination>& destinations)
{
    // The whole list is scanned first, so a console destination that comes after a file still
    // counts.
    const bool hasConsole =
        std::any_of(destinations.begin(), destinations.end(), [](const Destination& destination) {
            return destination.kind == Destination::Kind::console;
        });
    std::vector<Logging::LineConsumer> consumers;
    for (const Destination& destination : destinations) {
        switch (destination.kind) {
        case Destination::Kind::console:
            consumers.push_back(Logging::LineConsumers::console());
            break;
        case Destination::Kind::file: {
            bool inUse = false;
            if (auto writer = Logging::FileOutputHandler::create(destination.url,
                                                                 destination.maximumFileSize,
                                                                 destination.maximumArchiveCount,
                                                                 &inUse)) {
                consumers.push_back(Logging::LineConsumers::file(std::move(writer)));
            } else if (inUse) {
                // Another instance writes the file; this one must not tear its lines.
                Logging::StandardOutput::printLine(
                    QStringLiteral("The log file “%1” is written by another process: this "
                                   "process logs to the console only.")
                        .arg(destination.url.toLocalFile()));
                // The console is added only when no console destination exists already; otherwise
                // a silent consumer keeps the position instead.
                consumers.push_back(hasConsole ? Logging::LineConsumers::silent()
                                               : Logging::LineConsumers::console());
            } else {
                // Any other failure to create the writer drops this destination's lines.
                consumers.push_back(Logging::LineConsumers::silent());
            }
            break;
        }
        }
    }
    return consumers;
}

Logging::HandlerFactory LoggingManager::makeHandlerFactory(std::vector<Logging::LineConsumer> consumers)
{
    // The consumers are built once, are immutable, and are shared by every handler; the factory
    // and each handler hold the vector alive.
    auto shared = std::make_shared<const std::vector<Logging::LineConsumer>>(std::move(consumers));
    return [shared](const QString& label) -> std::unique_ptr<Logging::LogHandler> {
        return std::make_unique<Handler>(label, shared);
    };
}

Logging::Logger LoggingManager::logger(const QString& label)
{
    Logging::Logger made(label);
    // The level is read once here, so a later change to the callback reaches only loggers made
    // after it.
    made.setLogLevel(m_logLevelCallback(label));
    return made;
}

LoggingManager::LogLevelCallback LoggingManager::logLevelCallback() const
{
    return m_logLevelCallback;
}

void LoggingManager::setLogLevelCallback(LogLevelCallback callback)
{
    m_logLevelCallback = std::move(callback);
}
