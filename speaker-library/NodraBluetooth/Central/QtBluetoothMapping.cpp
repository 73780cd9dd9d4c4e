/*
 * Converts Qt Bluetooth's device info, adapter state, scan errors, controller states and errors
 * into the central's own types. Only pure functions live here, with no shared state. Each function
 * handles one kind of Qt value, so the central and its peripherals can report in the platform's
 * terms whatever Qt gives them.
 */
#include "NodraBluetooth/Central/QtBluetoothMapping.h"

#include "NodraBluetooth/SetupProtocol.h"

namespace NodraBluetooth::QtBluetoothMapping {

namespace {

// Codes of the platform's Bluetooth errors.
enum Code {
    unknown = 0,
    invalidHandle = 2,
    notConnected = 3,
    operationCancelled = 5,
    peripheralDisconnected = 7,
    connectionFailed = 10,
    operationNotSupported = 13,
};

} // namespace

// Qt keeps manufacturer data keyed by company identifier with that identifier removed, so the
// identifier is put back in front. For example, identifier 0x1234 and data AB CD become 34 12 AB
// CD. When several entries share the identifier, the one constFind returns is used.
std::optional<QByteArray> manufacturerData(const QBluetoothDeviceInfo& device, quint16 companyIdentifier)
{
    const QMultiHash<quint16, QByteArray> all = device.manufacturerData();
    const auto found = all.constFind(companyIdentifier);
    if (found == all.cend())
        return std::nullopt;
    QByteArray data;
    // Two bytes for the identifier, plus the payload.
    data.reserve(2 + found.value().size());
    data.append(char(companyIdentifier & 0xff));
    data.append(char(companyIdentifier >> 8));
    data.append(found.value());
    return data;
}

ManagerState managerState(bool adapterIsValid, QBluetoothLocalDevice::HostMode hostMode)
{
    // An invalid adapter means no Bluetooth at all. Otherwise any mode that is not powered off,
    // whether connectable or discoverable, counts as powered on.
    if (!adapterIsValid)
        return ManagerState::unsupported;
    return hostMode == QBluetoothLocalDevice::HostPoweredOff ? ManagerState::poweredOff : ManagerState::poweredOn;
}

std::optional<ManagerState> managerState(QBluetoothDeviceDiscoveryAgent::Error error)
{
    // Only errors that reveal the adapter's readiness map to a state. An input/output failure is
    // treated as the adapter resetting.
    switch (error) {
    case QBluetoothDeviceDiscoveryAgent::PoweredOffError:
        return ManagerState::poweredOff;
    case QBluetoothDeviceDiscoveryAgent::MissingPermissionsError:
        return ManagerState::unauthorized;
    case QBluetoothDeviceDiscoveryAgent::InvalidBluetoothAdapterError:
    case QBluetoothDeviceDiscoveryAgent::UnsupportedPlatformError:
    case QBluetoothDeviceDiscoveryAgent::UnsupportedDiscoveryMethod:
        return ManagerState::unsupported;
    case QBluetoothDeviceDiscoveryAgent::InputOutputError:
        return ManagerState::resetting;
    default:
        // Other scan failures leave the last known state as it is.
        return std::nullopt;
    }
}

PeripheralState peripheralState(QLowEnergyController::ControllerState state)
{
    // While the controller is discovering services it is already linked, so it counts as
    // connected.
    switch (state) {
    case QLowEnergyController::ConnectingState:
        return PeripheralState::connecting;
    case QLowEnergyController::ConnectedState:
    case QLowEnergyController::DiscoveringState:
    case QLowEnergyController::DiscoveredState:
        return PeripheralState::connected;
    case QLowEnergyController::ClosingState:
        return PeripheralState::disconnecting;
    case QLowEnergyController::UnconnectedState:
    // Advertising is the local device's own peripheral role and says nothing about a remote link.
    case QLowEnergyController::AdvertisingState:
        return PeripheralState::disconnected;
    }
    return PeripheralState::disconnected;
}

QUuid stableIdentifier(const QBluetoothDeviceInfo& device)
{
    // Platforms that hide device addresses give a null address, and the device UUID is used
    // instead.
    const QString name = device.address().isNull() ? device.deviceUuid().toString(QUuid::WithoutBraces)
                                                    : device.address().toString();
    // The name is uppercased so the same address always yields the same UUID, whatever case the
    // text arrives in. The namespace is the setup service's UUID.
    return QUuid::createUuidV5(QUuid(setupServiceUUID()), name.toUpper());
}

int bluetoothErrorCode(QLowEnergyController::Error error)
{
    // No error maps to the unknown code as well, so any caller that gets a code has already
    // treated the value as a failure.
    switch (error) {
    case QLowEnergyController::NoError:
    case QLowEnergyController::UnknownError:
    case QLowEnergyController::UnknownRemoteDeviceError:
    case QLowEnergyController::InvalidBluetoothAdapterError:
        return unknown;
    case QLowEnergyController::NetworkError:
    case QLowEnergyController::ConnectionError:
        return connectionFailed;
    case QLowEnergyController::RemoteHostClosedError:
        return peripheralDisconnected;
    case QLowEnergyController::AdvertisingError:
        return operationNotSupported;
    case QLowEnergyController::AuthorizationError:
    case QLowEnergyController::MissingPermissionsError:
        // Both a refused authorization and missing permissions show up as a cancelled operation.
        return operationCancelled;
    }
    return unknown;
}

int bluetoothErrorCode(QLowEnergyService::ServiceError error)
{
    // A generic operation error is reported as not connected, and any read or write failure as an
    // invalid handle.
    switch (error) {
    case QLowEnergyService::OperationError:
        return notConnected;
    case QLowEnergyService::CharacteristicReadError:
    case QLowEnergyService::CharacteristicWriteError:
    case QLowEnergyService::DescriptorReadError:
    case QLowEnergyService::DescriptorWriteError:
        return invalidHandle;
    case QLowEnergyService::NoError:
    case QLowEnergyService::UnknownError:
        return unknown;
    }
    return unknown;
}

} // namespace NodraBluetooth::QtBluetoothMapping
