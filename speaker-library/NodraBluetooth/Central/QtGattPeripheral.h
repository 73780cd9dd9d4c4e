#pragma once

#include "NodraBluetooth/Central/GattPeripheral.h"

#include <QBluetoothDeviceInfo>
#include <QHash>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace NodraBluetooth {

// A remote peripheral over Qt Bluetooth's controller and service objects.
// QtCentral makes one per device and connects and disconnects it.
//
// Qt emits some of its signals inside the call that caused them (a connect without
// an adapter, a write on a service that is no longer discovered), while the callers
// expect no report inside their own calls. So what Qt reports, and what this adapter
// answers itself, reaches the delegate and the link events on a later turn of the
// main thread, in order, and not once the adapter is gone.
class QtGattPeripheral final : public QObject, public GattPeripheral {
public:
    // What the central learns from the controller; by default nothing.
    struct LinkEvents {
        std::function<void()> connected = [] {};
        std::function<void(std::exception_ptr)> disconnected = [](std::exception_ptr) {};
        std::function<void(std::exception_ptr)> failedToConnect = [](std::exception_ptr) {};
    };

    explicit QtGattPeripheral(const QBluetoothDeviceInfo& device);
    ~QtGattPeripheral() override;

    void setLinkEvents(LinkEvents linkEvents) { m_linkEvents = std::move(linkEvents); }
    void updateDevice(const QBluetoothDeviceInfo& device) { m_device = device; }
    void connectToDevice();
    void disconnectFromDevice();

    QUuid identifier() const override { return m_identifier; }
    std::optional<QString> name() const override;
    PeripheralState state() const override;
    std::optional<QList<std::shared_ptr<GattService>>> services() const override { return m_services; }
    void discoverServices(const QList<QBluetoothUuid>& serviceUUIDs) override;
    void discoverCharacteristics(const QList<QBluetoothUuid>& characteristicUUIDs,
                                 const std::shared_ptr<GattService>& service) override;
    void setNotifyValue(bool enabled, const std::shared_ptr<GattCharacteristic>& characteristic) override;
    void writeValue(const QByteArray& value, const std::shared_ptr<GattCharacteristic>& characteristic) override;
    // Writes with response go out as long writes when they exceed the link's MTU.
    qint64 maximumWriteValueLength() const override { return 512; }

private:
    struct ServiceEntry {
        std::shared_ptr<GattService> service;
        std::unique_ptr<QLowEnergyService> qtService;
        QList<QBluetoothUuid> requestedCharacteristics;
        // Characteristics whose descriptor write or value write awaits its outcome, in order.
        QList<std::shared_ptr<GattCharacteristic>> pendingNotificationChanges;
        QList<std::shared_ptr<GattCharacteristic>> pendingWrites;
    };

    // Qt's refusal of a request to a service, which comes inside the call.
    struct ServiceCall {
        const QLowEnergyService* service;
        std::exception_ptr refusal;
    };

    // Runs the work on a later turn while this adapter exists.
    void later(std::function<void()> work);
    // Hands the report to the delegate on a later turn while this adapter and its
    // delegate exist.
    void report(std::function<void(GattPeripheralDelegate&)> report);
    void reportLink(std::function<void(const LinkEvents&)> report);
    // Makes the call into the service and returns the error with which Qt refused it.
    std::exception_ptr refusalOf(QLowEnergyService& service, const std::function<void()>& call);
    void makeController();
    void servicesDiscovered();
    void serviceStateChanged(ServiceEntry& entry, QLowEnergyService::ServiceState state);
    void serviceFailed(ServiceEntry& entry, QLowEnergyService::ServiceError error);
    void reportCharacteristics(ServiceEntry& entry, std::exception_ptr error);
    std::shared_ptr<GattCharacteristic> knownCharacteristic(ServiceEntry& entry, const QLowEnergyCharacteristic& qt) const;
    std::shared_ptr<GattCharacteristic> characteristicFor(ServiceEntry& entry, const QLowEnergyCharacteristic& qt);
    ServiceEntry* entryOf(const GattCharacteristic* characteristic);
    void clearServices();

    QBluetoothDeviceInfo m_device;
    const QUuid m_identifier;
    LinkEvents m_linkEvents;
    std::unique_ptr<QLowEnergyController> m_controller;
    QList<QBluetoothUuid> m_requestedServices;
    bool m_discoveringServices = false;
    bool m_connecting = false;
    std::exception_ptr m_linkError;
    std::optional<QList<std::shared_ptr<GattService>>> m_services;
    std::vector<std::unique_ptr<ServiceEntry>> m_entries;
    // Entries cleared while Qt ran a call into one of them; they go on a later turn.
    std::vector<std::unique_ptr<ServiceEntry>> m_retiredEntries;
    ServiceCall* m_serviceCall = nullptr;
    QHash<const GattCharacteristic*, QLowEnergyCharacteristic> m_qtCharacteristics;
};

} // namespace NodraBluetooth
