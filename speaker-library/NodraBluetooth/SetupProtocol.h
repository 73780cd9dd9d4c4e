#pragma once

// The set-up protocol's GATT identifiers and what is read from an advertisement.

#include "NodraBluetooth/Central/GattPeripheral.h"
#include "NodraBluetooth/Central/GattService.h"
#include "NodraBluetooth/SetupPhase.h"

#include <QBluetoothUuid>
#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace NodraBluetooth {

// The set-up service: the only one scanned for and discovered.
const QBluetoothUuid& setupServiceUUID();
// Carries the unencrypted key exchange.
const QBluetoothUuid& keyExchangeCharacteristicUUID();
// Carries every later request and answer, sealed.
const QBluetoothUuid& requestCharacteristicUUID();

// The phase from the last two bytes of the manufacturer data: 2, then the phase's
// raw value. The bytes before them (the company identifier among them) are not read.
std::optional<SetupPhase> parseManufacturerData(const QByteArray& manufacturerData);

// The advertised name without its first "olvane" (case-sensitive, nothing trimmed);
// the whole name when it has none; empty without a name.
QString serialNumberText(const std::optional<QString>& advertisedName);

// The first discovered set-up service of the peripheral.
std::shared_ptr<GattService> nodraService(const GattPeripheral& peripheral);
// The first discovered characteristic of the service with that role.
std::shared_ptr<GattCharacteristic> keyExchangeCharacteristic(const GattService& service);
std::shared_ptr<GattCharacteristic> requestCharacteristic(const GattService& service);

} // namespace NodraBluetooth
