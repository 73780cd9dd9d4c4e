/*
 * Builds the logger that the cloud records share once, on its first call, and returns that same
 * instance on every later call.
 */
#include "OlvaneCloud/Types/OlvaneCloudType.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"

namespace OlvaneCloud::Types {

const Logging::Logger& logger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(
        QLatin1String(Constants::applicationPrefix) + QLatin1String(".NodraTower.OlvaneCloudTypes"));
    return instance;
}

} // namespace OlvaneCloud::Types
