/*
 * Checks how a Snapshot changes under an update. Patches passed to UpdateMethod::patch apply one
 * after another in list order. Snapshot::applying returns a changed copy where each kind changes
 * only through the method given for it. The profile changes only when the update sets one.
 */
#include "Storage/AccountStorage/Snapshot.h"

#include "AccountFixtures.h"

#include <gtest/gtest.h>

#include <optional>

using namespace TestSupport;
using Storage::AccountStorageTypes::EntityPatch;
using Storage::AccountStorageTypes::Snapshot;
using Storage::AccountStorageTypes::Update;
using Storage::AccountStorageTypes::UpdateMethod;
using Storage::Room;
using Storage::RoomIdentifier;

namespace {

RoomIdentifier rid(const char* text)
{
    return RoomIdentifier(QString::fromUtf8(text));
}

// A stored room from the fixtures with the given name, so each test case can tell which insert won
// by its name.
Room named(const char* roomID, const char* name)
{
    Room room = storedRoom(QString::fromUtf8(roomID));
    room.name = QString::fromUtf8(name);
    return room;
}

// The stored room names after patching {a: "old a", b: "old b"}.
QHash<RoomIdentifier, QString> afterPatches(const QList<EntityPatch<Room>>& patches)
{
    QHash<RoomIdentifier, Room> rooms{{rid("a"), named("a", "old a")}, {rid("b"), named("b", "old b")}};
    // Patches the hash in place.
    UpdateMethod<Room>::patch(patches).apply(rooms);
    QHash<RoomIdentifier, QString> names;
    for (auto it = rooms.cbegin(); it != rooms.cend(); ++it) {
        EXPECT_EQ(it.key(), it->identifier()); // always keyed by the entity's own identifier
        names.insert(it.key(), it->name);
    }
    return names;
}

} // namespace

TEST(SnapshotTests, PatchesApplyInListOrder)
{
    using Patch = EntityPatch<Room>;
    struct Case {
        const char* what;
        QList<Patch> patches;
        QHash<RoomIdentifier, QString> expected;
    };
    // Each case lists patches and the names expected afterwards, starting from a: "old a" and b:
    // "old b".
    const Case cases[] = {
        {"insert adds", {Patch::insert(named("c", "new c"))},
         {{rid("a"), "old a"}, {rid("b"), "old b"}, {rid("c"), "new c"}}},
        {"insert replaces", {Patch::insert(named("a", "new a"))}, {{rid("a"), "new a"}, {rid("b"), "old b"}}},
        {"insert then remove leaves nothing", {Patch::insert(named("c", "new c")), Patch::remove(rid("c"))},
         {{rid("a"), "old a"}, {rid("b"), "old b"}}},
        {"remove then insert keeps the insert", {Patch::remove(rid("a")), Patch::insert(named("a", "new a"))},
         {{rid("a"), "new a"}, {rid("b"), "old b"}}},
        {"the later of two inserts wins", {Patch::insert(named("b", "first")), Patch::insert(named("b", "second"))},
         {{rid("a"), "old a"}, {rid("b"), "second"}}},
        {"removing a missing key does nothing", {Patch::remove(rid("zzz"))}, {{rid("a"), "old a"}, {rid("b"), "old b"}}},
        {"no patches", {}, {{rid("a"), "old a"}, {rid("b"), "old b"}}},
    };
    // The case's description is printed with any failure.
    for (const Case& each : cases)
        EXPECT_EQ(afterPatches(each.patches), each.expected) << each.what;
}

TEST(SnapshotTests, EachKindChangesByItsOwnMethodAndTheProfileOnlyWhenGiven)
{
    Snapshot before = Snapshot::empty();
    before.places.insert(Storage::PlaceIdentifier(QStringLiteral("p1")), storedPlace(QStringLiteral("p1")));
    before.rooms.insert(rid("a"), named("a", "old a"));
    before.nodras.insert(Storage::NodraSerialNumber(QStringLiteral("S1")), storedNodra(QStringLiteral("S1")));
    before.userInfo = userInfo(QStringLiteral("user-1"));

    // Only rooms and nodras get a method; places and userInfo are left unset.
    Update update;
    update.rooms = UpdateMethod<Room>::replace({{rid("b"), named("b", "new b")}});
    // Replacing with an empty hash empties that kind.
    update.nodras = UpdateMethod<Storage::Nodra>::replace({});
    const Snapshot after = before.applying(update);

    // A kind with no method in the update stays as it was.
    EXPECT_EQ(after.places, before.places);
    EXPECT_EQ(after.rooms.keys(), QList{rid("b")});
    EXPECT_TRUE(after.nodras.isEmpty());
    // The update set no profile, so the old one stays.
    EXPECT_EQ(after.userInfo, userInfo(QStringLiteral("user-1")));
    // applying() leaves the original alone.
    EXPECT_EQ(before.rooms.keys(), QList{rid("a")});

    // A fresh update that sets only the profile; applying it to the const after gives a copy with
    // user-2.
    update = Update{};
    update.userInfo = userInfo(QStringLiteral("user-2"));
    EXPECT_EQ(after.applying(update).userInfo, userInfo(QStringLiteral("user-2")));
}
