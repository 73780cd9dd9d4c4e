/*
 * Gives the session logger, made on the first call and shared by every later one; C++ makes the
 * static's initialization thread-safe.
 */
#include "Session/Nodra/NodraSessionLogger.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"

const Logging::Logger& nodraSessionLogger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.NodraSession"));
    return instance;
}
