#pragma once

// The identifiers through which stored entities refer to each other. They live
// here rather than inside their entities so that each entity can name the others
// (a speaker its room, a room its speakers); the entities re-export them under
// their own names (Storage::Nodra::SerialNumber, Storage::Room::Identifier, ...).

#include "Storage/TextIdentifier.h"

namespace Storage {

namespace IdentifierTags {
struct NodraSerialNumber;
struct PlaceIdentifier;
struct RoomIdentifier;
struct SourceIdentifier;
} // namespace IdentifierTags

// A speaker's serial number as the cloud gives it ("serial_number").
using NodraSerialNumber = TextIdentifier<IdentifierTags::NodraSerialNumber>;
// The cloud's "place_id".
using PlaceIdentifier = TextIdentifier<IdentifierTags::PlaceIdentifier>;
// The cloud's "room_id".
using RoomIdentifier = TextIdentifier<IdentifierTags::RoomIdentifier>;
// An audio source's identifier on the speaker (the cloud source's "id").
using SourceIdentifier = TextIdentifier<IdentifierTags::SourceIdentifier>;

} // namespace Storage
