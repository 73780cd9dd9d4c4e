#pragma once

// A remote peripheral for tests, carrying the set-up service of a simulated
// speaker. Requests are answered on a later turn of the main thread's event loop,
// or inside the call when told to; writes reach the speaker at once. Faults are scripted through the public fields.

#include "NodraBluetooth/Central/GattPeripheral.h"

#include <QHash>
#include <QSet>
#include <QThread>

#include <exception>
#include <memory>
#include <optional>

namespace TestSupport {

class FakeCentral;
class SimulatedSpeaker;

class FakeGattPeripheral final : public NodraBluetooth::GattPeripheral,
                                 public std::enable_shared_from_this<FakeGattPeripheral> {
public:
    // A speaker advertising under the name, linked to its simulated speaker.
    static std::shared_ptr<FakeGattPeripheral> create(std::shared_ptr<FakeCentral> central,
                                                      std::shared_ptr<SimulatedSpeaker> speaker,
                                                      std::optional<QString> name = QStringLiteral("olvane1234"));

    QUuid identifier() const override { return m_identifier; }
    std::optional<QString> name() const override { return m_name; }
    NodraBluetooth::PeripheralState state() const override { return m_state; }
    void setState(NodraBluetooth::PeripheralState state) { m_state = state; }
    std::optional<QList<std::shared_ptr<NodraBluetooth::GattService>>> services() const override
    {
        return m_services;
    }
    void discoverServices(const QList<QBluetoothUuid>& serviceUUIDs) override;
    void discoverCharacteristics(const QList<QBluetoothUuid>& characteristicUUIDs,
                                 const std::shared_ptr<NodraBluetooth::GattService>& service) override;
    void setNotifyValue(bool enabled, const std::shared_ptr<NodraBluetooth::GattCharacteristic>& characteristic) override;
    void writeValue(const QByteArray& value,
                    const std::shared_ptr<NodraBluetooth::GattCharacteristic>& characteristic) override;
    qint64 maximumWriteValueLength() const override { return maximumWriteLength; }

    // A value notified on the characteristic, reported on a later turn when
    // notifications are on for it.
    void notify(const QBluetoothUuid& characteristic, const QByteArray& value);
    // The link drops (through the central).
    void dropConnection(std::exception_ptr error = nullptr);
    const std::shared_ptr<SimulatedSpeaker>& speaker() const { return m_speaker; }
    std::shared_ptr<NodraBluetooth::GattCharacteristic> characteristic(const QBluetoothUuid& uuid) const;

    // Scripted behaviour.
    qint64 maximumWriteLength = 512;
    bool offersSetupService = true;
    // While false, service discoveries are never answered.
    bool answersServiceDiscovery = true;
    bool listsCharacteristicsTwice = false;
    // The request characteristic's notifications are confirmed before the key exchange's.
    bool confirmsRequestNotificationsFirst = false;
    bool confirmsWrites = true;
    bool recordsWrites = true;
    // While true, the answers to requests come inside the request's call, as Qt gives
    // some failures; the speaker's own values still come on a later turn.
    bool reportsInsideTheCall = false;
    std::exception_ptr serviceDiscoveryError;
    std::exception_ptr characteristicDiscoveryError;
    QHash<QBluetoothUuid, std::exception_ptr> notificationErrors;
    // The next write on the characteristic fails with the error, once.
    QHash<QBluetoothUuid, std::exception_ptr> writeErrors;

    // Every value written, in order, with its characteristic and the writing thread.
    QList<std::pair<QBluetoothUuid, QByteArray>> writes;
    QList<QThread*> writeThreads;

private:
    FakeGattPeripheral(std::shared_ptr<FakeCentral> central, std::shared_ptr<SimulatedSpeaker> speaker,
                       std::optional<QString> name);
    using Report = std::function<void(FakeGattPeripheral&, NodraBluetooth::GattPeripheralDelegate&)>;
    // Runs the answer to a request on a later turn while this peripheral and its
    // delegate exist, or at once while reporting inside the call.
    void answer(Report report, int turns = 1);
    // Runs the report on a later turn while this peripheral and its delegate exist.
    void reportLater(Report report, int turns = 1);

    const QUuid m_identifier;
    const std::optional<QString> m_name;
    const std::weak_ptr<FakeCentral> m_central;
    const std::shared_ptr<SimulatedSpeaker> m_speaker;
    NodraBluetooth::PeripheralState m_state = NodraBluetooth::PeripheralState::disconnected;
    std::shared_ptr<NodraBluetooth::GattService> m_setupService;
    std::shared_ptr<NodraBluetooth::GattService> m_otherService;
    QList<std::shared_ptr<NodraBluetooth::GattCharacteristic>> m_characteristics;
    std::optional<QList<std::shared_ptr<NodraBluetooth::GattService>>> m_services;
    QSet<const NodraBluetooth::GattCharacteristic*> m_notifying;
};

} // namespace TestSupport
