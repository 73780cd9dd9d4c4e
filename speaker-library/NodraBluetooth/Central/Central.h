#pragma once

#include "NodraBluetooth/Central/ManagerState.h"

#include <QBluetoothUuid>
#include <QList>

#include <memory>

namespace NodraBluetooth {

class CentralDelegate;
class GattPeripheral;

// The Bluetooth LE central role: scanning for a service, connecting and cancelling.
// Requests return at once; what happens reaches the delegate on the main thread.
class Central {
public:
    virtual ~Central() = default;

    virtual ManagerState state() const = 0;
    virtual bool isScanning() const = 0;
    // Reports peripherals that advertise one of the services, each once per scan.
    virtual void scanForPeripherals(const QList<QBluetoothUuid>& serviceUUIDs) = 0;
    virtual void stopScan() = 0;
    virtual void connect(const std::shared_ptr<GattPeripheral>& peripheral) = 0;
    virtual void cancelPeripheralConnection(const std::shared_ptr<GattPeripheral>& peripheral) = 0;

    // Not owned; whoever sets itself clears itself before it goes away.
    CentralDelegate* delegate() const { return m_delegate; }
    void setDelegate(CentralDelegate* delegate) { m_delegate = delegate; }

    virtual QString description() const;

private:
    CentralDelegate* m_delegate = nullptr;
};

} // namespace NodraBluetooth
