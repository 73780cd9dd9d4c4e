/*
 * Gives every source control one shared logger, named with the application prefix.
 */
#include "Sources/SourceInterface.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"

const Logging::Logger& SourceInterface::logger()
{
    // Built once, on the first call, then shared by every later call.
    static const Logging::Logger logger = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.SourceInterface"));
    return logger;
}
