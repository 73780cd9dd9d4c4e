/*
 * Holds the set-up protocol's fixed identifiers and the lookups that read an advertisement and a
 * discovered service tree. Each identifier is a function-local static, built once on first call
 * and returned by reference. The service and characteristic lookups scan only what the peripheral
 * has already discovered. They give null when discovery has not filled a list or when no entry
 * matches, so discovery must run first.
 */
#include "NodraBluetooth/SetupProtocol.h"

namespace NodraBluetooth {

namespace {

// A linear scan that gives null when the service's characteristics are not yet discovered or none
// has the identifier; with duplicates, the first one wins.
std::shared_ptr<GattCharacteristic> firstCharacteristic(const GattService& service, const QBluetoothUuid& uuid)
{
    if (!service.characteristics())
        return nullptr;
    for (const auto& characteristic : *service.characteristics()) {
        if (characteristic->uuid() == uuid)
            return characteristic;
    }
    return nullptr;
}

} // namespace

const QBluetoothUuid& setupServiceUUID()
{
    static const QBluetoothUuid uuid(QStringLiteral("D5DC9DE3-255E-463C-B0E6-7BEC23363269"));
    return uuid;
}

const QBluetoothUuid& keyExchangeCharacteristicUUID()
{
    static const QBluetoothUuid uuid(QStringLiteral("4E83180B-7705-4FA5-8EC7-661F801287D3"));
    return uuid;
}

const QBluetoothUuid& requestCharacteristicUUID()
{
    static const QBluetoothUuid uuid(QStringLiteral("F57D9FCF-C77C-4C04-A0A9-F87E13378790"));
    return uuid;
}

std::optional<SetupPhase> parseManufacturerData(const QByteArray& manufacturerData)
{
    const qsizetype size = manufacturerData.size();
    // At least two bytes are needed. For example, trailing bytes 2, 3 give placed, while 2, 9 pass
    // this check but give none from setupPhaseFromRawValue.
    if (size < 2 || quint8(manufacturerData[size - 2]) != 2)
        return std::nullopt;
    return setupPhaseFromRawValue(quint8(manufacturerData[size - 1]));
}

QString serialNumberText(const std::optional<QString>& advertisedName)
{
    if (!advertisedName)
        return QString();
    static const QString brandWord = QStringLiteral("olvane");
    QString name = *advertisedName;
    // Only the first occurrence of the brand word is removed; a second one stays, and so do any
    // spaces around it.
    const qsizetype position = name.indexOf(brandWord, 0, Qt::CaseSensitive);
    if (position >= 0)
        name.remove(position, brandWord.size());
    return name;
}

std::shared_ptr<GattService> nodraService(const GattPeripheral& peripheral)
{
    const auto services = peripheral.services();
    if (!services)
        return nullptr;
    for (const auto& service : *services) {
        if (service->uuid() == setupServiceUUID())
            return service;
    }
    return nullptr;
}

std::shared_ptr<GattCharacteristic> keyExchangeCharacteristic(const GattService& service)
{
    return firstCharacteristic(service, keyExchangeCharacteristicUUID());
}

std::shared_ptr<GattCharacteristic> requestCharacteristic(const GattService& service)
{
    return firstCharacteristic(service, requestCharacteristicUUID());
}

} // namespace NodraBluetooth
