/*
 * Builds the model's speaker record from explicit values or from the cloud's record. Only the
 * place and room identifiers and the last-seen time are converted along the way; the other cloud
 * fields are copied as they stand. It also derives a 0 to 100 signal strength from the RSSI. qHash
 * feeds the hasher every member that the defaulted equality compares, so a member added to the
 * class also belongs there if equal records are to keep hashing alike.
 */
#include "Storage/Nodra.h"

#include "Storage/InternetDateTime.h"
#include "ValueTypes/Hasher.h"

#include <algorithm>
#include <utility>

namespace Storage {

// Each parameter is moved into its member. m_serialNumber comes last because it is declared last,
// after the public fields, and members are initialised in declaration order.
Nodra::Nodra(std::optional<QString> model, SerialNumber serialNumber, std::optional<PlaceIdentifier> placeIdentifier,
             std::optional<RoomIdentifier> roomIdentifier, QDateTime lastSeen, std::optional<QString> ipAddress,
             std::optional<QString> ssid, Role role, bool isOnline, std::optional<std::int64_t> rssi,
             std::optional<std::int64_t> wifiChannel, bool isCalibrated, std::optional<QString> olvaneOSVersion,
             NodraGeometry::PhysicalPosition position, double heightLayer, bool isTarnetGood, bool isTimeSyncGood)
    : model(std::move(model))
    , placeIdentifier(std::move(placeIdentifier))
    , roomIdentifier(std::move(roomIdentifier))
    , lastSeen(std::move(lastSeen))
    , ipAddress(std::move(ipAddress))
    , ssid(std::move(ssid))
    , role(role)
    , isOnline(isOnline)
    , rssi(rssi)
    , wifiChannel(wifiChannel)
    , isCalibrated(isCalibrated)
    , olvaneOSVersion(std::move(olvaneOSVersion))
    , position(position)
    , heightLayer(heightLayer)
    , isTarnetGood(isTarnetGood)
    , isTimeSyncGood(isTimeSyncGood)
    , m_serialNumber(std::move(serialNumber))
{
}

namespace {

// An absent text gives no identifier. A present text, even an empty one, is wrapped as it stands.
template <typename Identifier>
std::optional<Identifier> identifierFrom(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return Identifier(*text);
}

// A missing text and an unparsable one both give the distant past. For example,
// "2024-05-01T12:30:00Z" has no fraction of a second, so it also ends up as 0001-01-01T00:00:00Z.
QDateTime lastSeenFrom(const std::optional<QString>& text)
{
    if (!text)
        return InternetDateTime::distantPast();
    return InternetDateTime::parseWithFractionalSeconds(*text).value_or(InternetDateTime::distantPast());
}

} // namespace

// The cloud's position fields are spread into the physical position, with the raw rotation wrapped
// as an Angle.
Nodra::Nodra(const OlvaneCloud::Types::Nodra& cloudNodra)
    : model(cloudNodra.model)
    , placeIdentifier(identifierFrom<PlaceIdentifier>(cloudNodra.placeID))
    , roomIdentifier(identifierFrom<RoomIdentifier>(cloudNodra.roomID))
    , lastSeen(lastSeenFrom(cloudNodra.lastSeenAt))
    , ipAddress(cloudNodra.ipAddress)
    , ssid(cloudNodra.ssid)
    , role(cloudNodra.role)
    , isOnline(cloudNodra.isOnline)
    , rssi(cloudNodra.rssi)
    , wifiChannel(cloudNodra.wifiChannel)
    , isCalibrated(cloudNodra.isCalibrated)
    , olvaneOSVersion(cloudNodra.olvaneOSVersion)
    , position{cloudNodra.position.x, cloudNodra.position.y, cloudNodra.position.z,
               NodraGeometry::Angle(cloudNodra.position.rotation)}
    , heightLayer(cloudNodra.heightLayer)
    , isTarnetGood(cloudNodra.isTarnetGood)
    , isTimeSyncGood(cloudNodra.isTimeSyncGood)
    , m_serialNumber(cloudNodra.serialNumber)
{
}

double Nodra::signalStrength() const
{
    // With no reading at all, the strength is the weakest value rather than an unknown.
    if (!rssi)
        return 0;
    // Examples: an rssi of -70 gives (30) × 2 = 60. An rssi of -40 gives 120, which is capped to
    // 100. An rssi of -110 gives -20, which is raised to 0.
    return std::clamp((double(*rssi) + 100) * 2, 0.0, 100.0);
}

// The serial number is added second, not last as in declaration order. Reordering these calls
// changes every hash value, though equal records still hash alike.
size_t qHash(const Nodra& nodra, size_t seed) noexcept
{
    return Hasher(seed)
        .add(nodra.model)
        .add(nodra.serialNumber())
        .add(nodra.placeIdentifier)
        .add(nodra.roomIdentifier)
        .add(nodra.lastSeen)
        .add(nodra.ipAddress)
        .add(nodra.ssid)
        .add(nodra.role)
        .add(nodra.isOnline)
        .add(nodra.rssi)
        .add(nodra.wifiChannel)
        .add(nodra.isCalibrated)
        .add(nodra.olvaneOSVersion)
        .add(nodra.position)
        .add(nodra.heightLayer)
        .add(nodra.isTarnetGood)
        .add(nodra.isTimeSyncGood)
        .result();
}

} // namespace Storage
