/*
 * Codes a room and its four nested parts to and from the cloud's JSON, and gives each one a text
 * form and a hash. Reading treats the members unevenly. The identifiers, name, frame, mapped flag
 * and speaker list are required. The creation time and three optional parts are read leniently.
 * The sources array goes through decodeSources, which drops elements that fail. Writing uses the
 * same keys, and each hash covers exactly the members that its defaulted operator== compares.
 */
#include "OlvaneCloud/Types/Room.h"

namespace OlvaneCloud::Types {

// Position

Room::Position Room::Position::fromJSON(const JSON::Reader& reader)
{
    // All three members are required. The frame's keys carry no units, unlike the metre and degree
    // keys of the parts below.
    const JSON::ObjectReader object = reader.object();
    return Position{
        object.required<double>("x"),
        object.required<double>("y"),
        object.required<double>("scale"),
    };
}

JSON::Value Room::Position::toJSON() const
{
    return JSON::ObjectWriter().required("x", x).required("y", y).required("scale", scale).take();
}

QString Room::Position::description() const
{
    return TextForm::Record("Position").field("x", x).field("y", y).field("scale", scale).text();
}

size_t qHash(const Room::Position& position, size_t seed)
{
    return Hasher(seed).add(position.x).add(position.y).add(position.scale).result();
}

// ReferenceCircle

Room::ReferenceCircle Room::ReferenceCircle::fromJSON(const JSON::Reader& reader)
{
    // The JSON keys carry units (x_m, radius_m, rotation_deg) but the members do not. This pairing
    // of keys and members must be kept in step by hand here and in toJSON.
    const JSON::ObjectReader object = reader.object();
    return ReferenceCircle{
        object.required<double>("x_m"),
        object.required<double>("y_m"),
        object.required<double>("radius_m"),
        object.required<double>("rotation_deg"),
    };
}

JSON::Value Room::ReferenceCircle::toJSON() const
{
    return JSON::ObjectWriter()
        .required("x_m", x)
        .required("y_m", y)
        .required("radius_m", radius)
        .required("rotation_deg", rotation)
        .take();
}

QString Room::ReferenceCircle::description() const
{
    return TextForm::Record("ReferenceCircle")
        .field("x", x)
        .field("y", y)
        .field("radius", radius)
        .field("rotation", rotation)
        .text();
}

size_t qHash(const Room::ReferenceCircle& circle, size_t seed)
{
    return Hasher(seed).add(circle.x).add(circle.y).add(circle.radius).add(circle.rotation).result();
}

// ListenerPosition

Room::ListenerPosition Room::ListenerPosition::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // Both coordinates are required, so a listener position with only one of them fails to decode.
    // Room reads this part leniently, so that failure leaves the part absent instead of failing
    // the room.
    return ListenerPosition{object.required<double>("x_m"), object.required<double>("y_m")};
}

JSON::Value Room::ListenerPosition::toJSON() const
{
    return JSON::ObjectWriter().required("x_m", x).required("y_m", y).take();
}

QString Room::ListenerPosition::description() const
{
    return TextForm::Record("ListenerPosition").field("x", x).field("y", y).text();
}

size_t qHash(const Room::ListenerPosition& position, size_t seed)
{
    return Hasher(seed).add(position.x).add(position.y).result();
}

// ToneControl

Room::ToneControl Room::ToneControl::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    // Both gains and both version texts are required. A tone control that lacks either version
    // fails as a whole rather than reading as an empty text.
    return ToneControl{
        object.required<double>("bass"),
        object.required<double>("tilt"),
        object.required<QString>("version"),
        object.required<QString>("mapping_version"),
    };
}

JSON::Value Room::ToneControl::toJSON() const
{
    return JSON::ObjectWriter()
        .required("bass", bass)
        .required("tilt", tilt)
        .required("version", version)
        .required("mapping_version", mappingVersion)
        .take();
}

QString Room::ToneControl::description() const
{
    return TextForm::Record("ToneControl")
        .field("bass", bass)
        .field("tilt", tilt)
        .field("version", version)
        .field("mappingVersion", mappingVersion)
        .text();
}

