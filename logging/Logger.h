#pragma once

#include "logging/LogHandler.h"

#include <QString>

#include <functional>
#include <memory>

namespace Logging {

// A labelled logger. Copies share one handler. Make loggers through
// LoggingManager::logger(label), which sets the level for the label.
class Logger {
public:
    explicit Logger(QString label);
    // A logger over a given handler, bypassing the process-wide factory.
    Logger(QString label, std::shared_ptr<LogHandler> handler);

    const QString& label() const { return m_label; }

    bool isEnabled(Level level) const { return level >= m_handler->logLevel(); }
    Level logLevel() const { return m_handler->logLevel(); }
    void setLogLevel(Level level) { m_handler->setLogLevel(level); }

    LogHandler& handler() const { return *m_handler; }

    // Hands the call to the handler when the level passes; prefer the NLOG macros,
    // which skip building the message when it does not.
    void log(Level level, const QString& message, const char* file, const char* function,
             int line, const char* source = "") const;

private:
    QString m_label;
    std::shared_ptr<LogHandler> m_handler;
};

using HandlerFactory = std::function<std::unique_ptr<LogHandler>(const QString& label)>;

// The process-wide handler factory: installed at most once per process; loggers
// made before the installation keep the default handler (standard error).
class LoggingSystem {
public:
    // False (and nothing changes) when a factory was installed before.
    static bool bootstrap(HandlerFactory factory);
    static std::unique_ptr<LogHandler> makeHandler(const QString& label);
};

} // namespace Logging

// Log with the call site's file, function and line. The message expression is
// evaluated only when the level passes.
#define NLOG_AT(logger, level, function, message)                                            \
    do {                                                                                     \
        const auto& nlogLogger_ = (logger);                                                  \
        if (nlogLogger_.isEnabled(level))                                                    \
            nlogLogger_.log((level), (message), __FILE__, (function), __LINE__);             \
    } while (false)

#define NLOG(logger, level, message) NLOG_AT(logger, level, __func__, message)
#define NLOG_TRACE(logger, message) NLOG(logger, ::Logging::Level::trace, message)
#define NLOG_DEBUG(logger, message) NLOG(logger, ::Logging::Level::debug, message)
#define NLOG_INFO(logger, message) NLOG(logger, ::Logging::Level::info, message)
#define NLOG_NOTICE(logger, message) NLOG(logger, ::Logging::Level::notice, message)
#define NLOG_WARNING(logger, message) NLOG(logger, ::Logging::Level::warning, message)
#define NLOG_ERROR(logger, message) NLOG(logger, ::Logging::Level::error, message)
#define NLOG_CRITICAL(logger, message) NLOG(logger, ::Logging::Level::critical, message)
