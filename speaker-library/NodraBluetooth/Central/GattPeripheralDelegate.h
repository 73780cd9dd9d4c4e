/*
 * Declares the callbacks through which a remote peripheral reports the outcome of the requests
 * made on it. Each discovery, notification change, read or write ends in one of these calls, with
 * a null error on success. The new results are not passed as arguments; they are stored on the
 * objects themselves: a peripheral's services, a service's characteristics, a characteristic's
 * value. The receiver reads them from there.
 */
#pragma once

#include <QList>

#include <exception>
#include <memory>

namespace NodraBluetooth {

class GattCharacteristic;
class GattPeripheral;
class GattService;

// What a remote peripheral reports, on the main thread. A null error means success.
class GattPeripheralDelegate {
public:
    virtual ~GattPeripheralDelegate() = default;

    virtual void peripheralDidDiscoverServices(GattPeripheral& peripheral, std::exception_ptr error) = 0;
    // Gives the services that are no longer valid and carries no error argument.
    virtual void peripheralDidModifyServices(GattPeripheral& peripheral,
                                             const QList<std::shared_ptr<GattService>>& invalidatedServices) = 0;
    virtual void peripheralDidDiscoverCharacteristics(GattPeripheral& peripheral,
                                                      const std::shared_ptr<GattService>& service,
                                                      std::exception_ptr error) = 0;
    virtual void peripheralDidUpdateNotificationState(GattPeripheral& peripheral,
                                                      const std::shared_ptr<GattCharacteristic>& characteristic,
                                                      std::exception_ptr error) = 0;
    // Both read results and notifications end here; the new value is stored on the characteristic.
    virtual void peripheralDidUpdateValue(GattPeripheral& peripheral,
                                          const std::shared_ptr<GattCharacteristic>& characteristic,
                                          std::exception_ptr error) = 0;
    virtual void peripheralDidWriteValue(GattPeripheral& peripheral,
                                         const std::shared_ptr<GattCharacteristic>& characteristic,
                                         std::exception_ptr error) = 0;
    // Carries the measured strength, while the call after it reports only success or failure.
    virtual void peripheralDidReadRSSI(GattPeripheral& peripheral, double rssi, std::exception_ptr error) = 0;
    virtual void peripheralDidUpdateRSSI(GattPeripheral& peripheral, std::exception_ptr error) = 0;
};

} // namespace NodraBluetooth
