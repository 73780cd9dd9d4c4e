#pragma once

#include "OlvaneCloud/Types/UserInfo.h"
#include "Storage/AccountStorage/UpdateMethod.h"
#include "Storage/Nodra.h"
#include "Storage/Place.h"
#include "Storage/Room.h"
#include "Storage/SourceInstance.h"

#include <optional>

namespace Storage::AccountStorageTypes {

// One change of the account model, as the backing manager builds it from what a
// backing reported: a method per entity kind and, when present, a new profile.
// A default update changes nothing.
struct Update {
    UpdateMethod<Place> places;
    UpdateMethod<Room> rooms;
    UpdateMethod<Nodra> nodras;
    UpdateMethod<SourceInstance> sourceInstances;
    std::optional<OlvaneCloud::Types::UserInfo> userInfo;
};

} // namespace Storage::AccountStorageTypes
