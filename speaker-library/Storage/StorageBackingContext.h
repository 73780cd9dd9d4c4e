#pragma once

#include "OlvaneCloud/Types/Place.h"
#include "OlvaneCloud/Types/Places.h"
#include "OlvaneCloud/Types/Room.h"
#include "OlvaneCloud/Types/UserInfo.h"

// Where a backing reports what it learns about the account. Callable from any
// thread; every report is queued and returns at once.
class StorageBackingContext {
public:
    virtual ~StorageBackingContext() = default;

    // The account's whole place tree.
    virtual void didReceive(const OlvaneCloud::Types::Places& places) = 0;
    // A place the cloud has just created.
    virtual void didCreate(const OlvaneCloud::Types::Place& place) = 0;
    // A room the cloud has just created.
    virtual void didCreate(const OlvaneCloud::Types::Room& room) = 0;
    // The user's profile.
    virtual void didReceive(const OlvaneCloud::Types::UserInfo& userInfo) = 0;
};
