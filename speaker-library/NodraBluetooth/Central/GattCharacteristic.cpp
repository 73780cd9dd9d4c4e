/*
 * Describes a characteristic for logs by its UUID, uppercase and without braces.
 */
#include "NodraBluetooth/Central/GattCharacteristic.h"

namespace NodraBluetooth {

QString GattCharacteristic::description() const
{
    return QStringLiteral("Characteristic(UUID: %1)")
        .arg(m_uuid.toString(QUuid::WithoutBraces).toUpper());
}

} // namespace NodraBluetooth
