/*
 * Adapts Qt's low-energy controller and per-service objects to the GattPeripheral interface. The
 * controller is made on the first connect, and its signals become link events for the central or
 * discovery reports for the delegate. Service discovery builds one ServiceEntry per accepted
 * service and wires that service's signals to it. Value and descriptor writes are queued per entry
 * and matched to Qt's confirmations in order. Every outcome, including errors Qt raises inside a
 * call (caught through m_serviceCall), is posted through later(), and m_qtCharacteristics maps
 * each reported characteristic back to its Qt object.
 */
#include "NodraBluetooth/Central/QtGattPeripheral.h"

#include "Core/MainThread.h"
#include "Errors/BluetoothError.h"
#include "NodraBluetooth/Central/GattPeripheralDelegate.h"
#include "NodraBluetooth/Central/QtBluetoothMapping.h"

#include <QLowEnergyDescriptor>

namespace NodraBluetooth {

namespace {

// Keeps the controller's own error text beside the mapped code.
std::exception_ptr controllerError(QLowEnergyController::Error error, const QString& text)
{
    return std::make_exception_ptr(BluetoothError(QtBluetoothMapping::bluetoothErrorCode(error), text));
}

// Service errors carry only the mapped code, with no text.
std::exception_ptr serviceError(QLowEnergyService::ServiceError error)
{
    return std::make_exception_ptr(BluetoothError(QtBluetoothMapping::bluetoothErrorCode(error)));
}

} // namespace

// The identifier is fixed here, so a later updateDevice leaves it unchanged.
QtGattPeripheral::QtGattPeripheral(const QBluetoothDeviceInfo& device)
    : m_device(device), m_identifier(QtBluetoothMapping::stableIdentifier(device))
{
}

QtGattPeripheral::~QtGattPeripheral()
{
    clearServices();
}

// An empty device name reads as no name at all.
std::optional<QString> QtGattPeripheral::name() const
{
    const QString text = m_device.name();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Before the first connect there is no controller, so the peripheral reads as disconnected.
PeripheralState QtGattPeripheral::state() const
{
    return m_controller ? QtBluetoothMapping::peripheralState(m_controller->state()) : PeripheralState::disconnected;
}

void QtGattPeripheral::later(std::function<void()> work)
{
    Core::MainThread::post(this, std::move(work));
}

// The delegate is looked up when the report runs, not when it is queued, so a delegate removed in
// between receives nothing.
void QtGattPeripheral::report(std::function<void(GattPeripheralDelegate&)> report)
{
    later([this, report = std::move(report)] {
        if (delegate())
            report(*delegate());
    });
}

void QtGattPeripheral::reportLink(std::function<void(const LinkEvents&)> report)
{
    // The central's events are read when the report runs, as a central that went away
    // has emptied them; a copy, as what they run may let go of that central.
    later([this, report = std::move(report)] { report(LinkEvents(m_linkEvents)); });
}

// For the length of the call, serviceFailed puts the first error that this service raises into
// current rather than reporting it. The outer call is restored afterwards so nested calls keep
// their own records. The result is null when Qt raised nothing during the call.
std::exception_ptr QtGattPeripheral::refusalOf(QLowEnergyService& service, const std::function<void()>& call)
{
    ServiceCall current{&service, nullptr};
    ServiceCall* const outer = std::exchange(m_serviceCall, &current);
    call();
    m_serviceCall = outer;
    return current.refusal;
}

void QtGattPeripheral::makeController()
{
    m_controller.reset(QLowEnergyController::createCentral(m_device));
    QLowEnergyController* controller = m_controller.get();
    // From here on, an error is no longer a failure to connect, and any error left from an earlier
    // link is forgotten.
    QObject::connect(controller, &QLowEnergyController::connected, this, [this] {
        m_connecting = false;
        m_linkError = nullptr;
        reportLink([](const LinkEvents& events) { events.connected(); });
    });
    // The services belonged to the link that ended. An error stored while connected is handed to
    // this disconnect and reset, so a plain disconnect passes null.
    QObject::connect(controller, &QLowEnergyController::disconnected, this, [this] {
        clearServices();
        reportLink([error = std::exchange(m_linkError, nullptr)](const LinkEvents& events) {
            events.disconnected(error);
        });
    });
    // The order of the checks decides where an error goes: first to a pending connect, then to a
    // pending service discovery through the delegate, otherwise it is kept for the next
    // disconnect.
    QObject::connect(controller, &QLowEnergyController::errorOccurred, this, [this](QLowEnergyController::Error error) {
        const std::exception_ptr failure = controllerError(error, m_controller->errorString());
        if (m_connecting) {
            m_connecting = false;
            reportLink([failure](const LinkEvents& events) { events.failedToConnect(failure); });
        } else if (m_discoveringServices) {
            m_discoveringServices = false;
            report([this, failure](GattPeripheralDelegate& delegate) {
                delegate.peripheralDidDiscoverServices(*this, failure);
            });
        } else {
            m_linkError = failure;
        }
    });
    // servicesDiscovered ignores this signal unless discoverServices asked for it.
    QObject::connect(controller, &QLowEnergyController::discoveryFinished, this, [this] { servicesDiscovered(); });
}

// When the link is already up, Qt is not asked again and connected is reported on a later turn.
void QtGattPeripheral::connectToDevice()
{
    if (!m_controller)
        makeController();
    if (state() == PeripheralState::connected) {
        reportLink([](const LinkEvents& events) { events.connected(); });
        return;
    }
    m_connecting = true;
    m_controller->connectToDevice();
}

void QtGattPeripheral::disconnectFromDevice()
{
    // Cleared first so that an error raised while disconnecting is kept for the disconnect report,
    // not taken as a failed connect.
    m_connecting = false;
    if (m_controller)
        m_controller->disconnectFromDevice();
}

// Without a controller the request is dropped and nothing is reported.
void QtGattPeripheral::discoverServices(const QList<QBluetoothUuid>& serviceUUIDs)
{
    if (!m_controller)
        return;
    m_requestedServices = serviceUUIDs;
    m_discoveringServices = true;
    // A controller that has already discovered reuses its result, filtered by the new list.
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
    // Old entries and their characteristic mappings go before new objects are made for the same
    // services.
    clearServices();
    QList<std::shared_ptr<GattService>> services;
    for (const QBluetoothUuid& uuid : m_controller->services()) {
        // An empty request list accepts every service.
        if (!m_requestedServices.isEmpty() && !m_requestedServices.contains(uuid))
            continue;
        auto entry = std::make_unique<ServiceEntry>();
        entry->service = std::make_shared<GattService>(uuid);
        entry->qtService.reset(m_controller->createServiceObject(uuid));
        // A service that Qt cannot make an object for is left out of the list.
        if (!entry->qtService)
            continue;
        // Each entry is heap-allocated, so this pointer stays valid as m_entries grows. The
        // connections live on the service object, which dies with the entry.
        ServiceEntry* raw = entry.get();
        QLowEnergyService* qtService = raw->qtService.get();
        QObject::connect(qtService, &QLowEnergyService::stateChanged, this,
                         [this, raw](QLowEnergyService::ServiceState state) { serviceStateChanged(*raw, state); });
        QObject::connect(qtService, &QLowEnergyService::errorOccurred, this,
                         [this, raw](QLowEnergyService::ServiceError error) { serviceFailed(*raw, error); });
        QObject::connect(qtService, &QLowEnergyService::characteristicChanged, this,
                         [this, raw](const QLowEnergyCharacteristic& qt, const QByteArray& value) {
                             const auto characteristic = knownCharacteristic(*raw, qt);
                             // Notifications for characteristics that discoverCharacteristics has
                             // not yet reported are dropped.
                             if (!characteristic)
                                 return;
                             later([this, characteristic, value] {
                                 characteristic->setValue(value);
                                 if (delegate())
                                     delegate()->peripheralDidUpdateValue(*this, characteristic, nullptr);
                             });
                         });
        QObject::connect(qtService, &QLowEnergyService::characteristicWritten, this,
                         [this, raw](const QLowEnergyCharacteristic&, const QByteArray&) {
                             // The confirmation does not name which write it answers. The oldest
                             // pending write is taken, so if A is written and then B, the first
                             // confirmation goes to A.
                             if (raw->pendingWrites.isEmpty())
                                 return;
                             const auto characteristic = raw->pendingWrites.takeFirst();
                             report([this, characteristic](GattPeripheralDelegate& delegate) {
                                 delegate.peripheralDidWriteValue(*this, characteristic, nullptr);
                             });
                         });
        QObject::connect(qtService, &QLowEnergyService::descriptorWritten, this,
                         [this, raw](const QLowEnergyDescriptor&, const QByteArray&) {
                             // Descriptor confirmations are matched to the oldest pending change,
                             // just as writes are.
                             if (raw->pendingNotificationChanges.isEmpty())
                                 return;
                             const auto characteristic = raw->pendingNotificationChanges.takeFirst();
                             report([this, characteristic](GattPeripheralDelegate& delegate) {
                                 delegate.peripheralDidUpdateNotificationState(*this, characteristic, nullptr);
                             });
                         });
        services.append(entry->service);
        m_entries.push_back(std::move(entry));
    }
    // Set even when no service matched, so services() reads as discovered and empty rather than
    // undiscovered.
    m_services = services;
    report([this](GattPeripheralDelegate& delegate) {
        delegate.peripheralDidDiscoverServices(*this, nullptr);
    });
}

void QtGattPeripheral::discoverCharacteristics(const QList<QBluetoothUuid>& characteristicUUIDs,
                                               const std::shared_ptr<GattService>& service)
{
    // A service that is not among the current entries gets no report.
    for (const auto& entry : m_entries) {
        if (entry->service != service)
            continue;
        entry->requestedCharacteristics = characteristicUUIDs;
        QLowEnergyService& qtService = *entry->qtService;
        // Details that are already discovered are reported at once. Otherwise success arrives
        // later through serviceStateChanged, and only a refusal inside the call is reported here.
        if (qtService.state() == QLowEnergyService::RemoteServiceDiscovered) {
            reportCharacteristics(*entry, nullptr);
        } else if (const std::exception_ptr refusal = refusalOf(
                       qtService, [&] { qtService.discoverDetails(QLowEnergyService::SkipValueDiscovery); })) {
            reportCharacteristics(*entry, refusal);
        }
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
    // An error raised inside refusalOf for this same service goes to that caller, which reports it
    // once.
    if (m_serviceCall && m_serviceCall->service == entry.qtService.get()) {
        if (!m_serviceCall->refusal)
            m_serviceCall->refusal = failure;
        return;
    }
    switch (error) {
    // A write error resolves the oldest pending write, keeping the queue aligned with Qt's
    // confirmations.
    case QLowEnergyService::CharacteristicWriteError:
        if (!entry.pendingWrites.isEmpty()) {
            const auto characteristic = entry.pendingWrites.takeFirst();
            report([this, characteristic, failure](GattPeripheralDelegate& delegate) {
                delegate.peripheralDidWriteValue(*this, characteristic, failure);
            });
        }
        break;
    case QLowEnergyService::DescriptorWriteError:
        if (!entry.pendingNotificationChanges.isEmpty()) {
            const auto characteristic = entry.pendingNotificationChanges.takeFirst();
            report([this, characteristic, failure](GattPeripheralDelegate& delegate) {
                delegate.peripheralDidUpdateNotificationState(*this, characteristic, failure);
            });
        }
        break;
    default:
        // Other errors count as a failed characteristic discovery only while details are being
        // discovered, and are ignored otherwise.
        if (entry.qtService->state() == QLowEnergyService::RemoteServiceDiscovering)
            reportCharacteristics(entry, failure);
        break;
    }
}

void QtGattPeripheral::reportCharacteristics(ServiceEntry& entry, std::exception_ptr error)
{
    // On error, the service keeps the characteristics it had.
    if (!error) {
        QList<std::shared_ptr<GattCharacteristic>> characteristics;
        for (const QLowEnergyCharacteristic& qt : entry.qtService->characteristics()) {
            // characteristicFor returns the same object for a characteristic already reported, so
            // callers keep the pointers they hold across a new discovery.
            if (entry.requestedCharacteristics.isEmpty() || entry.requestedCharacteristics.contains(qt.uuid()))
                characteristics.append(characteristicFor(entry, qt));
        }
        entry.service->setCharacteristics(characteristics);
    }
    report([this, service = entry.service, error](GattPeripheralDelegate& delegate) {
        delegate.peripheralDidDiscoverCharacteristics(*this, service, error);
    });
}

std::shared_ptr<GattCharacteristic> QtGattPeripheral::knownCharacteristic(ServiceEntry& entry,
                                                                          const QLowEnergyCharacteristic& qt) const
{
    // Only characteristics already set on the service are searched, by comparing their stored Qt
    // counterpart.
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
    // Returns null for a characteristic whose service has since been cleared, or that was never
    // reported.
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
    const auto fail = [this, characteristic](std::exception_ptr error) {
        report([this, characteristic, error](GattPeripheralDelegate& delegate) {
            delegate.peripheralDidUpdateNotificationState(*this, characteristic, error);
        });
    };
    ServiceEntry* entry = entryOf(characteristic.get());
    const QLowEnergyCharacteristic qt = m_qtCharacteristics.value(characteristic.get());
    const QLowEnergyDescriptor configuration =
        qt.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
    // Without a client configuration descriptor, notifications cannot be switched, so the request
    // fails with code 2.
    if (!entry || !configuration.isValid())
        return fail(std::make_exception_ptr(BluetoothError(2, QStringLiteral("no notifications"))));
    // Queued before the write so that its place matches the order in which Qt confirms.
    entry->pendingNotificationChanges.append(characteristic);
    QLowEnergyService& service = *entry->qtService;
    const QByteArray value =
        enabled ? QLowEnergyCharacteristic::CCCDEnableNotification : QLowEnergyCharacteristic::CCCDDisable;
    if (const std::exception_ptr refusal = refusalOf(service, [&] { service.writeDescriptor(configuration, value); })) {
        // Never sent, so no outcome of Qt's will take it off the list.
        entry->pendingNotificationChanges.removeLast();
        fail(refusal);
    }
}

void QtGattPeripheral::writeValue(const QByteArray& value, const std::shared_ptr<GattCharacteristic>& characteristic)
{
    const auto fail = [this, characteristic](std::exception_ptr error) {
        report([this, characteristic, error](GattPeripheralDelegate& delegate) {
            delegate.peripheralDidWriteValue(*this, characteristic, error);
        });
    };
    ServiceEntry* entry = entryOf(characteristic.get());
    if (!entry)
        return fail(std::make_exception_ptr(BluetoothError(2)));
    entry->pendingWrites.append(characteristic);
    QLowEnergyService& service = *entry->qtService;
    const QLowEnergyCharacteristic qt = m_qtCharacteristics.value(characteristic.get());
    if (const std::exception_ptr refusal = refusalOf(
            service, [&] { service.writeCharacteristic(qt, value, QLowEnergyService::WriteWithResponse); })) {
        // Never sent: left on the list, the next confirmation would be taken for it.
        entry->pendingWrites.removeLast();
        fail(refusal);
    }
}

void QtGattPeripheral::clearServices()
{
    // The map is keyed by raw pointer, so entries for characteristics that are going away are
    // removed before another object can reuse the address.
    for (const auto& entry : m_entries) {
        if (entry->service->characteristics()) {
            for (const auto& characteristic : *entry->service->characteristics())
                m_qtCharacteristics.remove(characteristic.get());
        }
    }
    if (m_serviceCall) {
        // Qt, and the caller after it, are inside a call of one of them.
        for (auto& entry : m_entries)
            m_retiredEntries.push_back(std::move(entry));
        // Cleared once the current call into Qt has returned.
        later([this] { m_retiredEntries.clear(); });
    }
    m_entries.clear();
    // services() reads as undiscovered until the next discovery.
    m_services.reset();
}

} // namespace NodraBluetooth
