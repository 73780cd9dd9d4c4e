#pragma once

#include "OlvaneCloud/Types/Places.h"
#include "OlvaneCloud/Types/UserInfo.h"
#include "Storage/StorageBackingContext.h"

#include <memory>

// A source and sink of one account's data (the account's files, the cloud, its
// notifications). The backing manager attaches a backing by giving it a context,
// which the backing reports to, and detaches it by taking the context away; what a
// backing does when its context changes is its own business. setContext is called
// on the thread that builds the model and later on the manager's queue, so a
// backing that reads its context from other threads guards it.
class StorageBacking {
public:
    virtual ~StorageBacking() = default;

    virtual std::shared_ptr<StorageBackingContext> context() const = 0;
    virtual void setContext(std::shared_ptr<StorageBackingContext> context) = 0;

    // Store what another backing reported. Called on the manager's queue; they
    // report no failure.
    virtual void save(const OlvaneCloud::Types::Places& places) = 0;
    virtual void save(const OlvaneCloud::Types::UserInfo& userInfo) = 0;
};
