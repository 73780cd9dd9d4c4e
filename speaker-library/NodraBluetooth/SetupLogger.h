#pragma once

#include "logging/Logger.h"

namespace NodraBluetooth {

// A logger for a component of the set-up stack, labelled with the application's
// prefix, ".NodraBluetooth." and the component's name.
Logging::Logger makeSetupLogger(const char* component);

} // namespace NodraBluetooth
