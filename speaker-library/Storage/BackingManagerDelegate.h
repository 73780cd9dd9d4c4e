#pragma once

#include "Storage/AccountStorage/Update.h"

// What the backing manager hands its updates to (the account model), on the main
// thread.
class BackingManagerDelegate {
public:
    virtual ~BackingManagerDelegate() = default;
    virtual void apply(const Storage::AccountStorageTypes::Update& update) = 0;
};
