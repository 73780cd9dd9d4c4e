/*
 * Checks the mapping helpers of the setup protocol and of the Qt Bluetooth layer. It covers how
 * advertised manufacturer data yields a setup phase and how an advertised name yields a serial
 * number. It also covers how characteristics are looked up in a GATT service, and how Qt's
 * adapter, discovery, controller and service states and errors become the central's states and
 * codes. Each test builds its inputs directly and needs no radio or event loop.
 */
#include "NodraBluetooth/Central/QtBluetoothMapping.h"
#include "NodraBluetooth/SetupProtocol.h"

#include <gtest/gtest.h>

using namespace NodraBluetooth;

TEST(SetupAdvertisement, ThePhaseIsTheLastByteAfterATwo)
{
    // Each row pairs raw manufacturer data with the phase expected. The byte before the last must
    // be 0x02, and the last must be a known raw phase: 0x00, 0x03 and 0x04 are known, 0x05 and
    // 0xff are not. Data shorter than two bytes gives nothing, and any bytes in front of the pair
    // are ignored.
    const struct {
        QByteArray data;
        std::optional<SetupPhase> phase;
    } cases[] = {
        {QByteArray(), std::nullopt},
        {QByteArray("\x02", 1), std::nullopt},
        {QByteArray("\x02\x00", 2), SetupPhase::factoryReset},
        {QByteArray("\xff\xff\x02\x03", 4), SetupPhase::placed},
        {QByteArray("\x4c\x00\x99\x02\x04", 5), SetupPhase::wifiRepair},
        {QByteArray("\xff\xff\x02\x05", 4), std::nullopt},
        {QByteArray("\xff\xff\x02\xff", 4), std::nullopt},
        {QByteArray("\xff\xff\x01\x03", 4), std::nullopt},
    };
    for (const auto& row : cases)
        EXPECT_EQ(parseManufacturerData(row.data), row.phase) << row.data.toHex().toStdString();
    // Raw values outside the enumeration, negative ones included, give no phase, and description
    // returns the case's own name.
    EXPECT_EQ(setupPhaseFromRawValue(-1), std::nullopt);
    EXPECT_EQ(description(SetupPhase::wifiConnected), QString("wifiConnected"));
}

TEST(SetupAdvertisement, TheSerialNumberIsTheNameWithoutTheFirstBrandWord)
{
    // The brand word is removed only at its first match and case-sensitively, and nothing is
    // trimmed. A name holding the word twice keeps the second one and both spaces around the
    // first, while a name without the word comes back whole. A missing name gives an empty text.
    const struct {
        std::optional<QString> name;
        QString serialNumber;
    } cases[] = {
        {QString("olvane1234"), "1234"},
        {QString("X olvane Y olvane"), "X  Y olvane"},
        {QString("OLVANE1234"), "OLVANE1234"},
        {QString("Speaker 7"), "Speaker 7"},
        {QString(" olvane "), "  "},
        {std::nullopt, ""},
    };
    for (const auto& row : cases)
        EXPECT_EQ(serialNumberText(row.name), row.serialNumber) << row.name.value_or("<none>").toStdString();
}

TEST(SetupAdvertisement, LookupsTakeTheFirstMatchingServiceAndCharacteristic)
{
    GattService service(setupServiceUUID());
    EXPECT_EQ(keyExchangeCharacteristic(service), nullptr) << "nothing discovered yet";
    const auto keyExchange = std::make_shared<GattCharacteristic>(keyExchangeCharacteristicUUID());
    const auto request = std::make_shared<GattCharacteristic>(requestCharacteristicUUID());
    // Two characteristics share each UUID, so the lookups must return the first one of each by
    // pointer, not just any with a matching UUID.
    service.setCharacteristics({keyExchange, request, std::make_shared<GattCharacteristic>(keyExchangeCharacteristicUUID()),
                                std::make_shared<GattCharacteristic>(requestCharacteristicUUID())});
    EXPECT_EQ(keyExchangeCharacteristic(service), keyExchange);
    EXPECT_EQ(requestCharacteristic(service), request);
    // With the characteristics cleared, the lookups give nullptr again.
    service.setCharacteristics({});
    EXPECT_EQ(requestCharacteristic(service), nullptr);
}

