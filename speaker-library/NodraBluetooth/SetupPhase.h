#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace NodraBluetooth {

// How far a speaker in set-up mode has come, as it announces in its advertisement.
enum class SetupPhase {
    factoryReset = 0,
    bonded = 1,
    wifiConnected = 2,
    placed = 3,
    wifiRepair = 4,
};

// None for a value outside 0 to 4.
std::optional<SetupPhase> setupPhaseFromRawValue(int rawValue);
// Every phase in raw-value order.
QList<SetupPhase> allSetupPhases();
// The case name: "factoryReset", "bonded", ...
QString description(SetupPhase phase);

} // namespace NodraBluetooth
