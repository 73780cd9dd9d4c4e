#pragma once

#include "Core/Published.h"
#include "Core/Publisher.h"
#include "Core/Subscription.h"
#include "Storage/Nodra.h"
#include "Storage/Room.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace Storage {
class AccountStorage;
}

// Follows one room of the account model: its stored record and the stored records
// of the speakers it lists. Every publication of the model's rooms delivers the
// room again (changed or not) and republishes the members, following the speakers
// that joined the room and leaving those that left it; every publication of its
// speakers delivers each member again, and the members are republished once after
// all of that publication's deliveries (once per publication, not once per member,
// so a room of n speakers costs n and not n squared). Changes arrive on the main
// thread's loop, none before construction returns; made on any thread.
class RoomWatcher {
public:
    using Members = QHash<Storage::Nodra::SerialNumber, Storage::Nodra>;
    // The stored record of one speaker: at once, then after every publication (on
    // the main thread).
    using RecordPublisher =
        std::function<Core::Publisher<std::optional<Storage::Nodra>>(const Storage::Nodra::SerialNumber&)>;

    RoomWatcher(std::shared_ptr<Storage::AccountStorage> accountStorage, Storage::Room::Identifier roomIdentifier);
    // Takes the members' records from recordPublisher instead of the model's speakers.
    RoomWatcher(std::shared_ptr<Storage::AccountStorage> accountStorage, Storage::Room::Identifier roomIdentifier,
                RecordPublisher recordPublisher);
    ~RoomWatcher();
    RoomWatcher(const RoomWatcher&) = delete;
    RoomWatcher& operator=(const RoomWatcher&) = delete;

    // Absent while the model does not hold the room.
    std::optional<Storage::Room> room() const { return m_room.value(); }
    Core::Publisher<std::optional<Storage::Room>> roomPublisher() const { return m_room.publisher(); }

    // The stored records of the room's speakers that the model holds; every change
    // publishes the whole dictionary.
    Members allNodras() const { return m_allNodras.value(); }
    Core::Publisher<Members> allNodrasPublisher() const { return m_allNodras.publisher(); }

private:
    void setRoom(std::optional<Storage::Room> room);
    void updateNodraSubscriptions();
    void memberChanged(const Storage::Nodra::SerialNumber& serialNumber, const std::optional<Storage::Nodra>& record);
    void publishMemberChanges();

    std::shared_ptr<Storage::AccountStorage> m_accountStorage;
    RecordPublisher m_recordPublisher;
    Core::Published<std::optional<Storage::Room>> m_room;
    Core::Published<Members> m_allNodras;
    // Member records delivered since the members were last published; the
    // publication runs on the loop turn after the first of them.
    QHash<Storage::Nodra::SerialNumber, std::optional<Storage::Nodra>> m_pendingMembers;
    bool m_publicationPosted = false;
    // Tells a posted publication whether its watcher still lives.
    std::shared_ptr<RoomWatcher*> m_self = std::make_shared<RoomWatcher*>(this);
    // Last, so that they end before what their handlers touch.
    std::unordered_map<Storage::Nodra::SerialNumber, Core::Subscription> m_nodraSubscriptions;
    Core::Subscription m_roomSubscription;
};
