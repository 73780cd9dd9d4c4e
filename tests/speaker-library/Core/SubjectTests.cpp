/*
 * Single-threaded tests of the subject types and of Subscription. CurrentValueSubject stores
 * before it notifies and replays its value to each new subscriber. Published notifies before it
 * stores and reports the pending value through latest(). PassthroughSubject reaches only present
 * subscribers and ends once. Subscriptions end when destroyed, overwritten or cleared with their
 * set. The tests also pin down what a delivery does when handlers cancel, subscribe or send during
 * it, and check that KeyedSubject stops looking up keys nobody follows.
 */
#include "Core/CurrentValueSubject.h"
#include "Core/KeyedSubject.h"
#include "Core/PassthroughSubject.h"
#include "Core/Published.h"

#include <gtest/gtest.h>

#include <QHash>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

struct Point {
    int x = 0;
    int y = 0;
};

// A key that counts how often it is hashed: each look-up in a map hashes it once.
struct CountedKey {
    int id = 0;
    // Shared by all keys; each measurement resets it to zero before counting.
    static inline int hashes = 0;
    friend bool operator==(const CountedKey&, const CountedKey&) = default;
    friend std::size_t qHash(const CountedKey& key, std::size_t seed = 0)
    {
        ++hashes;
        return qHash(key.id, seed);
    }
};

} // namespace

TEST(CurrentValueSubject, TellsAfterStoringAndGivesNewSubscribersTheCurrentValue)
{
    Core::CurrentValueSubject<int> subject(1);
    Log log;
    subject.send(2);
    subject.send(3);
    auto subscription = subject.publisher().sink([&](const int& value) {
        log.push_back("got " + std::to_string(value) + ", holder has " + std::to_string(subject.value()));
    });
    subject.send(4);
    subject.send(4); // equal values are delivered too
    // The first entry is the replay of 3 on subscribe, and the holder already has each value by
    // the time the handler runs.
    EXPECT_EQ(log, (Log { "got 3, holder has 3", "got 4, holder has 4", "got 4, holder has 4" }));
    EXPECT_EQ(subject.value(), 4);
}

TEST(CurrentValueSubject, OneSendPerCopyModifyWriteBack)
{
    Core::CurrentValueSubject<Point> subject(Point {});
    std::vector<std::pair<int, int>> seen;
    auto subscription = subject.publisher().sink([&](const Point& point) { seen.emplace_back(point.x, point.y); });
    Point changed = subject.value();
    changed.x = 1;
    changed.y = 2;
    subject.send(changed);
    // {0,0} is the replay on subscribe; the whole modified copy then goes out as one send.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>> { { 0, 0 }, { 1, 2 } }));
}

TEST(CurrentValueSubject, LivesAsLongAsASubscription)
{
    Log log;
    Core::Publisher<int> publisher;
    {
        Core::CurrentValueSubject<int> subject(7);
        // The publisher keeps the subject's state alive, so subscribing after the subject is gone
        // still replays 7.
        publisher = subject.publisher();
    }
    auto subscription = publisher.sink([&](const int& value) { log.push_back(std::to_string(value)); });
    EXPECT_EQ(log, (Log { "7" }));
}

TEST(Published, TellsBeforeStoring)
{
    Core::Published<int> property(1);
    Log log;
    auto subscription = property.publisher().sink([&](const int& value) {
        log.push_back("got " + std::to_string(value) + ", property has " + std::to_string(property.value()));
    });
    property = 2;
    property.set(2);
    // While 2 is delivered, the property still holds 1. set(2) with an equal value delivers again.
    EXPECT_EQ(log, (Log { "got 1, property has 1", "got 2, property has 1", "got 2, property has 2" }));
    EXPECT_EQ(property.value(), 2);
}

