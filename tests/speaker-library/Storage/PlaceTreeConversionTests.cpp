/*
 * Reads the `places.json` fixture, decodes it into cloud Places and converts every place, room,
 * speaker and source into stored entities in hashes keyed by identifier. Unassigned speakers are
 * included from their own top-level list. It then checks the entity counts and that every member
 * identifier a room lists resolves to a converted entity. Spot checks cover a reference circle, a
 * speaker's role and `lastSeen`, an unassigned speaker, and a USB source's layout and positions.
 */
#include "OlvaneCloud/Types/Places.h"
#include "Storage/InternetDateTime.h"
#include "Storage/Nodra.h"
#include "Storage/Place.h"
#include "Storage/Room.h"
#include "Storage/SourceInstance.h"

#include "TestSupport.h"

#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

using namespace Storage;

// The realistic place tree, decoded and converted as the account model does it:
// every place, every room, every speaker (assigned or not) and every source.
TEST(PlaceTreeConversionTests, RealisticTreeBecomesStoredEntities)
{
    QFile file(TestSupport::fixturePath(QStringLiteral("places.json")));
    // Stops at once if the fixture cannot be opened; a decoding failure would throw out of the
    // test.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto tree = JSON::decode<OlvaneCloud::Types::Places>(file.readAll());

    QHash<PlaceIdentifier, Place> places;
    QHash<RoomIdentifier, Room> rooms;
    QHash<NodraSerialNumber, Nodra> nodras;
    QHash<SourceInstanceIdentifier, SourceInstance> sources;
    for (const auto& cloudPlace : tree.places) {
        const Place place(cloudPlace);
        places.insert(place.identifier(), place);
        for (const auto& cloudRoom : cloudPlace.rooms) {
            const Room room(cloudRoom);
            rooms.insert(room.identifier(), room);
            for (const auto& cloudNodra : cloudRoom.nodras)
                nodras.insert(NodraSerialNumber(cloudNodra.serialNumber), Nodra(cloudNodra));
            for (const auto& cloudSource : cloudRoom.sources) {
                // Each source is bound to its room's identifier, so one source ID in two rooms
                // gives two entries.
                const SourceInstance source(cloudSource, room.identifier());
                sources.insert(source.identifier(), source);
            }
        }
    }
    // Unassigned speakers go into the same hash as assigned ones.
    for (const auto& cloudNodra : tree.unassignedNodras)
        nodras.insert(NodraSerialNumber(cloudNodra.serialNumber), Nodra(cloudNodra));

    EXPECT_EQ(places.size(), 3);
    EXPECT_EQ(rooms.size(), 3);
    EXPECT_EQ(nodras.size(), 8);

    // Every room lists exactly the converted members it holds.
    for (const Room& room : std::as_const(rooms)) {
        for (const auto& serialNumber : room.nodraIdentifiers)
            EXPECT_TRUE(nodras.contains(serialNumber)) << serialNumber.rawValue().toStdString();
        for (const auto& identifier : room.sourceInstanceIdentifiers)
            EXPECT_TRUE(sources.contains(identifier)) << identifier.sourceIdentifier.rawValue().toStdString();
    }

    const Room living = rooms.value(RoomIdentifier(QStringLiteral("room-living")));
    EXPECT_EQ(living.referenceCircle,
              (NodraGeometry::PhysicalReferenceCircle{0.2, -0.4, 2.5, NodraGeometry::Angle(15)}));
    EXPECT_EQ(living.sourceInstanceIdentifiers.size(), 3); // the fixture's airplay record does not decode

    const Nodra primary = nodras.value(NodraSerialNumber(QStringLiteral("NDR-A001")));
    EXPECT_EQ(primary.role, Nodra::Role::primary);
    // The primary speaker's fractional timestamp reads as 18:02:11.250 UTC.
    EXPECT_EQ(primary.lastSeen, QDateTime(QDate(2024, 5, 1), QTime(18, 2, 11, 250), Qt::UTC));
    // The unassigned speaker ends with `distantPast` as `lastSeen` and no room.
    EXPECT_EQ(nodras.value(NodraSerialNumber(QStringLiteral("NDR-U001"))).lastSeen, InternetDateTime::distantPast());
    EXPECT_EQ(nodras.value(NodraSerialNumber(QStringLiteral("NDR-U001"))).roomIdentifier, std::nullopt);

    // Source instances are looked up by the pair of the living room's identifier and "usb".
    const SourceInstance usb = sources.value({living.identifier(), SourceIdentifier(QStringLiteral("usb"))});
    EXPECT_EQ(usb.type, SourceInstance::SourceType::usbhost);
    EXPECT_EQ(usb.channelLayout, QStringLiteral("7.1.4"));
    EXPECT_EQ(usb.positions.size(), 4);
}
