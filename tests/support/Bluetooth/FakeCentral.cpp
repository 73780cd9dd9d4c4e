/*
 * Runs an in-memory Bluetooth central for tests. Scanning only records the requested services and
 * sets a flag. advertise hands a discovery to the delegate at once, but only while a scan for the
 * setup service is running. Connects and disconnects change the FakeGattPeripheral's state
 * immediately, then tell the delegate through report: it either posts to the main thread, dropping
 * the report if the central is gone by then, or runs inside the call when reportsInsideTheCall is
 * set. Counters and lists record each request so tests can assert on them.
 */
#include "Bluetooth/FakeCentral.h"

#include "Bluetooth/FakeGattPeripheral.h"
#include "Core/Constants.h"
#include "Core/MainThread.h"
#include "NodraBluetooth/Central/CentralDelegate.h"
#include "NodraBluetooth/SetupProtocol.h"

namespace TestSupport {

using namespace NodraBluetooth;

FakeCentral::FakeCentral(ManagerState state) : m_state(state) {}

void FakeCentral::scanForPeripherals(const QList<QBluetoothUuid>& serviceUUIDs)
{
    ++scanStarts;
    scannedServices = serviceUUIDs;
    m_scanning = true;
}

void FakeCentral::stopScan()
{
    m_scanning = false;
}

void FakeCentral::report(std::function<void(FakeCentral&)> report)
{
    if (reportsInsideTheCall) {
        // Holding a strong reference keeps the central alive while the delegate runs, even if the
        // callback releases the last other owner.
        const auto self = shared_from_this();
        report(*this);
        return;
    }
    // Only a weak pointer is captured, so a central destroyed before the turn comes reports
    // nothing.
    Core::MainThread::post([weak = weak_from_this(), report = std::move(report)] {
        if (const auto self = weak.lock())
            report(*self);
    });
}

void FakeCentral::setState(ManagerState state)
{
    m_state = state;
    // Leaving poweredOn ends a scan without stopScan being called; a later advertise then returns
    // false.
    if (state != ManagerState::poweredOn)
        m_scanning = false;
    report([](FakeCentral& self) {
        if (self.delegate())
            self.delegate()->centralDidUpdateState(self);
    });
}

bool FakeCentral::advertise(const std::shared_ptr<FakeGattPeripheral>& peripheral,
                            std::optional<QByteArray> manufacturerData, double rssi)
{
    // All three must hold: a scan is running, it includes the setup service, and a delegate is
    // set.
    if (!m_scanning || !scannedServices.contains(setupServiceUUID()) || !delegate())
        return false;
    delegate()->centralDidDiscover(*this, peripheral, AdvertisementData{std::move(manufacturerData)}, rssi);
    return true;
}

QByteArray FakeCentral::manufacturerData(int setupPhase)
{
    QByteArray data;
    // The company identifier goes low byte first; for example, 0x1234 would give 0x34 then 0x12.
    data.append(char(Constants::bluetoothCompanyIdentifier & 0xff));
    data.append(char(Constants::bluetoothCompanyIdentifier >> 8));
    data.append(char(2));
    data.append(char(setupPhase));
    return data;
}

void FakeCentral::connect(const std::shared_ptr<GattPeripheral>& peripheral)
{
    ++connectRequests;
    // Assumes every peripheral passed in is a FakeGattPeripheral.
    const auto fake = std::static_pointer_cast<FakeGattPeripheral>(peripheral);
    // A peripheral that is already connected keeps that state; any other peripheral is marked
    // connecting.
    if (fake->state() != PeripheralState::connected)
        fake->setState(PeripheralState::connecting);
    // A hanging connect leaves the peripheral in connecting and keeps any scripted failure for a
    // later attempt, because the failure is taken only after this check.
    if (!completesConnects)
        return;
    std::exception_ptr failure = std::exchange(m_nextConnectFailure, nullptr);
    report([fake, failure](FakeCentral& self) {
        // A cancel or drop between the request and the report sets the peripheral to disconnected,
        // and the report then says nothing.
        if (fake->state() == PeripheralState::disconnected)
            return; // cancelled meanwhile
        if (failure) {
            fake->setState(PeripheralState::disconnected);
            if (self.delegate())
                self.delegate()->centralDidFailToConnect(self, fake, failure);
            return;
        }
        fake->setState(PeripheralState::connected);
        if (self.delegate())
            self.delegate()->centralDidConnect(self, fake);
    });
}

void FakeCentral::cancelPeripheralConnection(const std::shared_ptr<GattPeripheral>& peripheral)
{
    ++cancelRequests;
    cancelsOnMainThread.append(Core::MainThread::isCurrent());
    dropConnection(std::static_pointer_cast<FakeGattPeripheral>(peripheral));
}

void FakeCentral::dropConnection(const std::shared_ptr<FakeGattPeripheral>& peripheral, std::exception_ptr error)
{
    // Connecting counts as linked, so cancelling a pending connect reports a disconnect. An
    // already disconnected peripheral reports nothing, so a second cancel gives no second
    // callback.
    const bool wasLinked = peripheral->state() != PeripheralState::disconnected;
    peripheral->setState(PeripheralState::disconnected);
    if (!wasLinked)
        return;
    report([peripheral, error](FakeCentral& self) {
        if (self.delegate())
            self.delegate()->centralDidDisconnect(self, peripheral, error);
    });
}

} // namespace TestSupport
