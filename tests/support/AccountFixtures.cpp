/*
 * Builds small cloud records (speakers, sources, rooms, places, user info) and the storage
 * entities made from them, for account-model tests. Each cloud builder sets the identifying and
 * linking fields, gives names the same value as the ID, and fills the remaining fields with fixed
 * values. The storage builders wrap the cloud builders: a stored room or speaker is constructed
 * from a cloud record, and a stored source pairs a cloud source with a room identifier. smallTree
 * nests these builders into one linked place tree.
 */
#include "AccountFixtures.h"

namespace TestSupport {

OlvaneCloud::Types::Nodra cloudNodra(const QString& serialNumber, const QString& roomID)
{
    OlvaneCloud::Types::Nodra nodra;
    nodra.serialNumber = serialNumber;
    // An empty room ID leaves roomID at its default, which is how an unassigned speaker such as
    // "S9" in smallTree is made.
    if (!roomID.isEmpty())
        nodra.roomID = roomID;
    // Every speaker built here carries the same state version.
    nodra.nodraStateVersion = QStringLiteral("1");
    return nodra;
}

OlvaneCloud::Types::Source cloudSource(const QString& id, double volume)
{
    OlvaneCloud::Types::Source source;
    source.id = id;
    // Name and display name repeat the ID, so a test can look a source up by any of the three.
    source.name = id;
    source.displayName = id;
    source.type = QStringLiteral("usb");
    source.state = QStringLiteral("idle");
    source.volume = volume;
    return source;
}

OlvaneCloud::Types::Room cloudRoom(const QString& roomID, const QString& placeID,
                                   const QList<OlvaneCloud::Types::Nodra>& nodras,
                                   const QList<OlvaneCloud::Types::Source>& sources)
{
    OlvaneCloud::Types::Room room;
    room.roomID = roomID;
    room.placeID = placeID;
    room.name = roomID;
    room.nodras = nodras;
    room.sources = sources;
    return room;
}

OlvaneCloud::Types::Place cloudPlace(const QString& placeID, const QList<OlvaneCloud::Types::Room>& rooms)
{
    OlvaneCloud::Types::Place place;
    place.placeID = placeID;
    place.name = placeID;
    place.rooms = rooms;
    return place;
}

OlvaneCloud::Types::UserInfo userInfo(const QString& olvaneID, const QString& firstName)
{
    OlvaneCloud::Types::UserInfo info;
    info.olvaneID.rawValue = olvaneID;
    info.createdAt = QStringLiteral("2024-01-01T00:00:00Z");
    info.firstName = firstName;
    info.phoneNumber.rawValue = QStringLiteral("+15550100");
    return info;
}

OlvaneCloud::Types::Places smallTree()
{
    OlvaneCloud::Types::Places tree;
    // The speaker's roomID is "r1" and the room's placeID is "p1", so the links from child to
    // parent match the nesting from parent to child.
    tree.places = {cloudPlace(QStringLiteral("p1"),
                              {cloudRoom(QStringLiteral("r1"), QStringLiteral("p1"),
                                         {cloudNodra(QStringLiteral("S1"), QStringLiteral("r1"))},
                                         {cloudSource(QStringLiteral("usb")), cloudSource(QStringLiteral("spotify"))})})};
    // Built without a room ID, so this speaker sits only in the unassigned list and in no room.
    tree.unassignedNodras = {cloudNodra(QStringLiteral("S9"))};
    return tree;
}

Storage::Place storedPlace(const QString& placeID, const QStringList& roomIDs)
{
    // A set, so a room ID listed twice is stored once.
    QSet<Storage::RoomIdentifier> rooms;
    for (const QString& roomID : roomIDs)
        rooms.insert(Storage::RoomIdentifier(roomID));
    return Storage::Place(Storage::PlaceIdentifier(placeID), placeID, rooms);
}

Storage::Room storedRoom(const QString& roomID, const QString& placeID)
{
    // The stored room has no speakers or sources, because cloudRoom's lists default to empty.
    return Storage::Room(cloudRoom(roomID, placeID));
}

Storage::Nodra storedNodra(const QString& serialNumber)
{
    return Storage::Nodra(cloudNodra(serialNumber));
}

Storage::SourceInstance storedSource(const QString& roomID, const QString& sourceID, double volume)
{
    return Storage::SourceInstance(cloudSource(sourceID, volume), Storage::RoomIdentifier(roomID));
}

Storage::SourceInstanceIdentifier sourceKey(const QString& roomID, const QString& sourceID)
{
    // The key is the room plus the source ID, so the same source ID in two rooms gives two
    // different keys.
    return Storage::SourceInstanceIdentifier{Storage::RoomIdentifier(roomID), Storage::SourceIdentifier(sourceID)};
}

} // namespace TestSupport