size_t qHash(const Room::ToneControl& toneControl, size_t seed)
{
    return Hasher(seed)
        .add(toneControl.bass)
        .add(toneControl.tilt)
        .add(toneControl.version)
        .add(toneControl.mappingVersion)
        .result();
}

// Room

namespace {

// The room's sources: the array is required, an element that does not decode is
// skipped so that one damaged source never costs the room.
QList<Source> decodeSources(const JSON::Reader& reader)
{
    // reader.array() still requires an array. The tolerance described above covers only the
    // elements inside it.
    const JSON::ArrayReader array = reader.array();
    QList<Source> sources;
    sources.reserve(array.size());
    array.forEachElement([&](const JSON::Reader& element) {
        try {
            // Each element is decoded on its own. For example, if there are three sources and the
            // second lacks a field, the list holds the first and third, in their original order.
            sources.append(Source::fromJSON(element));
        } catch (const JSON::DecodingError& error) {
            // Only JSON::DecodingError is caught and traced here. Other exceptions are not caught
            // by this handler.
            NLOG_TRACE(logger(), QLatin1String("Ignoring error decoding source: ") + error.description());
        }
    });
    return sources;
}

} // namespace

Room Room::fromJSON(const JSON::Reader& reader)
{
    const JSON::ObjectReader object = reader.object();
    Room room;
    // A required member that does not read fails the whole room. Place reads its rooms as
    // required, so that failure also fails the enclosing place.
    room.roomID = object.required<QString>("room_id");
    room.placeID = object.required<QString>("place_id");
    room.name = object.required<QString>("name");
    // lenient gives nothing for a missing or damaged created_at instead of failing the room. The
    // same holds for the other lenient parts below.
    room.createdAt = object.lenient<QString>("created_at");
    room.position = object.required<Position>("position");
    room.referenceCircle = object.lenient<ReferenceCircle>("reference_circle");
    room.listenerPosition = object.lenient<ListenerPosition>("listener_position");
    room.isMappedByUser = object.required<bool>("is_mapped_by_user");
    room.nodras = object.required<QList<Nodra>>("nodras");
    room.toneControl = object.lenient<ToneControl>("tone_control");
    // Sources go through decodeSources, which keeps each element that decodes and drops the rest.
    room.sources = object.withMember("sources", decodeSources);
    return room;
}

JSON::Value Room::toJSON() const
{
    // Only the sources that survived reading are held, so elements skipped on reading are missing
    // from every copy written after that.
    return JSON::ObjectWriter()
        .required("room_id", roomID)
        .required("place_id", placeID)
        .required("name", name)
        .optional("created_at", createdAt)
        .required("position", position)
        .optional("reference_circle", referenceCircle)
        .optional("listener_position", listenerPosition)
        .required("is_mapped_by_user", isMappedByUser)
        .required("nodras", nodras)
        .required("sources", sources)
        .optional("tone_control", toneControl)
        .take();
}

QString Room::description() const
{
    return TextForm::Record("Room")
        .field("roomID", roomID)
        .field("placeID", placeID)
        .field("name", name)
        .field("createdAt", createdAt)
        .field("position", position)
        .field("referenceCircle", referenceCircle)
        .field("listenerPosition", listenerPosition)
        .field("isMappedByUser", isMappedByUser)
        .field("nodras", nodras)
        .field("sources", sources)
        .field("toneControl", toneControl)
        .text();
}

size_t qHash(const Room& room, size_t seed)
{
    // Adds all eleven members in declaration order, the same set the defaulted operator==
    // compares, so equal rooms hash equal.
    return Hasher(seed)
        .add(room.roomID)
        .add(room.placeID)
        .add(room.name)
        .add(room.createdAt)
        .add(room.position)
        .add(room.referenceCircle)
        .add(room.listenerPosition)
        .add(room.isMappedByUser)
        .add(room.nodras)
        .add(room.sources)
        .add(room.toneControl)
        .result();
}

} // namespace OlvaneCloud::Types
