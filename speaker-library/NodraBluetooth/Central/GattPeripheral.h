#pragma once

#include "NodraBluetooth/Central/GattService.h"
#include "NodraBluetooth/Central/PeripheralState.h"

#include <QBluetoothUuid>
#include <QList>
#include <QUuid>

#include <memory>
#include <optional>

namespace NodraBluetooth {

class GattPeripheralDelegate;

// A remote Bluetooth LE peripheral as the central sees it. Its identity is the
// object: the central hands out one object per remote device. Requests return at
// once; their outcomes reach the delegate later, on the main thread.
class GattPeripheral {
public:
    virtual ~GattPeripheral() = default;

    // Stable for this device on this computer.
    virtual QUuid identifier() const = 0;
    virtual std::optional<QString> name() const = 0;
    virtual PeripheralState state() const = 0;

    // None until a service discovery has run.
    virtual std::optional<QList<std::shared_ptr<GattService>>> services() const = 0;
    virtual void discoverServices(const QList<QBluetoothUuid>& serviceUUIDs) = 0;
    virtual void discoverCharacteristics(const QList<QBluetoothUuid>& characteristicUUIDs,
                                         const std::shared_ptr<GattService>& service) = 0;
    virtual void setNotifyValue(bool enabled, const std::shared_ptr<GattCharacteristic>& characteristic) = 0;
    // A write with response; its confirmation or error reaches the delegate.
    virtual void writeValue(const QByteArray& value, const std::shared_ptr<GattCharacteristic>& characteristic) = 0;
    // The longest value one write with response may carry.
    virtual qint64 maximumWriteValueLength() const = 0;

    // Not owned; whoever sets itself clears itself before it goes away.
    GattPeripheralDelegate* delegate() const { return m_delegate; }
    void setDelegate(GattPeripheralDelegate* delegate) { m_delegate = delegate; }

    virtual QString description() const;

private:
    GattPeripheralDelegate* m_delegate = nullptr;
};

} // namespace NodraBluetooth
