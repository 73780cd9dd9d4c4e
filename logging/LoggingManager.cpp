#include "logging/LoggingManager.h"

LoggingManager& LoggingManager::shared()
{
    static LoggingManager* instance = new LoggingManager;
    return *instance;
}

Logging::Logger LoggingManager::logger(const QString& label)
{
    return Logging::Logger(label);
}
