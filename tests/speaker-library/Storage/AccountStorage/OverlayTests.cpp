/*
 * Checks AccountStorage overlays. An overlay is a keyed modifier with an expiration, and the
 * modifiers run in list order on a copy of the merged snapshot to give the shown state. The
 * fixture stores one usb source at volume 0.5 and drives time with a manual clock, so expiry
 * happens only when a test advances it. The tests cover replacement by an equal key, cancel, how a
 * lapsed overlay is dropped, suspend, changes made during a run, and adding the same overlay
 * twice.
 */
#include "Storage/AccountStorage.h"

#include "AccountFixtures.h"
#include "RecordingBacking.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using namespace TestSupport;
using Storage::AccountStorage;
using Overlay = AccountStorage::Overlay;
using Snapshot = AccountStorage::Snapshot;

namespace {

// Two kinds of key that name the same source: they must never replace each other.
struct VolumeKey {
    // VolumeKey and MuteKey hash only the source, so a key of each kind for usb hashes alike. The
    // tests show that they still do not replace each other.
    Storage::SourceInstanceIdentifier source;
    bool operator==(const VolumeKey&) const = default;
};
size_t qHash(const VolumeKey& key, size_t seed = 0) noexcept
{
    return Storage::qHash(key.source, seed);
}
struct MuteKey {
    Storage::SourceInstanceIdentifier source;
    bool operator==(const MuteKey&) const = default;
};
size_t qHash(const MuteKey& key, size_t seed = 0) noexcept
{
    return Storage::qHash(key.source, seed);
}

const Storage::SourceInstanceIdentifier usb = sourceKey(QStringLiteral("r1"), QStringLiteral("usb"));

class OverlayTests : public testing::Test {
protected:
    // The model has no backings and shares the manual clock. It starts with one apply that
    // replaces the sources with usb at volume 0.5.
    OverlayTests()
        : clock(std::make_shared<Core::ManualClock>())
        , model(AccountStorage::create({}, clock))
    {
        AccountStorage::Update update;
        update.sourceInstances = AccountStorage::UpdateMethod<Storage::SourceInstance>::replace(
            {{usb, storedSource(QStringLiteral("r1"), QStringLiteral("usb"), 0.5)}});
        model->apply(update);
    }

    // An expiration relative to the manual clock; a negative duration gives a time that has
    // already passed.
    QDateTime in(std::chrono::milliseconds duration) const { return clock->now().addMSecs(duration.count()); }

    // A modifier that sets the usb source's volume and counts its calls.
    Overlay::Modifier volume(double value, int* calls = nullptr)
    {
        // Checks contains first so the modifier never adds a source through operator[]. The count
        // lets a test see how often the modifier runs.
        return [value, calls](Snapshot& snapshot, Overlay&) {
            if (calls)
                ++*calls;
            if (snapshot.sourceInstances.contains(usb))
                snapshot.sourceInstances[usb].volume = value;
        };
    }

    // Reads the shown store, which includes the overlays, not the merged state before them.
    double shownVolume() const { return model->sourceInstances()->elements().value(usb).volume; }

    std::shared_ptr<Core::ManualClock> clock;
    std::shared_ptr<AccountStorage> model;
};

} // namespace

TEST_F(OverlayTests, AnOverlayWithAnEqualKeyReplacesTheListedOne)
{
    auto other = model->addOverlay(MuteKey{usb}, in(5s), [](Snapshot& snapshot, Overlay&) {
        snapshot.sourceInstances[usb].isMuted = true;
    });
    // first and second have equal keys, so adding second unlinks first.
    auto first = model->addOverlay(VolumeKey{usb}, in(5s), volume(0.7));
    auto second = model->addOverlay(VolumeKey{usb}, in(5s), volume(0.9));

    EXPECT_FALSE(first->isLinked());
    EXPECT_TRUE(second->isLinked());
    // The list ends as other, then second, and first is no longer in it.
    EXPECT_EQ(model->overlays(), (QList<std::shared_ptr<Overlay>>{other, second}));
    EXPECT_EQ(shownVolume(), 0.9);
    EXPECT_TRUE(model->sourceInstances()->elements().value(usb).isMuted); // another kind of key stays

    // The replaced overlay's cancel (its command failed late) leaves the newer one.
    first->cancel();
    EXPECT_EQ(shownVolume(), 0.9);
    EXPECT_EQ(model->overlays().size(), 2);

    second->cancel();
    EXPECT_EQ(shownVolume(), 0.5);
    EXPECT_FALSE(second->isLinked());
    second->cancel(); // a second cancel does nothing
    EXPECT_EQ(model->overlays(), QList<std::shared_ptr<Overlay>>{other});
}

