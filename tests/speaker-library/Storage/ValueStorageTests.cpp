/*
 * Checks a keyed value store that holds a map of elements and a separate list of identifiers. Its
 * per-identifier publisher sends the current value to each new subscriber and then one value per
 * write. Its changes publisher skips writes that leave that element equal. Its wait resolves to an
 * element or times out. The publish helper writes the elements first and then the identifiers read
 * back from the stored map, so identifier subscribers can already look each one up. Several tests
 * count subscribers on the entries subject to show that cancelled subscriptions and finished waits
 * leave none behind.
 */
#include "Storage/Identifiers.h"
#include "Storage/ValueStorage.h"

#include "TestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace std::chrono_literals;
using Storage::RoomIdentifier;

namespace {

// A minimal stored entity: an identifier and a number.
struct Thing {
    using Identifier = RoomIdentifier;
    RoomIdentifier id;
    int value = 0;

    // publish uses identifier() as the map key for each Thing.
    const Identifier& identifier() const { return id; }
    bool operator==(const Thing&) const = default;
};
// Hashes both fields, matching the defaulted equality, so that equal Things also hash alike.
size_t qHash(const Thing& thing, size_t seed = 0) noexcept
{
    return qHashMulti(seed, thing.id, thing.value);
}

using Things = Storage::ValueStorage<Thing>;

RoomIdentifier id(const char* text)
{
    return RoomIdentifier(QString::fromUtf8(text));
}

Thing thing(const char* text, int value)
{
    return Thing{id(text), value};
}

// What the account model does on every publish: elements, then their keys.
void publish(Things& storage, const QList<Thing>& things)
{
    Things::Elements elements;
    for (const Thing& each : things)
        elements.insert(each.identifier(), each);
    storage.setElements(elements);
    // Reads the map back from the storage rather than reusing the local one, so the identifiers
    // are exactly the keys that were stored.
    const auto written = storage.elements();
    // Identifiers are written after elements, so an identifiersPublisher subscriber, which runs
    // during setIdentifiers, already finds every element;
    // IdentifierSubscribersFindEveryIdentifierInElements depends on this order.
    storage.setIdentifiers(Things::Identifiers(written.keyBegin(), written.keyEnd()));
}

} // namespace

TEST(ValueStorageTests, NewStorageIsEmpty)
{
    Things storage;
    EXPECT_TRUE(storage.elements().isEmpty());
    EXPECT_TRUE(storage.identifiers().isEmpty());
    std::vector<std::optional<Thing>> seen;
    // The sink is called at once with the current value, here nullopt because nothing is stored
    // yet.
    auto subscription = storage.publisher(id("a")).sink([&](const std::optional<Thing>& value) { seen.push_back(value); });
    EXPECT_EQ(seen, (std::vector<std::optional<Thing>>{std::nullopt}));
    EXPECT_EQ(storage[id("a")], std::nullopt);
}

TEST(ValueStorageTests, PerIdentifierPublisherSeesEveryWrite)
{
    Things storage;
    publish(storage, {thing("a", 1), thing("b", 1)});
    std::vector<std::optional<Thing>> seen;
    auto subscription = storage.publisher(id("a")).sink([&](const std::optional<Thing>& value) { seen.push_back(value); });
    publish(storage, {thing("a", 1), thing("b", 2)}); // only b changed
    publish(storage, {thing("b", 2)});
    publish(storage, {thing("a", 3)});
    // Four values: the replayed a=1, a=1 again from a write that changed only b, nullopt while a
    // is absent, then a=3. The plain publisher does not filter out equal values.
    EXPECT_EQ(seen, (std::vector<std::optional<Thing>>{thing("a", 1), thing("a", 1), std::nullopt, thing("a", 3)}));
    EXPECT_EQ(storage[id("a")], thing("a", 3));
}

