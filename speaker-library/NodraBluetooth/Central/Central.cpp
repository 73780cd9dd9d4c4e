/*
 * Formats a central for logs, for example "Central(state: powered on, isScanning: false)".
 */
#include "NodraBluetooth/Central/Central.h"

namespace NodraBluetooth {

QString Central::description() const
{
    return QStringLiteral("Central(state: %1, isScanning: %2)")
        .arg(NodraBluetooth::description(state()), isScanning() ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace NodraBluetooth
