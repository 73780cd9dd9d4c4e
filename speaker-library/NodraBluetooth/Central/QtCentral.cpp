/*
 * Implements the central on Qt Bluetooth. A discovery agent scans for LE devices, a local-device
 * object watches the adapter's power, and a table keyed by stable identifier keeps one peripheral
 * object per remote device. Reports to the delegate are posted to the main thread, never made
 * inside the caller's request, and the delegate is checked at delivery time. A peripheral's
 * connect and disconnect events come back through closures the central installs when it creates
 * that peripheral. The destructor clears those closures.
 */
#include "NodraBluetooth/Central/QtCentral.h"

#include "Core/Constants.h"
#include "Core/MainThread.h"
#include "NodraBluetooth/Central/CentralDelegate.h"
#include "NodraBluetooth/Central/QtBluetoothMapping.h"
#include "NodraBluetooth/Central/QtGattPeripheral.h"

#include <algorithm>
#include <utility>

namespace NodraBluetooth {

QtCentral::QtCentral()
{
    m_agent.setLowEnergyDiscoveryTimeout(0); // until stopped
    // Discoveries arriving while no scan is wanted are dropped inside deviceDiscovered, which
    // checks m_scanning.
    QObject::connect(&m_agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
                     [this](const QBluetoothDeviceInfo& device) { deviceDiscovered(device); });
    QObject::connect(&m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                     [this](QBluetoothDeviceDiscoveryAgent::Error error) {
                         // Any scan error ends the scan, but the state changes only when the error
                         // says something about readiness.
                         m_scanning = false;
                         if (const auto state = QtBluetoothMapping::managerState(error))
                             setState(*state);
                     });
    QObject::connect(&m_agent, &QBluetoothDeviceDiscoveryAgent::finished, this, [this] { m_scanning = false; });
    QObject::connect(&m_agent, &QBluetoothDeviceDiscoveryAgent::canceled, this, [this] { m_scanning = false; });
    QObject::connect(&m_localDevice, &QBluetoothLocalDevice::hostModeStateChanged, this,
                     [this](QBluetoothLocalDevice::HostMode mode) {
                         setState(QtBluetoothMapping::managerState(m_localDevice.isValid(), mode));
                     });
    // Like the platform's central, the first state arrives as a report of its own.
    Core::MainThread::post(this, [this] {
        // The adapter is read only when the posted call runs, so a delegate set right after
        // construction still gets this first report.
        setState(QtBluetoothMapping::managerState(m_localDevice.isValid(), m_localDevice.hostMode()));
    });
}

QtCentral::~QtCentral()
{
    // A peripheral may outlive its central; its link events would reach this one.
    for (const auto& peripheral : std::as_const(m_peripherals))
        peripheral->setLinkEvents({});
    m_agent.stop();
}

void QtCentral::setState(ManagerState state)
{
    // Repeated values are not reported again, so a host mode change that keeps the same power
    // state stays silent.
    if (state == m_state)
        return;
    m_state = state;
    // Qt reports some failures inside the call (a scan without an adapter), where the
    // delegate expects no report.
    Core::MainThread::post(this, [this] {
        if (delegate())
            delegate()->centralDidUpdateState(*this);
    });
}

void QtCentral::scanForPeripherals(const QList<QBluetoothUuid>& serviceUUIDs)
{
    // The flag is set before starting because a failure that Qt reports inside start clears it
    // again through errorOccurred.
    m_scannedServices = serviceUUIDs;
    m_scanning = true;
    m_agent.start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void QtCentral::stopScan()
{
    // Cleared first, so discoveries Qt still delivers after stop are ignored.
    m_scanning = false;
    m_agent.stop();
}

std::shared_ptr<QtGattPeripheral> QtCentral::peripheralFor(const QBluetoothDeviceInfo& device)
{
    const QUuid identifier = QtBluetoothMapping::stableIdentifier(device);
    // A known device gets its latest info and keeps its object, so each device is always handed
    // out as the same peripheral.
    if (const auto known = m_peripherals.value(identifier)) {
        known->updateDevice(device);
        return known;
    }
    // The peripheral's reports refer to it weakly: the central owns it.
    auto peripheral = std::make_shared<QtGattPeripheral>(device);
    // A strong capture here would make the peripheral own itself through its own closures.
    const std::weak_ptr<QtGattPeripheral> weak = peripheral;
    peripheral->setLinkEvents(QtGattPeripheral::LinkEvents{
        [this, weak] {
            if (const auto strong = weak.lock(); strong && delegate())
                delegate()->centralDidConnect(*this, strong);
        },
        [this, weak](std::exception_ptr error) {
            if (const auto strong = weak.lock(); strong && delegate())
                delegate()->centralDidDisconnect(*this, strong, error);
        },
        [this, weak](std::exception_ptr error) {
            if (const auto strong = weak.lock(); strong && delegate())
                delegate()->centralDidFailToConnect(*this, strong, error);
        },
    });
    // The table holds the only owning reference the central keeps. Peripherals are never removed,
    // so a device found again maps to the same object.
    m_peripherals.insert(identifier, peripheral);
    return peripheral;
}

void QtCentral::deviceDiscovered(const QBluetoothDeviceInfo& device)
{
    // Only LE devices are reported, and only while a scan is wanted.
    if (!m_scanning || !(device.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    const QList<QBluetoothUuid> advertised = device.serviceUuids();
    // An empty filter accepts every device. Otherwise the device must advertise at least one of
    // the requested services.
    const bool wanted = m_scannedServices.isEmpty()
        || std::any_of(m_scannedServices.cbegin(), m_scannedServices.cend(),
                       [&](const QBluetoothUuid& uuid) { return advertised.contains(uuid); });
    if (!wanted)
        return;
    const auto peripheral = peripheralFor(device);
    // The advertisement and signal strength are taken now, because the device info is only valid
    // for this call. The peripheral is captured strongly so it reaches the delegate.
    Core::MainThread::post(this, [this, peripheral,
                                  advertisement = AdvertisementData{QtBluetoothMapping::manufacturerData(
                                      device, Constants::bluetoothCompanyIdentifier)},
                                  rssi = double(device.rssi())] {
        if (delegate())
            delegate()->centralDidDiscover(*this, peripheral, advertisement, rssi);
    });
}

void QtCentral::connect(const std::shared_ptr<GattPeripheral>& peripheral)
{
    // Matching is by identifier, not by object. A peripheral this central never handed out is
    // ignored without any report.
    if (const auto qtPeripheral = m_peripherals.value(peripheral->identifier()))
        qtPeripheral->connectToDevice();
}

void QtCentral::cancelPeripheralConnection(const std::shared_ptr<GattPeripheral>& peripheral)
{
    // Same lookup as connect: an unknown peripheral is ignored.
    if (const auto qtPeripheral = m_peripherals.value(peripheral->identifier()))
        qtPeripheral->disconnectFromDevice();
}

} // namespace NodraBluetooth
