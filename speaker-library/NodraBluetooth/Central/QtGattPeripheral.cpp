#include "NodraBluetooth/Central/QtGattPeripheral.h"

#include "Core/MainThread.h"
#include "Errors/BluetoothError.h"
#include "NodraBluetooth/Central/GattPeripheralDelegate.h"
#include "NodraBluetooth/Central/QtBluetoothMapping.h"

#include <QLowEnergyDescriptor>
#include <QPointer>

namespace NodraBluetooth {

namespace {

std::exception_ptr controllerError(QLowEnergyController::Error error, const QString& text)
{
    return std::make_exception_ptr(BluetoothError(QtBluetoothMapping::bluetoothErrorCode(error), text));
}

std::exception_ptr serviceError(QLowEnergyService::ServiceError error)
{
    return std::make_exception_ptr(BluetoothError(QtBluetoothMapping::bluetoothErrorCode(error)));
}

} // namespace

QtGattPeripheral::QtGattPeripheral(const QBluetoothDeviceInfo& device)
    : m_device(device), m_identifier(QtBluetoothMapping::stableIdentifier(device))
{
}

QtGattPeripheral::~QtGattPeripheral()
{
    clearServices();
}

std::optional<QString> QtGattPeripheral::name() const
{
    const QString text = m_device.name();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

PeripheralState QtGattPeripheral::state() const
{
    return m_controller ? QtBluetoothMapping::peripheralState(m_controller->state()) : PeripheralState::disconnected;
}

void QtGattPeripheral::makeController()
{
    m_controller.reset(QLowEnergyController::createCentral(m_device));
    QLowEnergyController* controller = m_controller.get();
    QObject::connect(controller, &QLowEnergyController::connected, this, [this] {
        m_connecting = false;
        m_linkError = nullptr;
        m_linkEvents.connected();
    });
    QObject::connect(controller, &QLowEnergyController::disconnected, this, [this] {
        clearServices();
        m_linkEvents.disconnected(std::exchange(m_linkError, nullptr));
    });
    QObject::connect(controller, &QLowEnergyController::errorOccurred, this, [this](QLowEnergyController::Error error) {
        const std::exception_ptr failure = controllerError(error, m_controller->errorString());
        if (m_connecting) {
            m_connecting = false;
            m_linkEvents.failedToConnect(failure);
        } else if (m_discoveringServices) {
            m_discoveringServices = false;
            if (delegate())
                delegate()->peripheralDidDiscoverServices(*this, failure);
        } else {
            m_linkError = failure;
        }
    });
    QObject::connect(controller, &QLowEnergyController::discoveryFinished, this, [this] { servicesDiscovered(); });
}

void QtGattPeripheral::connectToDevice()
{
    if (!m_controller)
        makeController();
    if (state() == PeripheralState::connected) {
        Core::MainThread::post([this, alive = QPointer<QObject>(this)] {
            if (alive)
                m_linkEvents.connected();
        });
        return;
    }
    m_connecting = true;
    m_controller->connectToDevice();
}

void QtGattPeripheral::disconnectFromDevice()
{
    m_connecting = false;
    if (m_controller)
        m_controller->disconnectFromDevice();
}

void QtGattPeripheral::discoverServices(const QList<QBluetoothUuid>& serviceUUIDs)
{
    if (!m_controller)
        return;
    m_requestedServices = serviceUUIDs;
    m_discoveringServices = true;
    if (m_controller->state() == QLowEnergyController::DiscoveredState)
        servicesDiscovered();
    else
        m_controller->discoverServices();
}

void QtGattPeripheral::servicesDiscovered()
{
    if (!m_discoveringServices)
        return;
    m_discoveringServices = false;
    clearServices();
    QList<std::shared_ptr<GattService>> services;
    for (const QBluetoothUuid& uuid : m_controller->services()) {
        if (!m_requestedServices.isEmpty() && !m_requestedServices.contains(uuid))
            continue;
        auto entry = std::make_unique<ServiceEntry>();
        entry->service = std::make_shared<GattService>(uuid);
        entry->qtService.reset(m_controller->createServiceObject(uuid));
        if (!entry->qtService)
            continue;
        ServiceEntry* raw = entry.get();
        QLowEnergyService* qtService = raw->qtService.get();
        QObject::connect(qtService, &QLowEnergyService::stateChanged, this,
                         [this, raw](QLowEnergyService::ServiceState state) { serviceStateChanged(*raw, state); });
        QObject::connect(qtService, &QLowEnergyService::errorOccurred, this,
                         [this, raw](QLowEnergyService::ServiceError error) { serviceFailed(*raw, error); });
        QObject::connect(qtService, &QLowEnergyService::characteristicChanged, this,
                         [this, raw](const QLowEnergyCharacteristic& qt, const QByteArray& value) {
                             const auto characteristic = knownCharacteristic(*raw, qt);
                             if (!characteristic)
                                 return;
                             characteristic->setValue(value);
                             if (delegate())
                                 delegate()->peripheralDidUpdateValue(*this, characteristic, nullptr);
                         });
        QObject::connect(qtService, &QLowEnergyService::characteristicWritten, this,
                         [this, raw](const QLowEnergyCharacteristic&, const QByteArray&) {
                             if (raw->pendingWrites.isEmpty())
                                 return;
                             const auto characteristic = raw->pendingWrites.takeFirst();
                             if (delegate())
                                 delegate()->peripheralDidWriteValue(*this, characteristic, nullptr);
                         });
        QObject::connect(qtService, &QLowEnergyService::descriptorWritten, this,
                         [this, raw](const QLowEnergyDescriptor&, const QByteArray&) {
                             if (raw->pendingNotificationChanges.isEmpty())
                                 return;
                             const auto characteristic = raw->pendingNotificationChanges.takeFirst();
                             if (delegate())
                                 delegate()->peripheralDidUpdateNotificationState(*this, characteristic, nullptr);
                         });
        services.append(entry->service);
        m_entries.push_back(std::move(entry));
    }
    m_services = services;
    if (delegate())
        delegate()->peripheralDidDiscoverServices(*this, nullptr);
}

void QtGattPeripheral::discoverCharacteristics(const QList<QBluetoothUuid>& characteristicUUIDs,
                                               const std::shared_ptr<GattService>& service)
{
    for (const auto& entry : m_entries) {
        if (entry->service != service)
            continue;
        entry->requestedCharacteristics = characteristicUUIDs;
        if (entry->qtService->state() == QLowEnergyService::RemoteServiceDiscovered)
            reportCharacteristics(*entry, nullptr);
        else
            entry->qtService->discoverDetails(QLowEnergyService::SkipValueDiscovery);
        return;
    }
}

void QtGattPeripheral::serviceStateChanged(ServiceEntry& entry, QLowEnergyService::ServiceState state)
{
    if (state == QLowEnergyService::RemoteServiceDiscovered)
        reportCharacteristics(entry, nullptr);
}

void QtGattPeripheral::serviceFailed(ServiceEntry& entry, QLowEnergyService::ServiceError error)
{
    const std::exception_ptr failure = serviceError(error);
    if (!delegate())
        return;
    switch (error) {
    case QLowEnergyService::CharacteristicWriteError:
        if (!entry.pendingWrites.isEmpty())
            delegate()->peripheralDidWriteValue(*this, entry.pendingWrites.takeFirst(), failure);
        break;
    case QLowEnergyService::DescriptorWriteError:
        if (!entry.pendingNotificationChanges.isEmpty())
            delegate()->peripheralDidUpdateNotificationState(*this, entry.pendingNotificationChanges.takeFirst(),
                                                              failure);
        break;
    default:
        if (entry.qtService->state() == QLowEnergyService::RemoteServiceDiscovering)
            reportCharacteristics(entry, failure);
        break;
    }
}

void QtGattPeripheral::reportCharacteristics(ServiceEntry& entry, std::exception_ptr error)
{
    if (!error) {
        QList<std::shared_ptr<GattCharacteristic>> characteristics;
        for (const QLowEnergyCharacteristic& qt : entry.qtService->characteristics()) {
            if (entry.requestedCharacteristics.isEmpty() || entry.requestedCharacteristics.contains(qt.uuid()))
                characteristics.append(characteristicFor(entry, qt));
        }
        entry.service->setCharacteristics(characteristics);
    }
    if (delegate())
        delegate()->peripheralDidDiscoverCharacteristics(*this, entry.service, error);
}

std::shared_ptr<GattCharacteristic> QtGattPeripheral::knownCharacteristic(ServiceEntry& entry,
                                                                          const QLowEnergyCharacteristic& qt) const
{
    if (entry.service->characteristics()) {
        for (const auto& characteristic : *entry.service->characteristics()) {
            if (m_qtCharacteristics.value(characteristic.get()) == qt)
                return characteristic;
        }
    }
    return nullptr;
}

std::shared_ptr<GattCharacteristic> QtGattPeripheral::characteristicFor(ServiceEntry& entry,
                                                                        const QLowEnergyCharacteristic& qt)
{
    if (auto known = knownCharacteristic(entry, qt))
        return known;
    auto characteristic = std::make_shared<GattCharacteristic>(qt.uuid());
    m_qtCharacteristics.insert(characteristic.get(), qt);
    return characteristic;
}

QtGattPeripheral::ServiceEntry* QtGattPeripheral::entryOf(const GattCharacteristic* characteristic)
{
    for (const auto& entry : m_entries) {
        if (!entry->service->characteristics())
            continue;
        for (const auto& known : *entry->service->characteristics()) {
            if (known.get() == characteristic)
                return entry.get();
        }
    }
    return nullptr;
}

void QtGattPeripheral::setNotifyValue(bool enabled, const std::shared_ptr<GattCharacteristic>& characteristic)
{
    ServiceEntry* entry = entryOf(characteristic.get());
    const QLowEnergyCharacteristic qt = m_qtCharacteristics.value(characteristic.get());
    const QLowEnergyDescriptor configuration =
        qt.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    if (!entry || !configuration.isValid()) {
        Core::MainThread::post([this, alive = QPointer<QObject>(this), characteristic] {
            if (alive && delegate())
                delegate()->peripheralDidUpdateNotificationState(
                    *this, characteristic, std::make_exception_ptr(BluetoothError(2, QStringLiteral("no notifications"))));
        });
        return;
    }
    entry->pendingNotificationChanges.append(characteristic);
    entry->qtService->writeDescriptor(configuration, enabled ? QLowEnergyCharacteristic::CCCDEnableNotification
                                                             : QLowEnergyCharacteristic::CCCDDisable);
}

void QtGattPeripheral::writeValue(const QByteArray& value, const std::shared_ptr<GattCharacteristic>& characteristic)
{
    ServiceEntry* entry = entryOf(characteristic.get());
    if (!entry) {
        Core::MainThread::post([this, alive = QPointer<QObject>(this), characteristic] {
            if (alive && delegate())
                delegate()->peripheralDidWriteValue(*this, characteristic,
                                                    std::make_exception_ptr(BluetoothError(2)));
        });
        return;
    }
    entry->pendingWrites.append(characteristic);
    entry->qtService->writeCharacteristic(m_qtCharacteristics.value(characteristic.get()), value,
                                          QLowEnergyService::WriteWithResponse);
}

void QtGattPeripheral::clearServices()
{
    for (const auto& entry : m_entries) {
        if (entry->service->characteristics()) {
            for (const auto& characteristic : *entry->service->characteristics())
                m_qtCharacteristics.remove(characteristic.get());
        }
    }
    m_entries.clear();
    m_services.reset();
}

} // namespace NodraBluetooth
