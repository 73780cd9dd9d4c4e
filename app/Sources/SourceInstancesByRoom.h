#pragma once

#include "Storage/Room.h"
#include "Storage/SourceInstance.h"

#include <QHash>
#include <QList>

#include <memory>

namespace Storage {
class AccountStorage;
}

// The account's source instances grouped by room, shared by the sources panes of
// one account. A publication of the model is grouped once, by whichever pane asks
// first, so each pane then gets its room's sources for a look-up and a copy of
// those alone, instead of a pass over every source of the account. Main thread only.
class SourceInstancesByRoom {
public:
    using SourceInstances = QHash<Storage::SourceInstance::Identifier, Storage::SourceInstance>;

    // The index of the account's model, made when no pane of the account holds one.
    static std::shared_ptr<SourceInstancesByRoom> of(const std::shared_ptr<Storage::AccountStorage>& storage);

    // The room's instances in this collection of all of them (a snapshot's). The
    // grouping is kept for as long as the same collection comes back.
    SourceInstances sourceInstances(const SourceInstances& all, const Storage::Room::Identifier& room);

    // How many collections have been grouped so far.
    int groupingCount() const { return m_groupingCount; }

private:
    // The grouped collection, held unchanged so that the instances the groups point
    // at stay where they are.
    SourceInstances m_grouped;
    // Where each room's instances sit in m_grouped: copying every instance of a large
    // account into its room's group took a quarter of its start-up.
    QHash<Storage::Room::Identifier, QList<const Storage::SourceInstance*>> m_byRoom;
    int m_groupingCount = 0;
};
