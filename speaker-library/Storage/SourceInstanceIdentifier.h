#pragma once

#include "JSON/Coding.h"
#include "Storage/Identifiers.h"

#include <QHash>

#include <functional>
#include <tuple>

namespace Storage {

// One audio source as it exists in one room: the same source in two rooms gives
// two identifiers. JSON form: {"roomIdentifier": "...", "sourceIdentifier": "..."}.
struct SourceInstanceIdentifier {
    RoomIdentifier roomIdentifier;
    SourceIdentifier sourceIdentifier;

    // Both members are required; others are ignored.
    static SourceInstanceIdentifier fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;

    friend bool operator==(const SourceInstanceIdentifier&, const SourceInstanceIdentifier&) = default;
    friend bool operator<(const SourceInstanceIdentifier& a, const SourceInstanceIdentifier& b)
    {
        return std::tie(a.roomIdentifier, a.sourceIdentifier) < std::tie(b.roomIdentifier, b.sourceIdentifier);
    }
};

size_t qHash(const SourceInstanceIdentifier& identifier, size_t seed = 0) noexcept;

} // namespace Storage

template <>
struct std::hash<Storage::SourceInstanceIdentifier> {
    size_t operator()(const Storage::SourceInstanceIdentifier& identifier) const noexcept
    {
        return Storage::qHash(identifier);
    }
};
