#pragma once

#include "NodraBluetooth/Central/Central.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothLocalDevice>
#include <QHash>
#include <QObject>
#include <QUuid>

#include <memory>

namespace NodraBluetooth {

class QtGattPeripheral;

// The central over the computer's Bluetooth adapter through Qt Bluetooth: a
// low-energy discovery agent for scanning, one controller per connected device.
// Its reports reach the delegate on a later turn of the main thread, never inside
// the call that caused them, and not once it is gone.
class QtCentral final : public QObject, public Central {
public:
    QtCentral();
    ~QtCentral() override;

    ManagerState state() const override { return m_state; }
    bool isScanning() const override { return m_scanning; }
    void scanForPeripherals(const QList<QBluetoothUuid>& serviceUUIDs) override;
    void stopScan() override;
    void connect(const std::shared_ptr<GattPeripheral>& peripheral) override;
    void cancelPeripheralConnection(const std::shared_ptr<GattPeripheral>& peripheral) override;

private:
    void setState(ManagerState state);
    void deviceDiscovered(const QBluetoothDeviceInfo& device);
    std::shared_ptr<QtGattPeripheral> peripheralFor(const QBluetoothDeviceInfo& device);

    QBluetoothLocalDevice m_localDevice;
    QBluetoothDeviceDiscoveryAgent m_agent;
    ManagerState m_state = ManagerState::unknown;
    bool m_scanning = false;
    QList<QBluetoothUuid> m_scannedServices;
    QHash<QUuid, std::shared_ptr<QtGattPeripheral>> m_peripherals;
};

} // namespace NodraBluetooth
