#pragma once

#include "NodraBluetooth/Central/GattCharacteristic.h"

#include <QList>

#include <memory>
#include <optional>

namespace NodraBluetooth {

// One discovered service of a remote peripheral, with its characteristics once they
// have been discovered.
class GattService {
public:
    explicit GattService(QBluetoothUuid uuid) : m_uuid(std::move(uuid)) {}

    const QBluetoothUuid& uuid() const { return m_uuid; }

    // None until a characteristic discovery has run for the service.
    const std::optional<QList<std::shared_ptr<GattCharacteristic>>>& characteristics() const
    {
        return m_characteristics;
    }
    void setCharacteristics(QList<std::shared_ptr<GattCharacteristic>> characteristics)
    {
        m_characteristics = std::move(characteristics);
    }

    QString description() const;

private:
    QBluetoothUuid m_uuid;
    std::optional<QList<std::shared_ptr<GattCharacteristic>>> m_characteristics;
};

} // namespace NodraBluetooth
