/*
 * Converts set-up phases to and from their raw advertised values and gives their names. The range
 * check relies on wifiRepair having the highest raw value, so a new phase must come last or the
 * bound must change.
 */
#include "NodraBluetooth/SetupPhase.h"

namespace NodraBluetooth {

std::optional<SetupPhase> setupPhaseFromRawValue(int rawValue)
{
    if (rawValue < 0 || rawValue > int(SetupPhase::wifiRepair))
        return std::nullopt;
    return SetupPhase(rawValue);
}

QList<SetupPhase> allSetupPhases()
{
    return {SetupPhase::factoryReset, SetupPhase::bonded, SetupPhase::wifiConnected, SetupPhase::placed,
            SetupPhase::wifiRepair};
}

QString description(SetupPhase phase)
{
    switch (phase) {
    case SetupPhase::factoryReset:
        return QStringLiteral("factoryReset");
    case SetupPhase::bonded:
        return QStringLiteral("bonded");
    case SetupPhase::wifiConnected:
        return QStringLiteral("wifiConnected");
    case SetupPhase::placed:
        return QStringLiteral("placed");
    case SetupPhase::wifiRepair:
        return QStringLiteral("wifiRepair");
    }
    // Reached only by a value cast from outside the enumerators, which setupPhaseFromRawValue
    // never returns; it gives an empty string.
    return QString();
}

} // namespace NodraBluetooth
