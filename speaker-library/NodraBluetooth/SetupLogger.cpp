/*
 * Builds a set-up component's logger from the shared logging manager, labelled with the
 * application prefix, ".NodraBluetooth." and the component's name.
 */
#include "NodraBluetooth/SetupLogger.h"

#include "Core/Constants.h"
#include "logging/LoggingManager.h"

namespace NodraBluetooth {

Logging::Logger makeSetupLogger(const char* component)
{
    return LoggingManager::shared().logger(QLatin1String(Constants::applicationPrefix)
                                           + QLatin1String(".NodraBluetooth.") + QLatin1String(component));
}

} // namespace NodraBluetooth