TEST(Published, LatestIsWhatANewSubscriberGetsFirst)
{
    Core::Published<int> property(1);
    Log log;
    const auto firstValue = [&] {
        int first = -1;
        // Subscribes and cancels at once, keeping only the first value delivered on subscribe.
        property.publisher().sink([&](const int& value) { first = first < 0 ? value : first; }).cancel();
        return first;
    };
    auto subscription = property.publisher().sink([&](const int& value) {
        log.push_back("got " + std::to_string(value) + ": value " + std::to_string(property.value()) + ", latest "
                      + std::to_string(property.latest()) + ", a new subscriber gets " + std::to_string(firstValue()));
    });
    property = 2;
    // During delivery, value() still gives 1, but latest() and a new subscriber already see 2.
    EXPECT_EQ(log, (Log { "got 1: value 1, latest 1, a new subscriber gets 1",
                          "got 2: value 1, latest 2, a new subscriber gets 2" }));
    EXPECT_EQ(property.latest(), 2);
    EXPECT_EQ(property.value(), 2);
}

TEST(Published, ASubscriberThatSetsAgainKeepsTheNewerValue)
{
    Core::Published<int> property(0);
    Log log;
    auto subscription = property.publisher().sink([&](const int& value) {
        log.push_back(std::to_string(value));
        if (value == 1)
            property = 2;
    });
    property = 1;
    // The nested assignment of 2 runs inside the delivery of 1, and the outer store must not
    // overwrite it with 1 afterwards.
    EXPECT_EQ(log, (Log { "0", "1", "2" }));
    EXPECT_EQ(property.value(), 2);
}

TEST(PassthroughSubject, DeliversToPresentSubscribersInOrderAndEndsOnce)
{
    Core::PassthroughSubject<std::string> subject;
    Log log;
    // Sent before anyone subscribes, so nobody gets it.
    subject.send("before anyone");
    auto first = subject.publisher().sink([&](const std::string& value) { log.push_back("first " + value); },
                                          [&](std::exception_ptr failure) {
                                              log.push_back(failure ? "first failed" : "first finished");
                                          });
    auto second = subject.publisher().sink([&](const std::string& value) { log.push_back("second " + value); });
    subject.send("a");
    second.cancel();
    subject.send("b");
    subject.complete();
    // Ignored after complete(); a subscriber that arrives later gets only the finish.
    subject.send("after the end");
    auto late = subject.publisher().sink([&](const std::string&) { log.push_back("late value"); },
                                         [&](std::exception_ptr) { log.push_back("late finished"); });
    EXPECT_EQ(log, (Log { "first a", "second a", "first b", "first finished", "late finished" }));
    EXPECT_EQ(subject.subscriberCount(), 0u);
}

TEST(Subscription, EndsWhenDestroyedOrClearedWithItsSet)
{
    Core::PassthroughSubject<int> subject;
    Log log;
    Core::SubscriptionSet set;
    {
        auto scoped = subject.publisher().sink([&](const int& value) { log.push_back("scoped " + std::to_string(value)); });
        // store hands the subscription to the set, so it outlives this block while scoped ends
        // with it.
        subject.publisher().sink([&](const int& value) { log.push_back("in set " + std::to_string(value)); }).store(set);
        subject.send(1);
    }
    subject.send(2);
    EXPECT_EQ(subject.subscriberCount(), 1u);
    set.clear();
    subject.send(3);
    EXPECT_EQ(log, (Log { "scoped 1", "in set 1", "in set 2" }));
    EXPECT_EQ(subject.subscriberCount(), 0u);

    Core::Subscription moved = subject.publisher().sink([&](const int&) { log.push_back("moved"); });
    Core::Subscription target = std::move(moved);
    EXPECT_FALSE(moved.isActive());
    subject.send(4);
    // Assigning an empty Subscription cancels the one the target held before.
    target = Core::Subscription(); // assigning ends the old one
    subject.send(5);
    EXPECT_EQ(log.back(), "moved");
    EXPECT_EQ(std::count(log.begin(), log.end(), "moved"), 1);
}

