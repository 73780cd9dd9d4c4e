#pragma once

#include "logging/LineConsumer.h"
#include "logging/Logger.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

// The process-wide logging front end: configures where lines go once at start-up and
// hands every component its labelled logger, with the level its label is given.
class LoggingManager {
public:
    // Where lines go: standard output, or a log file rotated into gzip archives.
    struct Destination {
        enum class Kind { file, console };

        Kind kind = Kind::console;
        QUrl url;
        qint64 maximumFileSize = 0;
        qint64 maximumArchiveCount = 0;

        static Destination file(QUrl url, qint64 maximumFileSize, qint64 maximumArchiveCount);
        // 1,048,576 bytes and 5 archives.
        static Destination file(QUrl url);
        static Destination console();
    };

    using LogLevelCallback = std::function<Logging::Level(const QString& label)>;

    static LoggingManager& shared();

    // Installs the destinations for every logger made afterwards. Once per process,
    // early at start-up; loggers made before keep the default handler.
    static void bootstrap(const QList<Destination>& destinations);

    // The parts of bootstrap, for building a handler without installing it.
    static std::vector<Logging::LineConsumer> makeConsumers(const QList<Destination>& destinations);
    static Logging::HandlerFactory makeHandlerFactory(std::vector<Logging::LineConsumer> consumers);

    virtual ~LoggingManager() = default;

    // A logger for the label; its level is fixed now from logLevelCallback.
    virtual Logging::Logger logger(const QString& label);

    // Initially asks LogLevelManager::shared(). Set, if at all, before loggers are made.
    virtual LogLevelCallback logLevelCallback() const;
    virtual void setLogLevelCallback(LogLevelCallback callback);

private:
    LoggingManager();

    LogLevelCallback m_logLevelCallback;
};
