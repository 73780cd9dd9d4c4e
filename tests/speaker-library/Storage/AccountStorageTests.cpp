#include "Storage/AccountStorage.h"

#include "AccountFixtures.h"
#include "RecordingBacking.h"
#include "TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace TestSupport;
using Storage::AccountStorage;
using Update = AccountStorage::Update;

namespace {

// Follows all ten publishers of a model and logs each delivery by name.
struct PublicationLog {
    QStringList events;
    Core::SubscriptionSet subscriptions;

    explicit PublicationLog(const AccountStorage& model)
    {
        follow(model.snapshotPublisher(), QStringLiteral("snapshot"));
        followStore(*model.places(), QStringLiteral("places"));
        followStore(*model.rooms(), QStringLiteral("rooms"));
        followStore(*model.nodras(), QStringLiteral("nodras"));
        followStore(*model.sourceInstances(), QStringLiteral("sourceInstances"));
        follow(model.userInfoPublisher(), QStringLiteral("userInfo"));
        events.clear(); // the current values every subscriber gets at once
    }

    template <typename Store>
    void followStore(const Store& store, const QString& name)
    {
        follow(store.elementsPublisher(), name + QStringLiteral(" elements"));
        follow(store.identifiersPublisher(), name + QStringLiteral(" identifiers"));
    }

    template <typename Value>
    void follow(const Core::Publisher<Value>& publisher, const QString& name)
    {
        subscriptions.insert(publisher.sink([this, name](const Value&) { events.append(name); }));
    }
};

const QStringList onePublication = {
    QStringLiteral("snapshot"),
    QStringLiteral("places elements"),
    QStringLiteral("places identifiers"),
    QStringLiteral("rooms elements"),
    QStringLiteral("rooms identifiers"),
    QStringLiteral("nodras elements"),
    QStringLiteral("nodras identifiers"),
    QStringLiteral("sourceInstances elements"),
    QStringLiteral("sourceInstances identifiers"),
    QStringLiteral("userInfo"),
};

Update placesAndProfile()
{
    Update update;
    update.places = AccountStorage::UpdateMethod<Storage::Place>::replace(
        {{Storage::PlaceIdentifier(QStringLiteral("p1")), storedPlace(QStringLiteral("p1"))}});
    update.sourceInstances = AccountStorage::UpdateMethod<Storage::SourceInstance>::replace(
        {{sourceKey(QStringLiteral("r1"), QStringLiteral("usb")), storedSource(QStringLiteral("r1"), QStringLiteral("usb"))}});
    update.userInfo = userInfo(QStringLiteral("user-1"));
    return update;
}

} // namespace

TEST(AccountStorageTests, NewModelHoldsNothingAndPublishesNothing)
{
    auto model = AccountStorage::create({});
    PublicationLog log(*model);
    processEvents();

    EXPECT_TRUE(log.events.isEmpty());
    EXPECT_FALSE(model->userInfo().has_value());
    EXPECT_TRUE(model->snapshot().places.isEmpty());
    EXPECT_TRUE(model->places()->elements().isEmpty());
    EXPECT_TRUE(model->overlays().isEmpty());
}

// Consumers rely on every update re-sending everything, unchanged values
// included, in one fixed order.
TEST(AccountStorageTests, AnUpdateThatChangesNothingStillPublishesEverythingInOrder)
{
    auto model = AccountStorage::create({});
    PublicationLog log(*model);

    model->apply(Update{});
    EXPECT_EQ(log.events, onePublication);
    // The first publication brings the blank profile: present, with empty texts.
    ASSERT_TRUE(model->userInfo().has_value());
    EXPECT_TRUE(model->userInfo()->olvaneID.rawValue.isEmpty());
    EXPECT_FALSE(model->userInfo()->firstName.has_value());

    log.events.clear();
    model->apply(placesAndProfile());
    model->apply(Update{});
    EXPECT_EQ(log.events, onePublication + onePublication);
}

TEST(AccountStorageTests, StoresFollowTheMergedStateAndTheProfileStaysUntilReplaced)
{
    auto model = AccountStorage::create({});
    model->apply(placesAndProfile());

    Update rooms;
    rooms.rooms = AccountStorage::UpdateMethod<Storage::Room>::replace(
        {{Storage::RoomIdentifier(QStringLiteral("r1")), storedRoom(QStringLiteral("r1"))}});
    model->apply(rooms);

    EXPECT_EQ(model->places()->identifiers(), (QSet{Storage::PlaceIdentifier(QStringLiteral("p1"))}));
    EXPECT_EQ(model->rooms()->identifiers(), (QSet{Storage::RoomIdentifier(QStringLiteral("r1"))}));
    EXPECT_EQ(model->sourceInstances()->elements().size(), 1);
    EXPECT_EQ(model->userInfo(), userInfo(QStringLiteral("user-1")));
    EXPECT_EQ(model->snapshot().userInfo, userInfo(QStringLiteral("user-1")));

    // An emptied kind empties its identifiers too.
    Update none;
    none.places = AccountStorage::UpdateMethod<Storage::Place>::replace({});
    model->apply(none);
    EXPECT_TRUE(model->places()->elements().isEmpty());
    EXPECT_TRUE(model->places()->identifiers().isEmpty());
    EXPECT_EQ(model->rooms()->identifiers().size(), 1);

    // Another room in place of the one there: as many keys as before, other ones.
    Update other;
    other.rooms = AccountStorage::UpdateMethod<Storage::Room>::replace(
        {{Storage::RoomIdentifier(QStringLiteral("r2")), storedRoom(QStringLiteral("r2"))}});
    model->apply(other);
    EXPECT_EQ(model->rooms()->identifiers(), (QSet{Storage::RoomIdentifier(QStringLiteral("r2"))}));
}

