#pragma once

#include "Core/Published.h"
#include "Core/Publisher.h"
#include "Core/Subscription.h"
#include "Session/Room/RoomWatcher.h"

#include <memory>
#include <optional>

// Publishes the serial number of a room's primary speaker, or none, by applying
// the primary rule to every publication of the room's members (synchronously, on
// the thread that publishes them: the main thread after construction).
class RoomPrimaryWatcher {
public:
    using SerialNumber = Storage::Nodra::SerialNumber;
    using Members = RoomWatcher::Members;

    RoomPrimaryWatcher(std::shared_ptr<Storage::AccountStorage> accountStorage, Storage::Room::Identifier roomIdentifier);
    ~RoomPrimaryWatcher();
    RoomPrimaryWatcher(const RoomPrimaryWatcher&) = delete;
    RoomPrimaryWatcher& operator=(const RoomPrimaryWatcher&) = delete;

    const RoomWatcher& roomWatcher() const { return *m_roomWatcher; }

    std::optional<SerialNumber> primaryIdentifier() const { return m_primaryIdentifier.value(); }
    // Every decided value, also one equal to the one before.
    Core::Publisher<std::optional<SerialNumber>> primaryIdentifierPublisher() const
    {
        return m_primaryIdentifier.publisher();
    }

    // A speaker that may be the primary: online, with the role "primary".
    static bool isCandidate(const Storage::Nodra& nodra);
    // The primary rule: no candidate gives none, one candidate gives it; among two or
    // more the current primary stays while it is one of them, else there is none.
    static std::optional<SerialNumber> primaryIdentifier(const Members& members,
                                                         const std::optional<SerialNumber>& current);

private:
    void updatePrimaryIdentifier(const Members& members);

    std::unique_ptr<RoomWatcher> m_roomWatcher;
    Core::Published<std::optional<SerialNumber>> m_primaryIdentifier;
    Core::Subscription m_primaryIdentifierSubscription; // last: ends before the rest
};