TEST(ValueStorageTests, ChangesPublisherHearsOnlyWritesThatChangedItsElement)
{
    Things storage;
    publish(storage, {thing("a", 1), thing("b", 1)});
    std::vector<std::optional<Thing>> changes;
    std::vector<std::optional<Thing>> every;
    // Unlike publisher, changesPublisher skips writes that leave a equal to the value it last
    // delivered.
    auto changed = storage.changesPublisher(id("a")).sink([&](const std::optional<Thing>& value) { changes.push_back(value); });
    auto all = storage.publisher(id("a")).sink([&](const std::optional<Thing>& value) { every.push_back(value); });
    publish(storage, {thing("a", 1), thing("b", 2)}); // only b changed
    publish(storage, {thing("a", 2), thing("b", 2)});
    storage.setElements(storage.elements()); // the same map again
    publish(storage, {thing("b", 2)});
    publish(storage, {thing("b", 3)});
    storage.modifyElements([](Things::Elements& elements) { elements.insert(id("a"), thing("a", 2)); });
    // Trace: the replay gives a=1; the b-only write is skipped; a=2 is delivered; the same map
    // again is skipped; removing a gives nullopt; b=3 is skipped because a is still absent;
    // modifyElements brings a=2 back.
    EXPECT_EQ(changes, (std::vector<std::optional<Thing>>{thing("a", 1), thing("a", 2), std::nullopt, thing("a", 2)}));
    // Seven values: the replay plus one for each of the five setElements writes and the
    // modifyElements call.
    EXPECT_EQ(every.size(), 7u);
    EXPECT_EQ(every.back(), thing("a", 2));
    // Both publishers subscribe to the one entries subject, so each subscription counts once and
    // cancelling both brings the count to zero.
    EXPECT_EQ(storage.entriesSubject().subscriberCount(), 2u);
    changed.cancel();
    all.cancel();
    EXPECT_EQ(storage.entriesSubject().subscriberCount(), 0u);
}

TEST(ValueStorageTests, ElementsAndIdentifiersAreIndependent)
{
    Things storage;
    storage.setElements({{id("a"), thing("a", 1)}});
    EXPECT_TRUE(storage.identifiers().isEmpty());
    storage.setIdentifiers({id("z")});
    EXPECT_EQ(storage.elements().size(), 1);
    EXPECT_EQ(storage.identifiers(), Things::Identifiers{id("z")});
    // Removing the element leaves the identifier list untouched; neither kind of write updates the
    // other.
    storage.modifyElements([](Things::Elements& elements) { elements.remove(RoomIdentifier(QStringLiteral("a"))); });
    EXPECT_TRUE(storage.elements().isEmpty());
    EXPECT_EQ(storage.identifiers().size(), 1);
}

TEST(ValueStorageTests, IdentifierSubscribersFindEveryIdentifierInElements)
{
    Things storage;
    int lookups = 0;
    int found = 0;
    auto subscription = storage.identifiersPublisher().sink([&](const Things::Identifiers& identifiers) {
        for (const auto& identifier : identifiers) {
            ++lookups;
            found += storage[identifier].has_value() ? 1 : 0;
        }
    });
    publish(storage, {thing("a", 1), thing("b", 2)});
    publish(storage, {thing("c", 3)});
    // The two identifier writes hold 2 + 1 identifiers, and all three are found during delivery
    // because publish stores elements first.
    EXPECT_EQ(lookups, 3);
    EXPECT_EQ(found, 3);
}

TEST(ValueStorageTests, WaitReturnsAPresentElementAtOnce)
{
    Things storage;
    publish(storage, {thing("a", 1)});
    // Even a zero timeout succeeds, because the element is already stored, and the finished wait
    // leaves no subscriber.
    EXPECT_EQ(TestSupport::runTask(storage.wait(id("a"), 0)), thing("a", 1));
    EXPECT_EQ(storage.entriesSubject().subscriberCount(), 0u);
}

TEST(ValueStorageTests, WaitReturnsAnElementWrittenLater)
{
    Things storage;
    // The write at 50ms lacks a, so the wait has to keep listening through it until the second
    // write brings a=7.
    QTimer::singleShot(50ms, [&] { publish(storage, {thing("b", 1)}); });
    QTimer::singleShot(100ms, [&] { publish(storage, {thing("b", 1), thing("a", 7)}); });
    EXPECT_EQ(TestSupport::runTask(storage.wait(id("a"), 5)), thing("a", 7));
    // The wait's subscription is gone: only this one remains.
    std::vector<std::optional<Thing>> seen;
    auto subscription = storage.publisher(id("a")).sink([&](const std::optional<Thing>& value) { seen.push_back(value); });
    // A count of 1 shows that the finished wait removed its own subscription.
    EXPECT_EQ(storage.entriesSubject().subscriberCount(), 1u);
    publish(storage, {});
    // Two values: the replayed a=7, then nullopt after the empty publish.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(ValueStorageTests, WaitTimesOutWithATransientError)
{
    Things storage;
    QTimer::singleShot(20ms, [&] { publish(storage, {thing("b", 1)}); });
    try {
        // The only write, at 20ms, lacks a, so the wait runs out its limit of 0.2.
        TestSupport::runTask(storage.wait(id("a"), 0.2));
        FAIL() << "the wait should time out";
    } catch (const Storage::ValueStorageError& error) {
        EXPECT_EQ(error.errorCase(), Storage::ValueStorageError::Case::timeout);
        // isTransient classes a timeout as transient.
        EXPECT_TRUE(isTransient(error));
    }
    // The timed-out wait also leaves no subscriber behind.
    EXPECT_EQ(storage.entriesSubject().subscriberCount(), 0u);
}
