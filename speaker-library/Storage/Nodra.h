#pragma once

#include "Geometry/PhysicalPosition.h"
#include "OlvaneCloud/Types/Nodra.h"
#include "Storage/Identifiers.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace Storage {

// A speaker of the account as the model keeps it, identified by its serial
// number; every other field may change on a copy.
class Nodra {
public:
    using SerialNumber = NodraSerialNumber;
    using Identifier = SerialNumber;
    using Role = OlvaneCloud::Types::Nodra::Role;

    // An empty entity, for containers that hand out a value for a missing key.
    Nodra() = default;
    Nodra(std::optional<QString> model, SerialNumber serialNumber, std::optional<PlaceIdentifier> placeIdentifier,
          std::optional<RoomIdentifier> roomIdentifier, QDateTime lastSeen, std::optional<QString> ipAddress,
          std::optional<QString> ssid, Role role, bool isOnline, std::optional<std::int64_t> rssi,
          std::optional<std::int64_t> wifiChannel, bool isCalibrated, std::optional<QString> olvaneOSVersion,
          NodraGeometry::PhysicalPosition position, double heightLayer, bool isTarnetGood, bool isTimeSyncGood);

    // Keeps what the system uses of the cloud's record; the state versions are
    // dropped. A last-seen text that is missing or not in the internet form with
    // a fraction of a second gives the distant past. Never fails.
    explicit Nodra(const OlvaneCloud::Types::Nodra& cloudNodra);

    const SerialNumber& serialNumber() const { return m_serialNumber; }
    const Identifier& identifier() const { return m_serialNumber; }

    // The Wi-Fi signal from 0 to 100: (rssi + 100) × 2, limited; 0 without rssi.
    double signalStrength() const;

    std::optional<QString> model;
    std::optional<PlaceIdentifier> placeIdentifier;
    std::optional<RoomIdentifier> roomIdentifier;
    QDateTime lastSeen;
    std::optional<QString> ipAddress;
    std::optional<QString> ssid;
    Role role = Role::primary;
    bool isOnline = false;
    std::optional<std::int64_t> rssi;
    std::optional<std::int64_t> wifiChannel;
    bool isCalibrated = false;
    std::optional<QString> olvaneOSVersion;
    NodraGeometry::PhysicalPosition position;
    double heightLayer = 0;
    bool isTarnetGood = false;
    bool isTimeSyncGood = false;

    friend bool operator==(const Nodra&, const Nodra&) = default;

private:
    SerialNumber m_serialNumber;
};

size_t qHash(const Nodra& nodra, size_t seed = 0) noexcept;

} // namespace Storage
