/*
 * Formats a peripheral for logs from its identifier, its name and its link state.
 */
#include "NodraBluetooth/Central/GattPeripheral.h"

namespace NodraBluetooth {

QString GattPeripheral::description() const
{
    // Without a name the text shows nil; with one, the name appears in double quotes.
    const std::optional<QString> peripheralName = name();
    return QStringLiteral("Peripheral(identifier: %1, name: %2, state: %3)")
        .arg(identifier().toString(QUuid::WithoutBraces).toUpper(),
             peripheralName ? QLatin1Char('"') + *peripheralName + QLatin1Char('"') : QStringLiteral("nil"),
             NodraBluetooth::description(state()));
}

} // namespace NodraBluetooth
