#include "Session/Room/RoomWatcher.h"

#include "Core/MainThread.h"
#include "Storage/AccountStorage.h"

#include <vector>

RoomWatcher::RoomWatcher(std::shared_ptr<Storage::AccountStorage> accountStorage,
                         Storage::Room::Identifier roomIdentifier)
    : RoomWatcher(accountStorage, std::move(roomIdentifier),
                  [nodras = accountStorage->nodras()](const Storage::Nodra::SerialNumber& serialNumber) {
                      return nodras->publisher(serialNumber);
                  })
{
}

RoomWatcher::RoomWatcher(std::shared_ptr<Storage::AccountStorage> accountStorage,
                         Storage::Room::Identifier roomIdentifier, RecordPublisher recordPublisher)
    : m_accountStorage(std::move(accountStorage))
    , m_recordPublisher(std::move(recordPublisher))
{
    Q_ASSERT(m_accountStorage);
    // The subscription ends with this watcher, so the handler never outlives it.
    m_roomSubscription = m_accountStorage->rooms()
                             ->publisher(roomIdentifier)
                             .receiveOnMain()
                             .sink([this](const std::optional<Storage::Room>& room) { setRoom(room); });
}

RoomWatcher::~RoomWatcher()
{
    // A cancelled subscriber may touch the table again: empty it first.
    auto subscriptions = std::exchange(m_nodraSubscriptions, {});
    subscriptions.clear();
}

void RoomWatcher::setRoom(std::optional<Storage::Room> room)
{
    m_room = std::move(room);
    updateNodraSubscriptions();
}

void RoomWatcher::updateNodraSubscriptions()
{
    const std::optional<Storage::Room> room = m_room.value();
    const QSet<Storage::Nodra::SerialNumber> serialNumbers = room ? room->nodraIdentifiers
                                                                  : QSet<Storage::Nodra::SerialNumber>();
    // Members that stay keep their subscription: each publication costs what changed.
    std::vector<Core::Subscription> left;
    for (auto it = m_nodraSubscriptions.begin(); it != m_nodraSubscriptions.end();) {
        if (serialNumbers.contains(it->first)) {
            ++it;
            continue;
        }
        left.push_back(std::move(it->second));
        it = m_nodraSubscriptions.erase(it);
    }
    for (Core::Subscription& subscription : left)
        subscription.cancel();

    const std::shared_ptr<const Storage::ValueStorage<Storage::Nodra>> nodras = m_accountStorage->nodras();
    Members members;
    for (const Storage::Nodra::SerialNumber& serialNumber : serialNumbers) {
        if (std::optional<Storage::Nodra> record = (*nodras)[serialNumber])
            members.insert(serialNumber, std::move(*record));
        if (m_nodraSubscriptions.contains(serialNumber))
            continue;
        // The first value is the record just read. Later ones are gathered as they
        // come and published together on a later turn.
        m_nodraSubscriptions.emplace(serialNumber,
                                     m_recordPublisher(serialNumber)
                                         .dropFirst()
                                         .sink([this, serialNumber](const std::optional<Storage::Nodra>& record) {
                                             memberChanged(serialNumber, record);
                                         }));
    }
    // The records just read are at least as new as any delivery still pending.
    m_pendingMembers.clear();
    m_allNodras = std::move(members);
}

void RoomWatcher::memberChanged(const Storage::Nodra::SerialNumber& serialNumber,
                                const std::optional<Storage::Nodra>& record)
{
    Q_ASSERT(Core::MainThread::isCurrent());
    m_pendingMembers.insert(serialNumber, record);
    if (m_publicationPosted)
        return;
    m_publicationPosted = true;
    // A publication of the speakers delivers all its members before this runs.
    Core::MainThread::post([self = std::weak_ptr<RoomWatcher*>(m_self)] {
        if (const std::shared_ptr<RoomWatcher*> watcher = self.lock())
            (*watcher)->publishMemberChanges();
    });
}

void RoomWatcher::publishMemberChanges()
{
    m_publicationPosted = false;
    if (m_pendingMembers.isEmpty())
        return;
    Members members = m_allNodras.value();
    for (auto it = m_pendingMembers.cbegin(); it != m_pendingMembers.cend(); ++it) {
        if (it.value())
            members.insert(it.key(), *it.value());
        else
            members.remove(it.key());
    }
    m_pendingMembers.clear();
    m_allNodras = std::move(members);
}
