/*
 * Hashes a source's metadata from the same four parts that its equality compares, each of which
 * may be absent.
 */
#include "Storage/SourceInstance/Metadata.h"

#include "ValueTypes/Hasher.h"

namespace Storage::SourceInstanceTypes {

size_t qHash(const Metadata& metadata, size_t seed) noexcept
{
    return Hasher(seed).add(metadata.artist).add(metadata.album).add(metadata.title).add(metadata.duration).result();
}

} // namespace Storage::SourceInstanceTypes
