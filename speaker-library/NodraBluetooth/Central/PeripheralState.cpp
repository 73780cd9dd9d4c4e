/*
 * Turns a peripheral's link state into the lowercase text used in descriptions and logs.
 */
#include "NodraBluetooth/Central/PeripheralState.h"

namespace NodraBluetooth {

QString description(PeripheralState state)
{
    switch (state) {
    case PeripheralState::disconnected:
        return QStringLiteral("disconnected");
    case PeripheralState::connecting:
        return QStringLiteral("connecting");
    case PeripheralState::connected:
        return QStringLiteral("connected");
    case PeripheralState::disconnecting:
        return QStringLiteral("disconnecting");
    }
    // Reached only for a value outside the enumerators, which is shown as disconnected.
    return QStringLiteral("disconnected");
}

} // namespace NodraBluetooth