TEST_F(OverlayTests, OverlaysEditACopyInListOrder)
{
    // Without a key each overlay gets a key of its own, so neither replaces the other.
    model->addOverlay(in(5s), volume(0.6));
    auto later = model->addOverlay(in(5s), volume(0.8)); // different random keys: both stay
    EXPECT_EQ(model->overlays().size(), 2);
    // Modifiers run in list order, so the later one writes 0.8 over 0.6.
    EXPECT_EQ(shownVolume(), 0.8); // added later wins
    EXPECT_EQ(model->snapshot().sourceInstances.value(usb).volume, 0.8);
    EXPECT_EQ(model->snapshotBeforeOverlays().sourceInstances.value(usb).volume, 0.5);

    later->cancel();
    EXPECT_EQ(shownVolume(), 0.6);
    // Cancels the remaining 0.6 overlay, leaving none.
    model->overlays().first()->cancel();
    // Exactly the merged state again.
    EXPECT_EQ(model->sourceInstances()->elements(), model->snapshotBeforeOverlays().sourceInstances);
}

// No timer: a lapsed overlay keeps showing until the next run notices it.
TEST_F(OverlayTests, ALapsedOverlayShowsUntilTheNextRunThenIsDropped)
{
    int lapsingCalls = 0;
    // Expires after 2 s.
    auto lapsing = model->addOverlay(VolumeKey{usb}, in(2s), volume(0.7, &lapsingCalls));
    auto lasting = model->addOverlay(MuteKey{usb}, in(5s), [](Snapshot& snapshot, Overlay&) {
        snapshot.sourceInstances[usb].isMuted = true;
    });
    // Two calls: once when it was added, and once more when adding lasting ran every listed
    // modifier again.
    EXPECT_EQ(lapsingCalls, 2);

    clock->advance(2s); // exactly at the expiration: lapsed
    // Lapsed, but nothing has run since, so its volume still shows.
    EXPECT_TRUE(lapsing->isExpired(*clock));
    EXPECT_EQ(shownVolume(), 0.7);
    EXPECT_TRUE(lapsing->isLinked());

    model->apply(AccountStorage::Update{}); // any run: here a delivered update
    // Still 2: the run drops the lapsed overlay before running modifiers, so its modifier is not
    // called again.
    EXPECT_EQ(lapsingCalls, 2);
    EXPECT_EQ(shownVolume(), 0.5);
    EXPECT_FALSE(lapsing->isLinked());
    EXPECT_EQ(model->overlays(), QList<std::shared_ptr<Overlay>>{lasting});
    EXPECT_TRUE(model->sourceInstances()->elements().value(usb).isMuted);
}

TEST_F(OverlayTests, AnOverlayAlreadyLapsedWhenAddedIsDroppedUnappliedButStillPublishes)
{
    int calls = 0;
    int publications = 0;
    auto subscription = model->snapshotPublisher().sink([&](const Snapshot&) { ++publications; });
    // Resets the count after the delivery that came with subscribing, so only the publication
    // caused by addOverlay is counted.
    publications = 0;

    // Already lapsed when added, so its modifier never runs.
    auto overlay = model->addOverlay(in(-1ms), volume(0.9, &calls));
    EXPECT_EQ(calls, 0);
    // Even so, the add publishes once.
    EXPECT_EQ(publications, 1);
    EXPECT_FALSE(overlay->isLinked());
    EXPECT_TRUE(model->overlays().isEmpty());
    EXPECT_EQ(shownVolume(), 0.5);
}

