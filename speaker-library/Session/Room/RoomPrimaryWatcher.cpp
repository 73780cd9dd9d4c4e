#include "Session/Room/RoomPrimaryWatcher.h"

#include <algorithm>

RoomPrimaryWatcher::RoomPrimaryWatcher(std::shared_ptr<Storage::AccountStorage> accountStorage,
                                       Storage::Room::Identifier roomIdentifier)
    : m_roomWatcher(std::make_unique<RoomWatcher>(std::move(accountStorage), std::move(roomIdentifier)))
{
    // Runs the rule at once on the empty membership, deciding "none".
    m_primaryIdentifierSubscription =
        m_roomWatcher->allNodrasPublisher().sink([this](const Members& members) { updatePrimaryIdentifier(members); });
}

RoomPrimaryWatcher::~RoomPrimaryWatcher() = default;

bool RoomPrimaryWatcher::isCandidate(const Storage::Nodra& nodra)
{
    return nodra.isOnline && nodra.role == Storage::Nodra::Role::primary;
}

std::optional<RoomPrimaryWatcher::SerialNumber> RoomPrimaryWatcher::primaryIdentifier(
    const Members& members, const std::optional<SerialNumber>& current)
{
    std::optional<SerialNumber> only;
    qsizetype candidates = 0;
    for (const Storage::Nodra& nodra : members) {
        if (!isCandidate(nodra))
            continue;
        ++candidates;
        only = nodra.serialNumber();
    }
    if (candidates <= 1)
        return only;
    // Ambiguous: keep the current primary only while it is still a candidate, so a
    // speaker that left the room or went offline is never kept.
    if (current && members.contains(*current) && isCandidate(members.value(*current)))
        return current;
    return std::nullopt;
}

void RoomPrimaryWatcher::updatePrimaryIdentifier(const Members& members)
{
    const std::optional<SerialNumber> current = m_primaryIdentifier.value();
    const std::optional<SerialNumber> next = primaryIdentifier(members, current);
    const bool ambiguous = std::count_if(members.cbegin(), members.cend(), &isCandidate) > 1;
    if (ambiguous && next == current)
        return; // the current value stands: nothing to publish
    m_primaryIdentifier = next;
}
