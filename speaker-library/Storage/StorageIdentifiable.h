#pragma once

#include "JSON/Coding.h"

#include <QHash>

#include <concepts>

namespace Storage {

// A stored entity: comparable and hashable, with an identifier of its own type
// that is itself comparable, hashable and coded as JSON. The account model keys
// its collections by these identifiers.
template <typename T>
concept StorageIdentifiable = requires(const T& entity, const typename T::Identifier& identifier,
                                       const JSON::Reader& reader) {
    { entity == entity } -> std::convertible_to<bool>;
    { qHash(entity, size_t(0)) } -> std::convertible_to<size_t>;
    { T::Identifier::fromJSON(reader) } -> std::same_as<typename T::Identifier>;
    { identifier.toJSON() } -> std::same_as<JSON::Value>;
    { identifier == identifier } -> std::convertible_to<bool>;
    { qHash(identifier, size_t(0)) } -> std::convertible_to<size_t>;
    { entity.identifier() } -> std::convertible_to<const typename T::Identifier&>;
};

} // namespace Storage
