/*
 * Tests converting cloud Place and Room records into `Storage::Place` and `Storage::Room`. A place
 * keeps its ID, its name and a duplicate-free set of room identifiers. A room keeps its own place
 * ID, its bounds, a usable reference circle, sets of speaker and source-instance identifiers, and
 * its tone control. Room equality ignores member order but counts the other fields. The helpers
 * build minimal cloud records so each test sets only what it checks.
 */
#include "OlvaneCloud/Types/Place.h"
#include "Storage/Place.h"
#include "Storage/Room.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Storage;
using CloudRoom = OlvaneCloud::Types::Room;
using CloudPlace = OlvaneCloud::Types::Place;

namespace {

// Every room gets the same name and the position {10, 20, 0.5}, which becomes `Room::Bounds`.
CloudRoom cloudRoom(const char* roomID, const char* placeID)
{
    CloudRoom room;
    room.roomID = QString::fromUtf8(roomID);
    room.placeID = QString::fromUtf8(placeID);
    room.name = QStringLiteral("Living room");
    room.position = {10, 20, 0.5};
    return room;
}

// Only the serial number is set, as membership is all these tests read.
OlvaneCloud::Types::Nodra cloudNodra(const char* serialNumber)
{
    OlvaneCloud::Types::Nodra nodra;
    nodra.serialNumber = QString::fromUtf8(serialNumber);
    return nodra;
}

// Only the ID is set, which becomes the source part of a source-instance identifier.
OlvaneCloud::Types::Source cloudSource(const char* id)
{
    OlvaneCloud::Types::Source source;
    source.id = QString::fromUtf8(id);
    return source;
}

} // namespace

TEST(StoredPlaceTests, KeepsNameAndRoomIdentifiers)
{
    CloudPlace place;
    place.placeID = QStringLiteral("p1");
    place.name = QStringLiteral("Home");
    // The repeated "r1" collapses in the set, leaving two identifiers.
    place.rooms = {cloudRoom("r1", "p1"), cloudRoom("r2", "p1"), cloudRoom("r1", "p1")};
    const Place stored(place);
    EXPECT_EQ(stored.identifier(), PlaceIdentifier(QStringLiteral("p1")));
    EXPECT_EQ(stored.name, QStringLiteral("Home"));
    EXPECT_EQ(stored.roomIdentifiers,
              (QSet<RoomIdentifier>{RoomIdentifier(QStringLiteral("r1")), RoomIdentifier(QStringLiteral("r2"))}));

    place.rooms.clear();
    EXPECT_TRUE(Place(place).roomIdentifiers.isEmpty());
    // Clearing the rooms makes the places unequal, so the room set is part of `Place` equality.
    EXPECT_NE(Place(place), stored);
}

TEST(StoredRoomTests, KeepsFrameCircleMembersAndToneControl)
{
    CloudRoom room = cloudRoom("r", "p2"); // listed by p1 elsewhere; its own place counts
    room.referenceCircle = CloudRoom::ReferenceCircle{1.5, -2, 3, 90};
    // The repeated "n1" and "a" collapse, leaving two speakers and two sources.
    room.nodras = {cloudNodra("n1"), cloudNodra("n2"), cloudNodra("n1")};
    room.sources = {cloudSource("a"), cloudSource("b"), cloudSource("a")};
    room.toneControl = CloudRoom::ToneControl{0.5, -1, QStringLiteral("v1"), QStringLiteral("m1")};
    const Room stored(room);

    EXPECT_EQ(stored.identifier(), RoomIdentifier(QStringLiteral("r")));
    EXPECT_EQ(stored.placeIdentifier, PlaceIdentifier(QStringLiteral("p2")));
    EXPECT_EQ(stored.name, QStringLiteral("Living room"));
    EXPECT_EQ(stored.bounds, (Room::Bounds{10, 20, 0.5}));
    EXPECT_EQ(stored.referenceCircle, (NodraGeometry::PhysicalReferenceCircle{1.5, -2, 3, NodraGeometry::Angle(90)}));
    EXPECT_EQ(stored.nodraIdentifiers,
              (QSet<NodraSerialNumber>{NodraSerialNumber(QStringLiteral("n1")), NodraSerialNumber(QStringLiteral("n2"))}));
    const RoomIdentifier r(QStringLiteral("r"));
    // Each source-instance identifier pairs the room's own identifier with a source ID.
    EXPECT_EQ(stored.sourceInstanceIdentifiers,
              (QSet<SourceInstanceIdentifier>{{r, SourceIdentifier(QStringLiteral("a"))},
                                              {r, SourceIdentifier(QStringLiteral("b"))}}));
    EXPECT_EQ(stored.toneControl, room.toneControl);

    // Without a circle or tone control in the record, both stored fields are `nullopt`.
    room.referenceCircle.reset();
    room.toneControl.reset();
    EXPECT_EQ(Room(room).referenceCircle, std::nullopt);
    EXPECT_EQ(Room(room).toneControl, std::nullopt);
}

TEST(StoredRoomTests, EqualityCoversEveryFieldButMemberOrder)
{
    CloudRoom room = cloudRoom("r", "p");
    room.nodras = {cloudNodra("n1"), cloudNodra("n2")};
    room.toneControl = CloudRoom::ToneControl{0.5, -1, QStringLiteral("v1"), QStringLiteral("m1")};
    CloudRoom reordered = room;
    reordered.nodras = {cloudNodra("n2"), cloudNodra("n1")};
    // Speakers listed in the opposite order still give equal rooms with equal hashes under seed 1.
    EXPECT_EQ(Room(room), Room(reordered));
    EXPECT_EQ(qHash(Room(room), 1), qHash(Room(reordered), 1));

    CloudRoom otherMapping = room;
    // A different tone-control `mappingVersion` alone makes rooms unequal.
    otherMapping.toneControl->mappingVersion = QStringLiteral("m2");
    EXPECT_NE(Room(room), Room(otherMapping));
}

// A circle that cannot normalise (radius 0, negative or not finite) would put
// every speaker at infinity or NaN on the map; the room gets no circle instead.
TEST(StoredRoomTests, UnusableReferenceCircleIsDropped)
{
    // Radius 0, a negative radius, infinity and NaN are each dropped.
    for (double radius : {0.0, -3.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(radius);
        CloudRoom room = cloudRoom("r", "p");
        room.referenceCircle = CloudRoom::ReferenceCircle{1, 1, radius, 0};
        EXPECT_EQ(Room(room).referenceCircle, std::nullopt);
    }
    // A tiny positive radius of 1e-9 is kept, so only non-positive or non-finite radii are
    // refused.
    CloudRoom small = cloudRoom("r", "p");
    small.referenceCircle = CloudRoom::ReferenceCircle{1, 1, 1e-9, 0};
    EXPECT_TRUE(Room(small).referenceCircle.has_value());
}
