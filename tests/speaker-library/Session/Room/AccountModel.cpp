/*
 * Lets a test build an account's rooms and speakers in two hashes keyed by identifier. Each setter
 * replaces or removes one entry in a hash, and nothing reaches the storage until publish() sends
 * both hashes as one update that replaces all rooms and all speakers. settle() then runs the event
 * loop so that the published change reaches whatever watches the storage.
 */
#include "AccountModel.h"

#include "AccountFixtures.h"
#include "TestSupport.h"

namespace RoomTest {

AccountModel::AccountModel() : m_storage(Storage::AccountStorage::create({})) {}

void AccountModel::setRoom(const QString& roomID, const QStringList& members)
{
    // Starts from the fixture room but clears its members, so the room holds exactly the given
    // serial numbers.
    Storage::Room room = TestSupport::storedRoom(roomID);
    room.nodraIdentifiers.clear();
    for (const QString& member : members)
        room.nodraIdentifiers.insert(Storage::Nodra::SerialNumber(member));
    m_rooms.insert(room.identifier(), room);
}

void AccountModel::removeRoom(const QString& roomID)
{
    m_rooms.remove(Storage::Room::Identifier(roomID));
}

void AccountModel::setSpeaker(const QString& serialNumber, Role role, bool isOnline, std::optional<QString> ipAddress)
{
    Storage::Nodra nodra = TestSupport::storedNodra(serialNumber);
    nodra.role = role;
    nodra.isOnline = isOnline;
    nodra.ipAddress = std::move(ipAddress);
    // A speaker set again replaces its earlier record as a whole.
    m_nodras.insert(nodra.serialNumber(), nodra);
}

void AccountModel::removeSpeaker(const QString& serialNumber)
{
    m_nodras.remove(Storage::Nodra::SerialNumber(serialNumber));
}

void AccountModel::publish()
{
    Storage::AccountStorage::Update update;
    update.rooms = Storage::AccountStorage::UpdateMethod<Storage::Room>::replace(m_rooms);
    update.nodras = Storage::AccountStorage::UpdateMethod<Storage::Nodra>::replace(m_nodras);
    m_storage->apply(update);
}

void settle()
{
    // Five rounds; work queued in a chain deeper than that is still pending on return.
    for (int turn = 0; turn < 5; ++turn)
        TestSupport::processEvents();
}

} // namespace RoomTest
