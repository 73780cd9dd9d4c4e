#pragma once

// How Qt Bluetooth's view of devices and their states maps onto the central's.

#include "NodraBluetooth/Central/ManagerState.h"
#include "NodraBluetooth/Central/PeripheralState.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QByteArray>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QUuid>

#include <optional>

namespace NodraBluetooth::QtBluetoothMapping {

// The manufacturer data advertised under the company identifier, with that
// identifier in front (two bytes, little-endian), as advertised; none without.
std::optional<QByteArray> manufacturerData(const QBluetoothDeviceInfo& device, quint16 companyIdentifier);

// Readiness from the local adapter: unsupported without one, else by its power.
ManagerState managerState(bool adapterIsValid, QBluetoothLocalDevice::HostMode hostMode);
// The readiness a scan failure reveals; none for failures that say nothing about it.
std::optional<ManagerState> managerState(QBluetoothDeviceDiscoveryAgent::Error error);

PeripheralState peripheralState(QLowEnergyController::ControllerState state);

// A name-based UUID of the device's address (or of the platform's device UUID
// where addresses are hidden), so a speaker keeps its identifier across scans.
QUuid stableIdentifier(const QBluetoothDeviceInfo& device);

// The platform error codes that BluetoothError carries.
int bluetoothErrorCode(QLowEnergyController::Error error);
int bluetoothErrorCode(QLowEnergyService::ServiceError error);

} // namespace NodraBluetooth::QtBluetoothMapping
