/*
 * Reads and writes a room-and-source pair as a two-member JSON object, and hashes it so the pair
 * can key Qt and standard hash containers.
 */
#include "Storage/SourceInstanceIdentifier.h"

namespace Storage {

SourceInstanceIdentifier SourceInstanceIdentifier::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // The braces fill the fields in declaration order, room first and then source.
    return {object.required<RoomIdentifier>("roomIdentifier"), object.required<SourceIdentifier>("sourceIdentifier")};
}

JSON::Value SourceInstanceIdentifier::toJSON() const
{
    return JSON::ObjectWriter().required("roomIdentifier", roomIdentifier).required("sourceIdentifier", sourceIdentifier).take();
}

size_t qHash(const SourceInstanceIdentifier& identifier, size_t seed) noexcept
{
    // Hashes exactly the two fields that operator== compares, which keeps the hashes of equal
    // identifiers equal.
    return qHashMulti(seed, identifier.roomIdentifier, identifier.sourceIdentifier);
}

} // namespace Storage