TEST(QtBluetoothMapping, ManufacturerDataKeepsTheCompanyIdentifierInFront)
{
    QBluetoothDeviceInfo device(QBluetoothAddress(QStringLiteral("11:22:33:44:55:66")), QStringLiteral("olvane1"), 0);
    // A company identifier the device never advertised gives no data.
    EXPECT_EQ(QtBluetoothMapping::manufacturerData(device, 0xFFFF), std::nullopt);
    device.setManufacturerData(0x004C, QByteArray("\x02\x01", 2));
    device.setManufacturerData(0xABCD, QByteArray("\x02\x03", 2));
    // Qt keeps each payload under its company identifier, and the mapping puts the identifier back
    // in front in little-endian order. So 0xABCD becomes cd ab, giving cd ab 02 03, whose last two
    // bytes parse as placed; the other company's payload is not mixed in.
    const auto data = QtBluetoothMapping::manufacturerData(device, 0xABCD);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, QByteArray("\xcd\xab\x02\x03", 4));
    EXPECT_EQ(parseManufacturerData(*data), SetupPhase::placed);
}

TEST(QtBluetoothMapping, StatesMapOntoTheCentralsStates)
{
    using Local = QBluetoothLocalDevice;
    // An invalid local device is unsupported whatever its host mode, and a valid one counts as
    // powered on whether connectable or discoverable.
    EXPECT_EQ(QtBluetoothMapping::managerState(false, Local::HostConnectable), ManagerState::unsupported);
    EXPECT_EQ(QtBluetoothMapping::managerState(true, Local::HostPoweredOff), ManagerState::poweredOff);
    EXPECT_EQ(QtBluetoothMapping::managerState(true, Local::HostConnectable), ManagerState::poweredOn);
    EXPECT_EQ(QtBluetoothMapping::managerState(true, Local::HostDiscoverable), ManagerState::poweredOn);

    using Agent = QBluetoothDeviceDiscoveryAgent;
    // Discovery errors that tell something about the adapter map to a state, while UnknownError
    // gives none.
    EXPECT_EQ(QtBluetoothMapping::managerState(Agent::PoweredOffError), ManagerState::poweredOff);
    EXPECT_EQ(QtBluetoothMapping::managerState(Agent::MissingPermissionsError), ManagerState::unauthorized);
    EXPECT_EQ(QtBluetoothMapping::managerState(Agent::InvalidBluetoothAdapterError), ManagerState::unsupported);
    EXPECT_EQ(QtBluetoothMapping::managerState(Agent::UnknownError), std::nullopt);

    using Controller = QLowEnergyController;
    // Discovering and discovered services both count as connected, and an advertising controller
    // counts as disconnected.
    const struct {
        Controller::ControllerState state;
        PeripheralState expected;
    } peripheralCases[] = {
        {Controller::UnconnectedState, PeripheralState::disconnected},
        {Controller::ConnectingState, PeripheralState::connecting},
        {Controller::ConnectedState, PeripheralState::connected},
        {Controller::DiscoveringState, PeripheralState::connected},
        {Controller::DiscoveredState, PeripheralState::connected},
        {Controller::ClosingState, PeripheralState::disconnecting},
        {Controller::AdvertisingState, PeripheralState::disconnected},
    };
    for (const auto& row : peripheralCases)
        EXPECT_EQ(QtBluetoothMapping::peripheralState(row.state), row.expected) << int(row.state);

    // The codes that tell a lost or refused link, which callers may retry.
    EXPECT_EQ(QtBluetoothMapping::bluetoothErrorCode(Controller::RemoteHostClosedError), 7);
    EXPECT_EQ(QtBluetoothMapping::bluetoothErrorCode(Controller::ConnectionError), 10);
    EXPECT_EQ(QtBluetoothMapping::bluetoothErrorCode(QLowEnergyService::OperationError), 3);
}

TEST(QtBluetoothMapping, TheIdentifierIsStableForOneAddress)
{
    // The same address under another name must give the same identifier, and another address must
    // give a different one. The identifier is a name-based SHA-1 UUID.
    const QBluetoothDeviceInfo first(QBluetoothAddress(QStringLiteral("11:22:33:44:55:66")), QStringLiteral("a"), 0);
    const QBluetoothDeviceInfo again(QBluetoothAddress(QStringLiteral("11:22:33:44:55:66")), QStringLiteral("b"), 0);
    const QBluetoothDeviceInfo other(QBluetoothAddress(QStringLiteral("11:22:33:44:55:67")), QStringLiteral("a"), 0);
    const QUuid identifier = QtBluetoothMapping::stableIdentifier(first);
    EXPECT_EQ(identifier, QtBluetoothMapping::stableIdentifier(again));
    EXPECT_NE(identifier, QtBluetoothMapping::stableIdentifier(other));
    EXPECT_EQ(identifier.version(), QUuid::Sha1);
}
