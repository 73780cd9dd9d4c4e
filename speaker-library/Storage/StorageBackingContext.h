#pragma once

#include "OlvaneCloud/Types/Place.h"
#include "OlvaneCloud/Types/Places.h"
#include "OlvaneCloud/Types/Room.h"
#include "OlvaneCloud/Types/UserInfo.h"

#include <functional>
#include <optional>

// Where a backing reports what it learns about the account. Callable from any
// thread; every report is queued and returns at once.
class StorageBackingContext {
public:
    virtual ~StorageBackingContext() = default;

    // The account's whole place tree.
    virtual void didReceive(const OlvaneCloud::Types::Places& places) = 0;
    // A whole place tree that is slow to get (read and decoded from a file): read()
    // runs where the reports are handled, in this report's place among them, so the
    // reporter goes on at once and the tree still arrives before any tree reported
    // after it. A read that finds no tree reports nothing. This default reads at once.
    virtual void didReceivePlaces(std::function<std::optional<OlvaneCloud::Types::Places>()> read)
    {
        if (std::optional<OlvaneCloud::Types::Places> places = read())
            didReceive(*places);
    }
    // A place the cloud has just created.
    virtual void didCreate(const OlvaneCloud::Types::Place& place) = 0;
    // A room the cloud has just created.
    virtual void didCreate(const OlvaneCloud::Types::Room& room) = 0;
    // The user's profile.
    virtual void didReceive(const OlvaneCloud::Types::UserInfo& userInfo) = 0;
};
