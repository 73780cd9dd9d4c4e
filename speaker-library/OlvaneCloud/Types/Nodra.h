#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"

#include <optional>

namespace OlvaneCloud::Types {

// The cloud's record of one speaker, as listed in a room's "nodras" or the tree's
// "unassigned_nodras".
struct Nodra {
    // A speaker's role in its room, coded as its raw text; also the stored speaker's role.
    enum class Role { primary, secondary, configuring };

    // The measured position in the room; rotation in degrees.
    struct Position {
        double x = 0;        // "x"
        double y = 0;        // "y"
        double z = 0;        // "z"
        double rotation = 0; // "rotation"

        static Position fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
        Position redacted() const { return *this; }
        QString description() const;
        bool operator==(const Position&) const = default;
    };

    QString serialNumber{};                    // "serial_number"
    std::optional<QString> placeID{};          // "place_id"
    std::optional<QString> roomID{};           // "room_id"
    std::optional<QString> ipAddress{};        // "ip_address"
    std::optional<QString> ssid{};             // "ssid"
    QString nodraStateVersion{};               // "nodra_state_version"
    std::optional<QString> roomStateVersion{}; // "room_state_version"
    std::optional<QString> lastSeenAt{};       // "last_seen_at", the cloud's ISO 8601 text
    bool isOnline = false;                   // "online"
    std::optional<qint64> rssi{};              // "rssi"
    std::optional<qint64> wifiChannel{};       // "wifi_channel"
    Role role = Role::primary;               // "role"
    bool isCalibrated = false;               // "calibrated"
    std::optional<QString> olvaneOSVersion{};  // "olvane_os_version"
    std::optional<QString> model{};            // "model"
    Position position{};                       // "position"
    double heightLayer = 0;                  // "height_layer"
    bool isTarnetGood = false;               // "tarnet_good"
    bool isTimeSyncGood = false;             // "time_sync_good"

    // The role for a raw text, matched exactly; nothing for any other text.
    static std::optional<Role> roleFromRawValue(QStringView rawValue);
    static QString rawValue(Role role);

    static Nodra fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    Nodra redacted() const { return *this; }
    QString description() const;
    bool operator==(const Nodra&) const = default;
};

size_t qHash(const Nodra& nodra, size_t seed = 0);
size_t qHash(const Nodra::Position& position, size_t seed = 0);
size_t qHash(Nodra::Role role, size_t seed = 0);
// The case name (primary, secondary, configuring), for text forms.
QString description(Nodra::Role role);

} // namespace OlvaneCloud::Types

namespace JSON {
// A role is a bare string; an unknown text is corrupted data.
template <>
struct Coding<OlvaneCloud::Types::Nodra::Role> {
    static OlvaneCloud::Types::Nodra::Role decode(const Reader& reader);
    static Value encode(OlvaneCloud::Types::Nodra::Role role);
};
} // namespace JSON
