/*
 * Builds the model's room from given values or from the cloud's room. The cloud's position becomes
 * the room's bounds, and its reference circle is kept only when the circle reports a usable
 * radius. Its speakers and sources are reduced to sets of identifiers. Each source is paired with
 * this room's identifier, so a source listed in two rooms gives two distinct instance identifiers.
 */
#include "Storage/Room.h"

#include "ValueTypes/Hasher.h"
#include "logging/LoggingManager.h"

#include <utility>

namespace Storage {

namespace {

// The static local is created once, on first use, and shared by every later warning from this
// file.
const Logging::Logger& logger()
{
    static const Logging::Logger logger = LoggingManager::shared().logger(QStringLiteral("com.olvane.NodraTower.Storage"));
    return logger;
}

std::optional<NodraGeometry::PhysicalReferenceCircle> referenceCircleFrom(const OlvaneCloud::Types::Room& cloudRoom)
{
    if (!cloudRoom.referenceCircle)
        return std::nullopt;
    const auto& cloudCircle = *cloudRoom.referenceCircle;
    const NodraGeometry::PhysicalReferenceCircle circle{cloudCircle.x, cloudCircle.y, cloudCircle.radius,
                                                        NodraGeometry::Angle(cloudCircle.rotation)};
    // A rejected circle is logged with the room and its raw radius, then dropped, so one bad
    // circle never stops the room from being built.
    if (!circle.hasUsableRadius()) {
        NLOG_WARNING(logger(), QStringLiteral("Ignoring the reference circle of room %1: radius %2")
                                   .arg(cloudRoom.roomID)
                                   .arg(cloudCircle.radius));
        return std::nullopt;
    }
    return circle;
}

} // namespace

Room::Room(Identifier identifier, PlaceIdentifier placeIdentifier, QString name, Bounds bounds,
           std::optional<NodraGeometry::PhysicalReferenceCircle> referenceCircle, QSet<NodraSerialNumber> nodraIdentifiers,
           QSet<SourceInstanceIdentifier> sourceInstanceIdentifiers, std::optional<ToneControl> toneControl)
    : placeIdentifier(std::move(placeIdentifier))
    , name(std::move(name))
    , bounds(bounds)
    , referenceCircle(referenceCircle)
    , nodraIdentifiers(std::move(nodraIdentifiers))
    , sourceInstanceIdentifiers(std::move(sourceInstanceIdentifiers))
    , toneControl(std::move(toneControl))
    , m_identifier(std::move(identifier))
{
}

// The cloud's position scale becomes the bounds' radius. The identifier sets are filled in the
// body, where a speaker or source listed twice collapses to one member.
Room::Room(const OlvaneCloud::Types::Room& cloudRoom)
    : placeIdentifier(cloudRoom.placeID)
    , name(cloudRoom.name)
    , bounds{cloudRoom.position.x, cloudRoom.position.y, cloudRoom.position.scale}
    , referenceCircle(referenceCircleFrom(cloudRoom))
    , toneControl(cloudRoom.toneControl)
    , m_identifier(cloudRoom.roomID)
{
    nodraIdentifiers.reserve(cloudRoom.nodras.size());
    for (const auto& nodra : cloudRoom.nodras)
        nodraIdentifiers.insert(NodraSerialNumber(nodra.serialNumber));
    sourceInstanceIdentifiers.reserve(cloudRoom.sources.size());
    // m_identifier is already set here, because the body runs after all member initialisers. Each
    // source id is paired with it.
    for (const auto& source : cloudRoom.sources)
        sourceInstanceIdentifiers.insert(SourceInstanceIdentifier{m_identifier, SourceIdentifier(source.id)});
}

// Hashes the same three values that Bounds equality compares.
size_t qHash(const Room::Bounds& bounds, size_t seed) noexcept
{
    return Hasher(seed).add(bounds.x).add(bounds.y).add(bounds.radius).result();
}

size_t qHash(const Room& room, size_t seed) noexcept
{
    return Hasher(seed)
        .add(room.identifier())
        .add(room.placeIdentifier)
        .add(room.name)
        .add(room.bounds)
        .add(room.referenceCircle)
        .add(room.nodraIdentifiers)
        .add(room.sourceInstanceIdentifiers)
        .add(room.toneControl)
        .result();
}

} // namespace Storage
