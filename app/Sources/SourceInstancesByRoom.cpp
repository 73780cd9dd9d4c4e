/*
 * Keeps one grouping index per account storage and serves each room's instances from it. of()
 * finds or makes the index through a process-wide list of weak pairs. sourceInstances() regroups
 * only when it is handed a collection that does not share data with the one last grouped, then
 * copies out the room's group.
 */
#include "Sources/SourceInstancesByRoom.h"

#include "Storage/AccountStorage.h"

#include <utility>
#include <vector>

std::shared_ptr<SourceInstancesByRoom> SourceInstancesByRoom::of(const std::shared_ptr<Storage::AccountStorage>& storage)
{
    struct Entry {
        std::weak_ptr<Storage::AccountStorage> storage;
        std::weak_ptr<SourceInstancesByRoom> index;
    };
    static std::vector<Entry> entries;
    // Dead pairs are pruned on each call so the list does not grow with every storage ever seen.
    std::erase_if(entries, [](const Entry& entry) { return entry.index.expired() || entry.storage.expired(); });
    for (const Entry& entry : entries) {
        if (entry.storage.lock() == storage) {
            if (auto index = entry.index.lock())
                return index;
        }
    }
    auto index = std::make_shared<SourceInstancesByRoom>();
    entries.push_back({storage, index});
    return index;
}

SourceInstancesByRoom::SourceInstances SourceInstancesByRoom::sourceInstances(const SourceInstances& all,
                                                                              const Storage::Room::Identifier& room)
{
    // Copies of one collection share their data, so a publication's collection is
    // recognised without comparing its contents.
    if (m_groupingCount == 0 || !all.isSharedWith(m_grouped)) {
        // The count check makes the first call group even if the empty m_grouped looks shared with
        // an empty collection.
        m_grouped = all;
        m_byRoom.clear();
        // Iterating as const keeps m_grouped from detaching, which would move the instances that
        // the stored pointers address.
        for (const Storage::SourceInstance& instance : std::as_const(m_grouped))
            m_byRoom[instance.identifier().roomIdentifier].append(&instance);
        ++m_groupingCount;
    }
    SourceInstances instances;
    const auto group = m_byRoom.constFind(room);
    if (group == m_byRoom.cend())
        return instances;
    instances.reserve(group->size());
    for (const Storage::SourceInstance* instance : *group)
        instances.insert(instance->identifier(), *instance);
    return instances;
}
