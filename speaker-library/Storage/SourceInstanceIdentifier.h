#pragma once

#include "Storage/Identifiers.h"

#include <QHash>

#include <nlohmann/json.hpp>

#include <functional>

namespace Storage {

// One audio source as it exists in one room: the same source in two rooms gives
// two identifiers. JSON form: {"roomIdentifier": "...", "sourceIdentifier": "..."}.
struct SourceInstanceIdentifier {
    RoomIdentifier roomIdentifier;
    SourceIdentifier sourceIdentifier;

    friend bool operator==(const SourceInstanceIdentifier&, const SourceInstanceIdentifier&) = default;
};

size_t qHash(const SourceInstanceIdentifier& identifier, size_t seed = 0) noexcept;

void to_json(nlohmann::json& json, const SourceInstanceIdentifier& identifier);
// Both members are required; others are ignored. Fails with a nlohmann::json
// exception when the JSON is not such an object.
void from_json(const nlohmann::json& json, SourceInstanceIdentifier& identifier);

} // namespace Storage

template <>
struct std::hash<Storage::SourceInstanceIdentifier> {
    size_t operator()(const Storage::SourceInstanceIdentifier& identifier) const noexcept
    {
        return Storage::qHash(identifier);
    }
};
