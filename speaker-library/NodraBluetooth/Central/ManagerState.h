#pragma once

#include <QString>

namespace NodraBluetooth {

// The Bluetooth LE central's readiness, with the platform's numbering.
enum class ManagerState {
    unknown = 0,
    resetting = 1,
    unsupported = 2,
    unauthorized = 3,
    poweredOff = 4,
    poweredOn = 5,
};

// "unknown", "resetting", "unsupported", "unauthorized", "powered off", "powered on".
QString description(ManagerState state);

} // namespace NodraBluetooth