TEST(Subscription, HandlersMayCancelSubscribeAndSendDuringADelivery)
{
    Core::PassthroughSubject<int> subject;
    Log log;
    Core::Subscription self;
    Core::Subscription added;
    self = subject.publisher().sink([&](const int& value) {
        log.push_back("self " + std::to_string(value));
        if (value == 1) {
            self.cancel(); // its own subscription, from inside the delivery
            added = subject.publisher().sink([&](const int& later) { log.push_back("added " + std::to_string(later)); });
            subject.send(2);
        }
    });
    auto other = subject.publisher().sink([&](const int& value) { log.push_back("other " + std::to_string(value)); });
    subject.send(1);
    subject.send(3);
    // The nested send reaches the subscribers present then; the outer send then goes on
    // to those it began with.
    EXPECT_EQ(log, (Log { "self 1", "other 2", "added 2", "other 1", "other 3", "added 3" }));
}

TEST(Subscription, SubscribersKeepTheirOrderAndTheirCancelWhileManyComeAndGo)
{
    Core::PassthroughSubject<int> subject;
    std::vector<int> heard;
    std::vector<Core::Subscription> subscriptions;
    for (int id = 0; id < 60; ++id)
        subscriptions.push_back(subject.publisher().sink([&heard, id](const int&) { heard.push_back(id); }));
    const auto expectHeard = [&](const std::vector<int>& ids) {
        heard.clear();
        subject.send(0);
        EXPECT_EQ(heard, ids);
        EXPECT_EQ(subject.subscriberCount(), ids.size());
    };

    // Most leave, so the list tidies itself; those left are still reached in order
    // and can still leave.
    for (int id = 0; id < 60; ++id)
        if (id % 10 != 0)
            subscriptions[id].cancel();
    // 54 of the 60 cancelled, leaving ids 0, 10, 20, 30, 40 and 50.
    expectHeard({ 0, 10, 20, 30, 40, 50 });
    subscriptions[20].cancel();
    subscriptions[50].cancel();
    // A new subscriber goes after those already present.
    subscriptions.push_back(subject.publisher().sink([&heard](const int&) { heard.push_back(60); }));
    expectHeard({ 0, 10, 30, 40, 60 });

    // A handler that ends many others during a delivery: those not yet reached are
    // skipped, one that joins then is not reached by that value, and afterwards the
    // order and the cancels still hold.
    std::vector<Core::Subscription> crowd;
    Core::Subscription joiner;
    Core::Subscription clearer = subject.publisher().sink([&](const int& value) {
        heard.push_back(-1);
        if (value != 1)
            return;
        // Cancels crowd indices 0, 2 … 28, that is ids 100, 102 … 128, all after this handler in
        // delivery order.
        for (int index = 0; index < 30; index += 2)
            crowd[index].cancel();
        joiner = subject.publisher().sink([&heard](const int&) { heard.push_back(200); });
    });
    for (int id = 100; id <= 130; ++id)
        crowd.push_back(subject.publisher().sink([&heard, id](const int&) { heard.push_back(id); }));
    heard.clear();
    subject.send(1);
    std::vector<int> expected { 0, 10, 30, 40, 60, -1 };
    for (int id = 101; id < 130; id += 2)
        expected.push_back(id);
    // Left after the cancels: odd ids 101 to 129, and then 130; the joiner 200 is not reached by
    // 1.
    expected.push_back(130);
    EXPECT_EQ(heard, expected);

    crowd[1].cancel();
    subscriptions[0].cancel();
    // 101 and 0 have now left; the clearer still pushes -1 for 0, and the joiner now comes last.
    expected = { 10, 30, 40, 60, -1 };
    for (int id = 103; id < 130; id += 2)
        expected.push_back(id);
    expected.push_back(130);
    expected.push_back(200);
    expectHeard(expected);
}

