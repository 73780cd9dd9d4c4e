#pragma once

#include <QString>

namespace NodraBluetooth {

// The link state of a remote peripheral, with the platform's numbering.
enum class PeripheralState {
    disconnected = 0,
    connecting = 1,
    connected = 2,
    disconnecting = 3,
};

// "disconnected", "connecting", "connected", "disconnecting".
QString description(PeripheralState state);

} // namespace NodraBluetooth
