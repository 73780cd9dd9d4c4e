#include "Session/Room/RoomWatcher.h"

#include "Storage/AccountStorage.h"

RoomWatcher::RoomWatcher(std::shared_ptr<Storage::AccountStorage> accountStorage,
                         Storage::Room::Identifier roomIdentifier)
    : m_accountStorage(std::move(accountStorage))
{
    Q_ASSERT(m_accountStorage);
    // The subscription ends with this watcher, so the handler never outlives it.
    m_roomSubscription = m_accountStorage->rooms()
                             ->publisher(roomIdentifier)
                             .receiveOnMain()
                             .sink([this](const std::optional<Storage::Room>& room) { setRoom(room); });
}

RoomWatcher::~RoomWatcher() = default;

void RoomWatcher::setRoom(std::optional<Storage::Room> room)
{
    m_room = std::move(room);
    updateNodraSubscriptions();
}

void RoomWatcher::updateNodraSubscriptions()
{
    m_nodraSubscriptions.clear();
    const std::optional<Storage::Room> room = m_room.value();
    const std::shared_ptr<const Storage::ValueStorage<Storage::Nodra>> nodras = m_accountStorage->nodras();
    Members members;
    if (room) {
        for (const Storage::Nodra::SerialNumber& serialNumber : room->nodraIdentifiers) {
            if (std::optional<Storage::Nodra> record = (*nodras)[serialNumber])
                members.insert(serialNumber, std::move(*record));
            // The first value is the record just read.
            m_nodraSubscriptions.insert(nodras->publisher(serialNumber)
                                            .dropFirst()
                                            .receiveOnMain()
                                            .sink([this, serialNumber](const std::optional<Storage::Nodra>& record) {
                                                memberChanged(serialNumber, record);
                                            }));
        }
    }
    m_allNodras = std::move(members);
}

void RoomWatcher::memberChanged(const Storage::Nodra::SerialNumber& serialNumber,
                                const std::optional<Storage::Nodra>& record)
{
    Members members = m_allNodras.value();
    if (record)
        members.insert(serialNumber, *record);
    else
        members.remove(serialNumber);
    m_allNodras = std::move(members);
}
