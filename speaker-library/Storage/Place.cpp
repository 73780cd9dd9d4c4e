/*
 * Builds the model's place from given values or from the cloud's place, keeping only the
 * identifiers of its rooms. It hashes a place from its identifier, name and room set.
 */
#include "Storage/Place.h"

#include "OlvaneCloud/Types/Place.h"
#include "ValueTypes/Hasher.h"

#include <utility>

namespace Storage {

Place::Place(Identifier identifier, QString name, QSet<RoomIdentifier> roomIdentifiers)
    : name(std::move(name)), roomIdentifiers(std::move(roomIdentifiers)), m_identifier(std::move(identifier))
{
}

Place::Place(const OlvaneCloud::Types::Place& cloudPlace)
    : name(cloudPlace.name), m_identifier(cloudPlace.placeID)
{
    roomIdentifiers.reserve(cloudPlace.rooms.size());
    // A room listed twice is inserted once, so the set may end up smaller than reserved.
    for (const auto& room : cloudPlace.rooms)
        roomIdentifiers.insert(RoomIdentifier(room.roomID));
}

size_t qHash(const Place& place, size_t seed) noexcept
{
    return Hasher(seed).add(place.identifier()).add(place.name).add(place.roomIdentifiers).result();
}

} // namespace Storage
