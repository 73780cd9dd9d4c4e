/*
 * Answers a client's GATT requests for a simulated speaker. Discovery results, notification
 * confirmations, write confirmations and faults all come from the public scripted fields. Each
 * request goes through answer, which runs the report inside the call or hands it to reportLater.
 * reportLater posts the report to the main thread one or more turns ahead and drops it if the
 * peripheral or its delegate is gone. Writes go straight to the SimulatedSpeaker, and the
 * speaker's replies come back through notify. FakeCentral sets the connection state, and
 * dropConnection goes through the central so the delegate hears of it there. Instances must come
 * from create, so that shared_from_this works and the speaker is linked back.
 */
#include "Bluetooth/FakeGattPeripheral.h"

#include "Bluetooth/FakeCentral.h"
#include "Bluetooth/SimulatedSpeaker.h"
#include "Core/MainThread.h"
#include "NodraBluetooth/Central/GattPeripheralDelegate.h"
#include "NodraBluetooth/SetupProtocol.h"

namespace TestSupport {

using namespace NodraBluetooth;

std::shared_ptr<FakeGattPeripheral> FakeGattPeripheral::create(std::shared_ptr<FakeCentral> central,
                                                               std::shared_ptr<SimulatedSpeaker> speaker,
                                                               std::optional<QString> name)
{
    // Plain new is used because the constructor is private and make_shared cannot reach it.
    std::shared_ptr<FakeGattPeripheral> peripheral(
        new FakeGattPeripheral(std::move(central), std::move(speaker), std::move(name)));
    // The speaker is attached only once a shared pointer owns the peripheral, so that it can keep
    // a reference back to it.
    peripheral->m_speaker->attach(peripheral);
    return peripheral;
}

FakeGattPeripheral::FakeGattPeripheral(std::shared_ptr<FakeCentral> central, std::shared_ptr<SimulatedSpeaker> speaker,
                                       std::optional<QString> name)
    : m_identifier(QUuid::createUuid()), m_name(std::move(name)), m_central(central), m_speaker(std::move(speaker)),
      m_setupService(std::make_shared<GattService>(setupServiceUUID())),
      m_otherService(std::make_shared<GattService>(QBluetoothUuid(QStringLiteral("0000180A-0000-1000-8000-00805F9B34FB"))))
{
    // Both characteristics are made once, and discovery hands out these same objects.
    // Notifications and characteristic() lookups therefore match by identity.
    m_characteristics = {std::make_shared<GattCharacteristic>(keyExchangeCharacteristicUUID()),
                         std::make_shared<GattCharacteristic>(requestCharacteristicUUID())};
}

std::shared_ptr<GattCharacteristic> FakeGattPeripheral::characteristic(const QBluetoothUuid& uuid) const
{
    for (const auto& characteristic : m_characteristics) {
        if (characteristic->uuid() == uuid)
            return characteristic;
    }
    // Null for any UUID other than the two set-up characteristics.
    return nullptr;
}

void FakeGattPeripheral::answer(Report report, int turns)
{
    if (!reportsInsideTheCall)
        return reportLater(std::move(report), turns);
    // Keeps the peripheral alive while the delegate handles the answer inside the call.
    const auto self = shared_from_this();
    if (delegate())
        report(*this, *delegate());
}

void FakeGattPeripheral::reportLater(Report report, int turns)
{
    // Both the peripheral and its delegate are checked when the report is delivered, not when it
    // is scheduled.
    std::function<void()> deliver = [weak = weak_from_this(), report = std::move(report)] {
        const auto self = weak.lock();
        if (self && self->delegate())
            report(*self, *self->delegate());
    };
    // Each extra turn wraps the report in one more post. With turns = 3 the first turn posts, the
    // second posts again, and the report runs on the third; with turns ≤ 1 it runs on the next
    // turn.
    for (int turn = 1; turn < turns; ++turn)
        deliver = [deliver] { Core::MainThread::post(deliver); };
    Core::MainThread::post(deliver);
}

void FakeGattPeripheral::discoverServices(const QList<QBluetoothUuid>&)
{
    // An unanswered discovery leaves the client waiting and services() still empty.
    if (!answersServiceDiscovery)
        return;
    answer([](FakeGattPeripheral& self, GattPeripheralDelegate& delegate) {
        // On a scripted error the service list stays unset.
        if (self.serviceDiscoveryError)
            return delegate.peripheralDidDiscoverServices(self, self.serviceDiscoveryError);
        // The other service is always listed first; the setup service is added after it only when
        // offered.
        self.m_services = QList<std::shared_ptr<GattService>>{self.m_otherService};
        if (self.offersSetupService)
            self.m_services->append(self.m_setupService);
        delegate.peripheralDidDiscoverServices(self, nullptr);
    });
}

void FakeGattPeripheral::discoverCharacteristics(const QList<QBluetoothUuid>&,
                                                 const std::shared_ptr<GattService>& service)
{
    answer([service](FakeGattPeripheral& self, GattPeripheralDelegate& delegate) {
        if (self.characteristicDiscoveryError)
            return delegate.peripheralDidDiscoverCharacteristics(self, service, self.characteristicDiscoveryError);
        // Only the setup service gets characteristics; any other service is given an empty list.
        if (service == self.m_setupService) {
            QList<std::shared_ptr<GattCharacteristic>> listed = self.m_characteristics;
            if (self.listsCharacteristicsTwice) {
                for (const auto& characteristic : self.m_characteristics)
                    listed.append(std::make_shared<GattCharacteristic>(characteristic->uuid()));
            }
            service->setCharacteristics(listed);
        } else {
            service->setCharacteristics({});
        }
        delegate.peripheralDidDiscoverCharacteristics(self, service, nullptr);
    });
}

void FakeGattPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<GattCharacteristic>& characteristic)
{
    const bool isKeyExchange = characteristic->uuid() == keyExchangeCharacteristicUUID();
    // The key exchange's confirmation waits three turns while the request characteristic's waits
    // one, so the request characteristic's confirmation arrives first.
    const int turns = confirmsRequestNotificationsFirst && isKeyExchange ? 3 : 1;
    answer(
        [enabled, characteristic](FakeGattPeripheral& self, GattPeripheralDelegate& delegate) {
            // A scripted error for this UUID leaves the notifying set unchanged.
            if (const auto error = self.notificationErrors.value(characteristic->uuid()))
                return delegate.peripheralDidUpdateNotificationState(self, characteristic, error);
            if (enabled)
                self.m_notifying.insert(characteristic.get());
            else
                self.m_notifying.remove(characteristic.get());
            delegate.peripheralDidUpdateNotificationState(self, characteristic, nullptr);
        },
        turns);
}

