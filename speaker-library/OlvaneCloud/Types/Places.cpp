/*
 * Codes the account's whole tree as one object with two required lists. A single place or
 * unassigned speaker that fails to decode fails the whole tree.
 */
#include "OlvaneCloud/Types/Places.h"

namespace OlvaneCloud::Types {

Places Places::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    return Places{
        object.required<QList<Place>>("places"),
        object.required<QList<Nodra>>("unassigned_nodras"),
    };
}

JSON::Value Places::toJSON() const
{
    return JSON::ObjectWriter()
        .required("places", places)
        .required("unassigned_nodras", unassignedNodras)
        .take();
}

QString Places::description() const
{
    return TextForm::Record("Places")
        .field("places", places)
        .field("unassignedNodras", unassignedNodras)
        .text();
}

size_t qHash(const Places& places, size_t seed)
{
    // Hashes both lists, which are the members operator== compares, so equal trees hash equal.
    return Hasher(seed).add(places.places).add(places.unassignedNodras).result();
}

} // namespace OlvaneCloud::Types
