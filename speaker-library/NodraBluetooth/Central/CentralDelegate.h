/*
 * Declares the callbacks through which a central reports readiness changes, discovered peripherals
 * and the outcome of connects and disconnects. Peripherals arrive as shared pointers that a
 * receiver can keep and later pass back to the central's connect or cancel. Errors travel as
 * exception pointers, which a receiver can rethrow to inspect.
 */
#pragma once

#include "NodraBluetooth/Central/AdvertisementData.h"

#include <exception>
#include <memory>

namespace NodraBluetooth {

class Central;
class GattPeripheral;

// What a central reports, on the main thread. A null error means none was given.
class CentralDelegate {
public:
    virtual ~CentralDelegate() = default;

    virtual void centralDidUpdateState(Central& central) = 0;
    // The advertisement and the signal strength are those seen when the device was found.
    virtual void centralDidDiscover(Central& central, const std::shared_ptr<GattPeripheral>& peripheral,
                                    const AdvertisementData& advertisementData, double rssi) = 0;
    virtual void centralDidConnect(Central& central, const std::shared_ptr<GattPeripheral>& peripheral) = 0;
    virtual void centralDidDisconnect(Central& central, const std::shared_ptr<GattPeripheral>& peripheral,
                                      std::exception_ptr error) = 0;
    virtual void centralDidFailToConnect(Central& central, const std::shared_ptr<GattPeripheral>& peripheral,
                                         std::exception_ptr error) = 0;
};

} // namespace NodraBluetooth
