#pragma once

#include "OlvaneCloud/Types/UserInfo.h"
#include "Storage/AccountStorage/Update.h"
#include "Storage/Nodra.h"
#include "Storage/Place.h"
#include "Storage/Room.h"
#include "Storage/SourceInstance.h"

#include <QHash>

namespace Storage::AccountStorageTypes {

// The whole state of one account at one moment: every entity kind keyed by the
// entities' own identifiers, and the user's profile. A plain value: copies are
// independent (and cheap until one of them changes). Never compared.
struct Snapshot {
    QHash<PlaceIdentifier, Place> places;
    QHash<RoomIdentifier, Room> rooms;
    QHash<NodraSerialNumber, Nodra> nodras;
    QHash<SourceInstanceIdentifier, SourceInstance> sourceInstances;
    OlvaneCloud::Types::UserInfo userInfo;

    // No entities and a blank profile (empty identifier, creation time and phone
    // number; no names, no e-mail): a present profile, not an absent one.
    static const Snapshot& empty();

    // Merges the update: each kind by its method, then the profile when the update
    // carries one.
    void apply(const Update& update);
    Snapshot applying(const Update& update) const;
};

} // namespace Storage::AccountStorageTypes
