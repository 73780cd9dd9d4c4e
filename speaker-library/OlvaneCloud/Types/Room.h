#pragma once

#include "OlvaneCloud/Types/Nodra.h"
#include "OlvaneCloud/Types/OlvaneCloudType.h"
#include "OlvaneCloud/Types/Source.h"

#include <QList>

#include <optional>

namespace OlvaneCloud::Types {

// One room of the place tree, with its speakers and audio sources; also the answer
// of creating a room. Its reading tolerates damage: a damaged optional part reads as
// absent, and an audio source that does not decode is skipped (logged at trace).
struct Room {
    // The room's frame on the map.
    struct Position {
        double x = 0;     // "x"
        double y = 0;     // "y"
        double scale = 0; // "scale"

        static Position fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
        Position redacted() const { return *this; }
        QString description() const;
        bool operator==(const Position&) const = default;
    };

    // The circle to which speaker positions are normalised; metres and degrees.
    // Also sent alone, under "reference_circle", to update a room.
    struct ReferenceCircle {
        double x = 0;        // "x_m"
        double y = 0;        // "y_m"
        double radius = 0;   // "radius_m"
        double rotation = 0; // "rotation_deg"

        static ReferenceCircle fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
        ReferenceCircle redacted() const { return *this; }
        QString description() const;
        bool operator==(const ReferenceCircle&) const = default;
    };

    struct ListenerPosition {
        double x = 0; // "x_m"
        double y = 0; // "y_m"

        static ListenerPosition fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
        ListenerPosition redacted() const { return *this; }
        QString description() const;
        bool operator==(const ListenerPosition&) const = default;
    };

    struct ToneControl {
        double bass = 0;        // "bass"
        double tilt = 0;        // "tilt"
        QString version{};        // "version"
        QString mappingVersion{}; // "mapping_version"

        static ToneControl fromJSON(const JSON::Reader& reader);
        JSON::Value toJSON() const;
        ToneControl redacted() const { return *this; }
        QString description() const;
        bool operator==(const ToneControl&) const = default;
    };

    QString roomID{};                                  // "room_id"
    QString placeID{};                                 // "place_id"
    QString name{};                                    // "name"
    std::optional<QString> createdAt{};                // "created_at", the cloud's text
    Position position{};                               // "position"
    std::optional<ReferenceCircle> referenceCircle{};  // "reference_circle"
    std::optional<ListenerPosition> listenerPosition{}; // "listener_position"
    bool isMappedByUser = false;                     // "is_mapped_by_user"
    QList<Nodra> nodras{};                             // "nodras"
    QList<Source> sources{};                           // "sources"
    std::optional<ToneControl> toneControl{};          // "tone_control"

    static Room fromJSON(const JSON::Reader& reader);
    JSON::Value toJSON() const;
    Room redacted() const { return *this; }
    QString description() const;
    bool operator==(const Room&) const = default;
};

size_t qHash(const Room& room, size_t seed = 0);
size_t qHash(const Room::Position& position, size_t seed = 0);
size_t qHash(const Room::ReferenceCircle& circle, size_t seed = 0);
size_t qHash(const Room::ListenerPosition& position, size_t seed = 0);
size_t qHash(const Room::ToneControl& toneControl, size_t seed = 0);

} // namespace OlvaneCloud::Types
