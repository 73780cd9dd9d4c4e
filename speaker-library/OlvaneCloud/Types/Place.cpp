/*
 * Reads, writes, describes and hashes one place with its rooms. All four functions go through the
 * same seven members in the same order. Rooms are handled by Room's own functions, so a room's
 * strict and lenient reading rules decide how far a damaged room affects its place.
 */
#include "OlvaneCloud/Types/Place.h"

namespace OlvaneCloud::Types {

Place Place::fromJSON(const JSON::Reader& reader)
{
    // Every member is required. A missing or unreadable member, including any one room, fails the
    // whole place instead of leaving a default value in it.
    const JSON::ObjectReader object = reader.object();
    return Place{
        object.required<QString>("place_id"),
        object.required<QString>("organization_id"),
        object.required<QString>("name"),
        object.required<double>("lat"),
        object.required<double>("long"),
        object.required<QString>("created_at"),
        object.required<QList<Room>>("rooms"),
    };
}

JSON::Value Place::toJSON() const
{
    // Writes under the same keys that fromJSON reads, including the short "lat" and "long"
    // spellings, which differ from the member names.
    return JSON::ObjectWriter()
        .required("place_id", placeID)
        .required("organization_id", organizationID)
        .required("name", name)
        .required("lat", latitude)
        .required("long", longitude)
        .required("created_at", createdAt)
        .required("rooms", rooms)
        .take();
}

QString Place::description() const
{
    return TextForm::Record("Place")
        .field("placeID", placeID)
        .field("organizationID", organizationID)
        .field("name", name)
        .field("latitude", latitude)
        .field("longitude", longitude)
        .field("createdAt", createdAt)
        .field("rooms", rooms)
        .text();
}

size_t qHash(const Place& place, size_t seed)
{
    // Adds all seven members, the same set the defaulted operator== compares, so equal places hash
    // equal.
    return Hasher(seed)
        .add(place.placeID)
        .add(place.organizationID)
        .add(place.name)
        .add(place.latitude)
        .add(place.longitude)
        .add(place.createdAt)
        .add(place.rooms)
        .result();
}

} // namespace OlvaneCloud::Types
