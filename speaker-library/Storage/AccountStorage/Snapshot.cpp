/*
 * Merges model updates into an account state, either in place or into a merged copy.
 */
#include "Storage/AccountStorage/Snapshot.h"

namespace Storage::AccountStorageTypes {

const Snapshot& Snapshot::empty()
{
    static const Snapshot blank;
    return blank;
}

void Snapshot::apply(const Update& update)
{
    update.places.apply(places);
    update.rooms.apply(rooms);
    update.nodras.apply(nodras);
    update.sourceInstances.apply(sourceInstances);
    if (update.userInfo)
        userInfo = *update.userInfo;
}

Snapshot Snapshot::applying(const Update& update) const
{
    // The copy takes the merge, so the receiver is left as it was and can still be read.
    Snapshot merged = *this;
    merged.apply(update);
    return merged;
}

} // namespace Storage::AccountStorageTypes