void FakeGattPeripheral::writeValue(const QByteArray& value, const std::shared_ptr<GattCharacteristic>& characteristic)
{
    if (recordsWrites) {
        writes.append({characteristic->uuid(), value});
        // Recorded before any scripted error is applied, so failed writes appear in the log as
        // well.
        writeThreads.append(QThread::currentThread());
    }
    // take removes the error, so only the next write on that characteristic fails.
    if (const std::exception_ptr error = writeErrors.take(characteristic->uuid())) {
        answer([characteristic, error](FakeGattPeripheral& self, GattPeripheralDelegate& delegate) {
            delegate.peripheralDidWriteValue(self, characteristic, error);
        });
        return;
    }
    // The speaker gets the value at once, before the write is confirmed; its replies come back
    // later as notifications.
    m_speaker->receiveWrite(characteristic->uuid(), value);
    if (confirmsWrites) {
        answer([characteristic](FakeGattPeripheral& self, GattPeripheralDelegate& delegate) {
            delegate.peripheralDidWriteValue(self, characteristic, nullptr);
        });
    }
}

void FakeGattPeripheral::notify(const QBluetoothUuid& uuid, const QByteArray& value)
{
    const auto target = characteristic(uuid);
    reportLater([target, value](FakeGattPeripheral& self, GattPeripheralDelegate& delegate) {
        // Checked at delivery time: if the link has dropped or notifications were turned off in
        // the meantime, the value is discarded.
        if (self.m_state != PeripheralState::connected || !self.m_notifying.contains(target.get()))
            return;
        target->setValue(value);
        delegate.peripheralDidUpdateValue(self, target, nullptr);
    });
}

void FakeGattPeripheral::dropConnection(std::exception_ptr error)
{
    // Clearing the set means values still queued are dropped, and after a reconnect notifications
    // must be enabled again.
    m_notifying.clear();
    // If the central is gone, only the notifications are cleared and the state is left as it was.
    if (const auto central = m_central.lock())
        central->dropConnection(shared_from_this(), std::move(error));
}

} // namespace TestSupport
