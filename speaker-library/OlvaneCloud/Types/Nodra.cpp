/*
 * Codes a speaker's cloud record and its parts: the role maps to and from fixed lower-case
 * strings, the position is four numbers, and the record is a flat JSON object. Decoding, encoding,
 * description and hashing walk the fields in the same order. The JSON coding for Role is built on
 * the same two string conversions.
 */
#include "OlvaneCloud/Types/Nodra.h"

namespace OlvaneCloud::Types {

// Exact, case-sensitive match; "Primary" or an empty string yields no role, and the decoder
// reports it.
std::optional<Nodra::Role> Nodra::roleFromRawValue(QStringView rawValue)
{
    if (rawValue == u"primary")
        return Role::primary;
    if (rawValue == u"secondary")
        return Role::secondary;
    if (rawValue == u"configuring")
        return Role::configuring;
    return std::nullopt;
}

// No default case, so a new enumerator draws a compiler warning here; Q_UNREACHABLE covers values
// outside the enumeration.
QString Nodra::rawValue(Role role)
{
    switch (role) {
    case Role::primary:
        return QStringLiteral("primary");
    case Role::secondary:
        return QStringLiteral("secondary");
    case Role::configuring:
        return QStringLiteral("configuring");
    }
    Q_UNREACHABLE();
    return QString();
}

// A role is described by its raw value, e.g. "secondary".
QString description(Nodra::Role role)
{
    return Nodra::rawValue(role);
}

Nodra::Position Nodra::Position::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    return Position{
        object.required<double>("x"),
        object.required<double>("y"),
        object.required<double>("z"),
        object.required<double>("rotation"),
    };
}

JSON::Value Nodra::Position::toJSON() const
{
    return JSON::ObjectWriter()
        .required("x", x)
        .required("y", y)
        .required("z", z)
        .required("rotation", rotation)
        .take();
}

QString Nodra::Position::description() const
{
    return TextForm::Record("Position")
        .field("x", x)
        .field("y", y)
        .field("z", z)
        .field("rotation", rotation)
        .text();
}

// Braced initialization fills Nodra's members in declaration order, so these reads must keep the
// order of the struct's fields. Keys read with required must be present; keys read with optional
// may be absent.
Nodra Nodra::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    return Nodra{
        object.required<QString>("serial_number"),
        object.optional<QString>("place_id"),
        object.optional<QString>("room_id"),
        object.optional<QString>("ip_address"),
        object.optional<QString>("ssid"),
        object.required<QString>("nodra_state_version"),
        object.optional<QString>("room_state_version"),
        object.optional<QString>("last_seen_at"),
        object.required<bool>("online"),
        object.optional<qint64>("rssi"),
        object.optional<qint64>("wifi_channel"),
        object.required<Role>("role"),
        object.required<bool>("calibrated"),
        object.optional<QString>("olvane_os_version"),
        object.optional<QString>("model"),
        object.required<Position>("position"),
        object.required<double>("height_layer"),
        object.required<bool>("tarnet_good"),
        object.required<bool>("time_sync_good"),
    };
}

// Same keys and the same required/optional split as fromJSON, so a decoded record encodes back
// under the same names.
JSON::Value Nodra::toJSON() const
{
    return JSON::ObjectWriter()
        .required("serial_number", serialNumber)
        .optional("place_id", placeID)
        .optional("room_id", roomID)
        .optional("ip_address", ipAddress)
        .optional("ssid", ssid)
        .required("nodra_state_version", nodraStateVersion)
        .optional("room_state_version", roomStateVersion)
        .optional("last_seen_at", lastSeenAt)
        .required("online", isOnline)
        .optional("rssi", rssi)
        .optional("wifi_channel", wifiChannel)
        .required("role", role)
        .required("calibrated", isCalibrated)
        .optional("olvane_os_version", olvaneOSVersion)
        .optional("model", model)
        .required("position", position)
        .required("height_layer", heightLayer)
        .required("tarnet_good", isTarnetGood)
        .required("time_sync_good", isTimeSyncGood)
        .take();
}

// Field labels use the C++ member names, not the JSON keys.
QString Nodra::description() const
{
    return TextForm::Record("Nodra")
        .field("serialNumber", serialNumber)
        .field("placeID", placeID)
        .field("roomID", roomID)
        .field("ipAddress", ipAddress)
        .field("ssid", ssid)
        .field("nodraStateVersion", nodraStateVersion)
        .field("roomStateVersion", roomStateVersion)
        .field("lastSeenAt", lastSeenAt)
        .field("isOnline", isOnline)
        .field("rssi", rssi)
        .field("wifiChannel", wifiChannel)
        .field("role", role)
        .field("isCalibrated", isCalibrated)
        .field("olvaneOSVersion", olvaneOSVersion)
        .field("model", model)
        .field("position", position)
        .field("heightLayer", heightLayer)
        .field("isTarnetGood", isTarnetGood)
        .field("isTimeSyncGood", isTimeSyncGood)
        .text();
}

// Hashes the raw string, so a role hashes like its text form.
size_t qHash(Nodra::Role role, size_t seed)
{
    return qHash(Nodra::rawValue(role), seed);
}

size_t qHash(const Nodra::Position& position, size_t seed)
{
    return Hasher(seed).add(position.x).add(position.y).add(position.z).add(position.rotation).result();
}

size_t qHash(const Nodra& nodra, size_t seed)
{
    return Hasher(seed)
        .add(nodra.serialNumber)
        .add(nodra.placeID)
        .add(nodra.roomID)
        .add(nodra.ipAddress)
        .add(nodra.ssid)
        .add(nodra.nodraStateVersion)
        .add(nodra.roomStateVersion)
        .add(nodra.lastSeenAt)
        .add(nodra.isOnline)
        .add(nodra.rssi)
        .add(nodra.wifiChannel)
        .add(nodra.role)
        .add(nodra.isCalibrated)
        .add(nodra.olvaneOSVersion)
        .add(nodra.model)
        .add(nodra.position)
        .add(nodra.heightLayer)
        .add(nodra.isTarnetGood)
        .add(nodra.isTimeSyncGood)
        .result();
}

} // namespace OlvaneCloud::Types

namespace JSON {

using OlvaneCloud::Types::Nodra;

// Converts the string through roleFromRawValue; an unknown value such as "leader" is reported as
// corrupted data.
Nodra::Role Coding<Nodra::Role>::decode(const Reader& reader)
{
    const QString text = reader.string();
    if (const auto role = Nodra::roleFromRawValue(text))
        return *role;
    reader.fail(DecodingError::Kind::dataCorrupted,
                QStringLiteral("Cannot initialize Role from an invalid String value."));
}

// Writes the raw string, the inverse of decode.
Value Coding<Nodra::Role>::encode(Nodra::Role role)
{
    return Coding<QString>::encode(Nodra::rawValue(role));
}

} // namespace JSON
