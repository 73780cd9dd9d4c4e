#pragma once

// A central for tests: scanning, connecting and disconnecting happen in memory, on
// the main thread, with the peripherals' reports posted to a later turn of the
// event loop as the platform does, or given inside the call when told to, as Qt
// gives some. Advertisements reach the delegate at once.

#include "NodraBluetooth/Central/Central.h"

#include <QByteArray>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace TestSupport {

class FakeGattPeripheral;

class FakeCentral final : public NodraBluetooth::Central, public std::enable_shared_from_this<FakeCentral> {
public:
    explicit FakeCentral(NodraBluetooth::ManagerState state = NodraBluetooth::ManagerState::poweredOn);

    NodraBluetooth::ManagerState state() const override { return m_state; }
    bool isScanning() const override { return m_scanning; }
    void scanForPeripherals(const QList<QBluetoothUuid>& serviceUUIDs) override;
    void stopScan() override;
    void connect(const std::shared_ptr<NodraBluetooth::GattPeripheral>& peripheral) override;
    void cancelPeripheralConnection(const std::shared_ptr<NodraBluetooth::GattPeripheral>& peripheral) override;

    // Changes the state and reports it on a later turn.
    void setState(NodraBluetooth::ManagerState state);

    // Reports an advertisement of the set-up service now, when scanning for it.
    // False when not scanning for it.
    bool advertise(const std::shared_ptr<FakeGattPeripheral>& peripheral, std::optional<QByteArray> manufacturerData,
                   double rssi = -50);
    // Phase data as speakers advertise it: the company identifier, then 2 and the phase.
    static QByteArray manufacturerData(int setupPhase);

    // The link drops, with the error or none; reported on a later turn.
    void dropConnection(const std::shared_ptr<FakeGattPeripheral>& peripheral, std::exception_ptr error = nullptr);

    // The next connect attempt fails with the error (reported on a later turn).
    void failNextConnect(std::exception_ptr error) { m_nextConnectFailure = std::move(error); }
    // While false, connect attempts hang: neither a connection nor a failure is reported.
    bool completesConnects = true;
    // While true, the central reports inside the call that caused the report, as Qt
    // does with some failures: connects, cancels and state changes.
    bool reportsInsideTheCall = false;

    int scanStarts = 0;
    int connectRequests = 0;
    int cancelRequests = 0;
    // Whether each cancel request came from the main thread, as the platform needs.
    QList<bool> cancelsOnMainThread;
    QList<QBluetoothUuid> scannedServices;

private:
    // Runs the report on a later turn while this central exists, or at once while
    // reporting inside the call.
    void report(std::function<void(FakeCentral&)> report);

    NodraBluetooth::ManagerState m_state;
    bool m_scanning = false;
    std::exception_ptr m_nextConnectFailure;
};

} // namespace TestSupport