TEST(Subscription, ASubscriberThatCancelsMostOthersDuringADeliveryLeavesTheRestHearingOnce)
{
    // Thirty subscribers; one of them cancels twenty during the delivery of a value,
    // which empties enough slots for the list to tidy itself mid-send, and then lets a
    // newcomer join, which must not hear the value in flight.
    struct Case {
        const char* name;
        int canceller;
        std::vector<int> cancelled;
    };
    const auto range = [](int from, int to) {
        std::vector<int> ids;
        for (int id = from; id < to; ++id)
            ids.push_back(id);
        return ids;
    };
    // Ids 0–9 and 11–20: twenty ids around subscriber 10.
    std::vector<int> around = range(0, 10);
    for (int id : range(11, 21))
        around.push_back(id);
    const Case cases[] = {
        { "the first, those after it", 0, range(1, 21) },
        { "the first, itself and those after it", 0, range(0, 20) },
        { "the twenty-first, those before it", 20, range(0, 20) },
        { "the eleventh, those around it", 10, around },
        { "the last, those before it", 29, range(9, 29) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core::PassthroughSubject<int> subject;
        std::vector<int> heard(30, 0);
        std::vector<Core::Subscription> subscriptions(30);
        std::vector<int> newcomerHeard;
        Core::Subscription newcomer;
        for (int id = 0; id < 30; ++id)
            subscriptions[id] = subject.publisher().sink([&, id](const int& value) {
                ++heard[id];
                if (id != c.canceller || value != 1)
                    return;
                for (int other : c.cancelled)
                    subscriptions[other].cancel();
                newcomer = subject.publisher().sink([&](const int& later) { newcomerHeard.push_back(later); });
            });
        subject.send(1);
        EXPECT_EQ(newcomerHeard, std::vector<int>{}) << "joined during the send of 1";
        for (int id = 0; id < 30; ++id) {
            // Only ids after the canceller that it cancelled miss the value; ids before it already
            // heard, and the canceller itself heard.
            const bool cancelledBeforeItsTurn =
                id > c.canceller && std::find(c.cancelled.begin(), c.cancelled.end(), id) != c.cancelled.end();
            EXPECT_EQ(heard[id], cancelledBeforeItsTurn ? 0 : 1) << "subscriber " << id;
        }
        // 30 − 20 cancelled leaves 10, plus the newcomer makes 11.
        EXPECT_EQ(subject.subscriberCount(), 11u);
        subject.send(2);
        EXPECT_EQ(newcomerHeard, std::vector<int>{2});
    }
}

TEST(KeyedSubject, KeysNobodyFollowsAnyMoreCostASendNothing)
{
    using Subject = Core::KeyedSubject<CountedKey, int>;
    Subject subject;
    const Subject::Values values { { CountedKey { 1 }, 10 }, { CountedKey { 2 }, 20 } };
    const auto lookupsOfASend = [&] {
        CountedKey::hashes = 0;
        subject.send(values);
        return CountedKey::hashes;
    };

    std::vector<Core::Subscription> subscriptions;
    for (int id = 0; id < 500; ++id) {
        // 500 keys, each followed by a publisher and by changes, all dropped at once below.
        subscriptions.push_back(subject.publisher(CountedKey { id }).sink([](const Subject::Entry&) {}));
        subscriptions.push_back(subject.changes(CountedKey { id }).sink([](const Subject::Entry&) {}));
    }
    std::vector<int> heard;
    // Key 2 has no value yet, so the first entry is empty and value_or gives -1; then the send
    // brings 20.
    auto kept = subject.publisher(CountedKey { 2 }).sink([&](const Subject::Entry& entry) { heard.push_back(entry.value_or(-1)); });
    subscriptions.clear();
    // Each send hashes only the keys still followed, not the 500 that ever were.
    EXPECT_LT(lookupsOfASend(), 10); // for the one key still followed, not one per key ever followed
    EXPECT_EQ(heard, (std::vector<int> { -1, 20 }));

    kept.cancel();
    // With no subscribers left, a send looks up nothing at all.
    EXPECT_EQ(lookupsOfASend(), 0);
    EXPECT_EQ(subject.subscriberCount(), 0u);
}
