#pragma once

#include "Geometry/PhysicalReferenceCircle.h"
#include "OlvaneCloud/Types/Room.h"
#include "Storage/Identifiers.h"
#include "Storage/SourceInstanceIdentifier.h"

#include <QSet>
#include <QString>

#include <optional>

namespace Storage {

// A room of the account as the model keeps it: its map frame, its reference
// circle and the identifiers of its speakers and source instances.
class Room {
public:
    using Identifier = RoomIdentifier;
    using ToneControl = OlvaneCloud::Types::Room::ToneControl;

    // The room's frame on the map.
    struct Bounds {
        double x = 0;
        double y = 0;
        double radius = 0;

        friend bool operator==(const Bounds&, const Bounds&) = default;
    };

    // An empty entity, for containers that hand out a value for a missing key.
    Room() = default;
    Room(Identifier identifier, PlaceIdentifier placeIdentifier, QString name, Bounds bounds,
         std::optional<NodraGeometry::PhysicalReferenceCircle> referenceCircle, QSet<NodraSerialNumber> nodraIdentifiers,
         QSet<SourceInstanceIdentifier> sourceInstanceIdentifiers, std::optional<ToneControl> toneControl);

    // Never fails. The place is the room's own "place_id", whatever place lists
    // it. A reference circle whose radius is not finite and positive cannot
    // normalise anything, so the room gets none (the unit circle applies).
    explicit Room(const OlvaneCloud::Types::Room& cloudRoom);

    const Identifier& identifier() const { return m_identifier; }

    PlaceIdentifier placeIdentifier;
    QString name;
    Bounds bounds;
    std::optional<NodraGeometry::PhysicalReferenceCircle> referenceCircle;
    QSet<NodraSerialNumber> nodraIdentifiers;
    QSet<SourceInstanceIdentifier> sourceInstanceIdentifiers;
    std::optional<ToneControl> toneControl;

    friend bool operator==(const Room&, const Room&) = default;

private:
    Identifier m_identifier;
};

size_t qHash(const Room::Bounds& bounds, size_t seed = 0) noexcept;
size_t qHash(const Room& room, size_t seed = 0) noexcept;

} // namespace Storage
