/*
 * Turns a central's readiness into the lowercase text used in descriptions and logs.
 */
#include "NodraBluetooth/Central/ManagerState.h"

namespace NodraBluetooth {

QString description(ManagerState state)
{
    switch (state) {
    case ManagerState::unknown:
        return QStringLiteral("unknown");
    case ManagerState::resetting:
        return QStringLiteral("resetting");
    case ManagerState::unsupported:
        return QStringLiteral("unsupported");
    case ManagerState::unauthorized:
        return QStringLiteral("unauthorized");
    case ManagerState::poweredOff:
        return QStringLiteral("powered off");
    case ManagerState::poweredOn:
        return QStringLiteral("powered on");
    }
    // Reached only for a value outside the enumerators, such as a cast integer, which is shown as
    // unknown.
    return QStringLiteral("unknown");
}

} // namespace NodraBluetooth
