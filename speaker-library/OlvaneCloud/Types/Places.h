#pragma once

#include "OlvaneCloud/Types/Nodra.h"
#include "OlvaneCloud/Types/OlvaneCloudType.h"
#include "OlvaneCloud/Types/Place.h"

#include <QList>

namespace OlvaneCloud::Types {

// Everything an account owns: its places and the speakers no room holds. The
// answer of the place request, the details of "PLACE_CHANGED" and the content of
// "places.json".
struct Places {
    QList<Place> places{};           // "places"
    QList<Nodra> unassignedNodras{}; // "unassigned_nodras"

    static Places fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    Places redacted() const { return *this; }
    QString description() const;
    bool operator==(const Places&) const = default;
};

size_t qHash(const Places& places, size_t seed = 0);

} // namespace OlvaneCloud::Types
