/*
 * Fills a fixed four-slot positions value, counts its filled slots and hashes it in key order.
 */
#include "Storage/SourceInstance/Positions.h"

#include <QHashFunctions>

namespace Storage::SourceInstanceTypes {

Positions::Positions(std::initializer_list<std::pair<Key, Position>> entries)
{
    for (const auto& [key, position] : entries)
        insert(key, position);
}

qsizetype Positions::size() const
{
    qsizetype count = 0;
    // All four slots are walked on each call. For example, with only left and right set, the count
    // is 2.
    for (const std::optional<Position>& held : m_slots)
        count += held.has_value() ? 1 : 0;
    return count;
}

size_t qHash(const Positions& positions, size_t seed) noexcept
{
    size_t hash = seed;
    // Each present handle's key and position are folded into the running hash in key order, so
    // equal values hash alike.
    for (auto it = positions.cbegin(); it != positions.cend(); ++it)
        hash = qHashMulti(hash, it.key(), it.value());
    return hash;
}

} // namespace Storage::SourceInstanceTypes