// Freeing a large replaced tree must not hold up the publication of its successor,
// also when an overlay makes the shown tree one of its own.
TEST(AccountStorageTests, AReplacedTreeIsLetGoAfterItsSuccessorWasPublished)
{
    const auto oneRoom = [](const QString& identifier) {
        Update update;
        update.rooms = AccountStorage::UpdateMethod<Storage::Room>::replace(
            {{Storage::RoomIdentifier(identifier), storedRoom(identifier)}});
        return update;
    };
    const Storage::PlaceIdentifier moved(QStringLiteral("p2"));
    for (const bool withOverlay : {false, true}) {
        SCOPED_TRACE(withOverlay ? "with an overlay" : "without overlays");
        auto model = AccountStorage::create({});
        model->apply(oneRoom(QStringLiteral("r1")));
        if (withOverlay) {
            model->addOverlay(AccountStorage::Overlay::distantFuture(),
                              [moved](AccountStorage::Snapshot& snapshot, AccountStorage::Overlay&) {
                                  for (Storage::Room& room : snapshot.rooms)
                                      room.placeIdentifier = moved;
                              });
        }
        processEvents();

        // The test's copy is the last holder once the model lets a tree go.
        const auto first = model->rooms()->elements();
        ASSERT_EQ(first.cbegin()->placeIdentifier == moved, withOverlay);
        QList<bool> heldDuringDelivery;
        auto lastPublisher = model->userInfoPublisher().dropFirst().sink(
            [&](const auto&) { heldDuringDelivery.append(!first.isDetached()); });
        model->apply(oneRoom(QStringLiteral("r2")));
        EXPECT_EQ(heldDuringDelivery, QList<bool>{true});
        EXPECT_FALSE(first.isDetached()) << "let go on the publication's path";

        // Publications in one turn: each lets the trees before the newest retired one go.
        const auto second = model->rooms()->elements();
        model->apply(oneRoom(QStringLiteral("r3")));
        EXPECT_TRUE(first.isDetached());
        EXPECT_FALSE(second.isDetached());
        processEvents();
        EXPECT_TRUE(second.isDetached());
        EXPECT_EQ(model->rooms()->identifiers(), (QSet{Storage::RoomIdentifier(QStringLiteral("r3"))}));
    }
}

// After sign-out nothing of the account may show again: not through a later
// overlay change, nor through an update that was already on its way.
TEST(AccountStorageTests, InvalidatedModelStaysEmpty)
{
    auto backing = std::make_shared<RecordingBacking>(QStringLiteral("file"));
    auto model = AccountStorage::create({backing});
    model->apply(placesAndProfile());
    const auto usb = sourceKey(QStringLiteral("r1"), QStringLiteral("usb"));
    auto overlay = model->addOverlay(AccountStorage::Overlay::distantFuture(),
                                     [usb](AccountStorage::Snapshot& snapshot, AccountStorage::Overlay&) {
                                         if (snapshot.sourceInstances.contains(usb))
                                             snapshot.sourceInstances[usb].isMuted = true;
                                     });

    PublicationLog log(*model);
    model->invalidate();
    EXPECT_EQ(log.events, onePublication);
    EXPECT_TRUE(model->places()->elements().isEmpty());
    EXPECT_TRUE(model->sourceInstances()->identifiers().isEmpty());
    ASSERT_TRUE(model->userInfo().has_value());
    EXPECT_TRUE(model->userInfo()->olvaneID.rawValue.isEmpty());
    EXPECT_TRUE(model->overlays().isEmpty());
    EXPECT_FALSE(overlay->isLinked());

    // A later overlay change re-publishes the signed-out (empty) account.
    model->addOverlay(AccountStorage::Overlay::distantFuture(), [](AccountStorage::Snapshot&, AccountStorage::Overlay&) {});
    EXPECT_TRUE(model->snapshot().places.isEmpty());
    EXPECT_TRUE(model->sourceInstances()->elements().isEmpty());
    EXPECT_TRUE(model->userInfo()->olvaneID.rawValue.isEmpty());

    // A report through a context the backing kept does not bring it back either.
    backing->lastContext()->didReceive(smallTree());
    backing->lastContext()->didReceive(userInfo(QStringLiteral("user-1")));
    model->backingManager().waitUntilIdle();
    processEvents();
    EXPECT_TRUE(model->places()->elements().isEmpty());
    EXPECT_TRUE(model->userInfo()->olvaneID.rawValue.isEmpty());
    EXPECT_TRUE(model->snapshotBeforeOverlays().nodras.isEmpty());

    // The backing was detached for good.
    EXPECT_EQ(backing->log()->events(), (QStringList{QStringLiteral("file attached"), QStringLiteral("file detached")}));
}
