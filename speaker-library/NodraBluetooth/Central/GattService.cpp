/*
 * Describes a service for logs by its UUID, uppercase and without braces.
 */
#include "NodraBluetooth/Central/GattService.h"

namespace NodraBluetooth {

QString GattService::description() const
{
    return QStringLiteral("Service(UUID: %1)").arg(m_uuid.toString(QUuid::WithoutBraces).toUpper());
}

} // namespace NodraBluetooth
