#pragma once

#include "OlvaneCloud/Types/OlvaneCloudType.h"
#include "OlvaneCloud/Types/Room.h"

#include <QList>

namespace OlvaneCloud::Types {

// One place of the tree with its rooms; also the answer of creating a place.
struct Place {
    QString placeID{};        // "place_id"
    QString organizationID{}; // "organization_id"
    QString name{};           // "name"
    double latitude = 0;    // "lat"
    double longitude = 0;   // "long"
    QString createdAt{};      // "created_at", the cloud's text
    QList<Room> rooms{};      // "rooms"; one room that fails fails the place

    static Place fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    Place redacted() const { return *this; }
    QString description() const;
    bool operator==(const Place&) const = default;
};

size_t qHash(const Place& place, size_t seed = 0);

} // namespace OlvaneCloud::Types