TEST_F(OverlayTests, DistantFutureLastsUntilCanceledOrSuspended)
{
    auto overlay = model->addOverlay(VolumeKey{usb}, Overlay::distantFuture(), volume(0.9));
    // A hundred years on, the overlay has not lapsed.
    clock->advance(std::chrono::hours(24 * 365 * 100));
    model->apply(AccountStorage::Update{});
    EXPECT_EQ(shownVolume(), 0.9);

    // Suspend drops every overlay, so the merged 0.5 shows again.
    model->suspend();
    EXPECT_EQ(shownVolume(), 0.5);
    EXPECT_TRUE(model->overlays().isEmpty());
    // Dropped by the suspend but still linked: its cancel still removes a listed
    // overlay with its key.
    EXPECT_TRUE(overlay->isLinked());
    // Adds an overlay with the same key, which takes the dropped one's place in the list.
    model->addOverlay(VolumeKey{usb}, Overlay::distantFuture(), volume(0.3));
    EXPECT_EQ(shownVolume(), 0.3);
    // The old overlay's cancel removes the listed one with its key, although it was added later,
    // so 0.5 shows again.
    overlay->cancel();
    EXPECT_EQ(shownVolume(), 0.5);
    EXPECT_TRUE(model->overlays().isEmpty());
}

// A change made from inside a run (a subscriber, a modifier) is listed at once but
// shows only at the next run.
TEST_F(OverlayTests, ChangesDuringARunShowAtTheNextRun)
{
    std::shared_ptr<Overlay> addedBySubscriber;
    auto subscription = model->sourceInstances()->elementsPublisher().sink([&](const auto&) {
        // Adds only once, and only during the run that lists the volume overlay.
        if (!addedBySubscriber && model->overlays().size() == 1)
            addedBySubscriber = model->addOverlay(MuteKey{usb}, in(5s), [](Snapshot& snapshot, Overlay&) {
                snapshot.sourceInstances[usb].isMuted = true;
            });
    });
    model->addOverlay(VolumeKey{usb}, in(5s), volume(0.9));
    ASSERT_TRUE(addedBySubscriber);
    EXPECT_EQ(model->overlays().size(), 2);
    // The subscriber added the mute overlay during that run, so it is listed but does not show
    // yet.
    EXPECT_FALSE(model->sourceInstances()->elements().value(usb).isMuted);

    // An explicit run, which makes the mute overlay show.
    model->applyOverlays();
    EXPECT_TRUE(model->sourceInstances()->elements().value(usb).isMuted);
    EXPECT_EQ(shownVolume(), 0.9);
}

TEST_F(OverlayTests, ModifierReceivesItsOwnOverlay)
{
    const Overlay* seen = nullptr;
    // The modifier is handed the overlay object itself, not a copy.
    auto overlay = model->addOverlay(VolumeKey{usb}, in(5s), [&](Snapshot&, Overlay& self) { seen = &self; });
    EXPECT_EQ(seen, overlay.get());
    // Equality compares only the keys: a different expiration and an empty modifier still compare
    // equal.
    EXPECT_TRUE(*overlay == Overlay(VolumeKey{usb}, in(1s), {}));
    EXPECT_FALSE(*overlay == Overlay(MuteKey{usb}, in(5s), {}));
}

TEST_F(OverlayTests, AnOverlayAddedAgainIsListedOnceAndStaysCancelable)
{
    auto overlay = model->addOverlay(VolumeKey{usb}, in(5s), volume(0.9));
    // Adding an overlay that is already listed does not list it a second time.
    model->add(overlay);
    EXPECT_EQ(model->overlays(), QList<std::shared_ptr<Overlay>>{overlay});
    EXPECT_TRUE(overlay->isLinked());
    overlay->cancel();
    EXPECT_TRUE(model->overlays().isEmpty());
    EXPECT_EQ(shownVolume(), 0.5);
}
