#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QString>

#include <optional>

namespace NodraBluetooth {

// One characteristic of a discovered service. Its identity is the object itself:
// the central hands out one object per remote characteristic and keeps it.
class GattCharacteristic {
public:
    explicit GattCharacteristic(QBluetoothUuid uuid) : m_uuid(std::move(uuid)) {}

    const QBluetoothUuid& uuid() const { return m_uuid; }

    // The last value read or notified; none before the first.
    const std::optional<QByteArray>& value() const { return m_value; }
    void setValue(QByteArray value) { m_value = std::move(value); }

    QString description() const;

private:
    QBluetoothUuid m_uuid;
    std::optional<QByteArray> m_value;
};

} // namespace NodraBluetooth
