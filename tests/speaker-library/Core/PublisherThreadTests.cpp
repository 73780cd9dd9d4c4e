/*
 * Three stress tests for the subscriber list and the publishers built on it. In the first, three
 * threads keep sending on a PassthroughSubject and a CurrentValueSubject while other threads
 * subscribe and cancel through plain and chained publishers. A shared-owned Watch for each
 * subscription counts any handler call that runs after cancel() has returned. The second has
 * handlers send back into their own subject while three threads send, and it detects a deadlock by
 * a deadline. The third uses SubscriberList directly and holds one send inside a delivery with a
 * pair of promises, while the main thread subscribes, sends and cancels.
 */
#include "Core/CurrentValueSubject.h"
#include "Core/PassthroughSubject.h"
#include "Core/SubscriberList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One subscriber's view: calls are counted, and a call after cancel() returned is a fault.
struct Watch {
    // Set by the owning thread only after cancel() has returned; from then on every call is
    // counted as late.
    std::atomic<bool> cancelReturned { false };
    std::atomic<int> calls { 0 };
    // Must point at the test's counter before a delivery can find cancelReturned true, because
    // called() dereferences it only then.
    std::atomic<int>* lateCalls = nullptr;
    void called()
    {
        // The flag is read after the call has begun, so a delivery still running on a sender
        // thread when cancel() returns is also counted as late.
        ++calls;
        if (cancelReturned.load())
            ++*lateCalls;
    }
};

} // namespace

TEST(PublisherThreads, NoDeliveryAfterCancelReturnsWhileOtherThreadsSend)
{
    Core::PassthroughSubject<int> subject;
    Core::CurrentValueSubject<int> current(0);
    std::atomic<bool> stop { false };
    // A flag separate from stop, so the senders keep running until every churning thread has been
    // joined.
    std::atomic<bool> stopSending { false };
    std::atomic<int> lateCalls { 0 };
    std::atomic<long> subscriptions { 0 };
    std::atomic<long> deliveries { 0 };

    std::vector<std::thread> senders;
    // Every sender sends each i to subject, and sends to current only when i % 4 equals its index.
    // Sender 1 sends 1, 5, 9 and so on, and residue 3 never reaches current.
    for (int sender = 0; sender < 3; ++sender)
        senders.emplace_back([&, sender] {
            for (int i = 0; !stopSending.load(); ++i) {
                subject.send(i);
                if (i % 4 == sender)
                    current.send(i);
            }
        });

    // Subscribers that come and go on their own threads, through plain and chained
    // publishers, with handlers that take a little time.
    std::vector<std::thread> threads;
    for (int churner = 0; churner < 3; ++churner)
        threads.emplace_back([&, churner] {
            while (!stop.load()) {
                auto watch = std::make_shared<Watch>();
                watch->lateCalls = &lateCalls;
                // The handler holds the Watch by shared_ptr, so a late delivery after this
                // iteration ends still finds a live Watch to report into.
                auto handler = [watch, &deliveries](const int&) {
                    watch->called();
                    ++deliveries;
                    std::this_thread::yield();
                };
                Core::Subscription subscription;
                switch (churner) {
                case 0:
                    subscription = subject.publisher().sink(handler);
                    break;
                case 1:
                    // Chained form: map adds one and removeDuplicates drops repeats, so the cancel
                    // has to tear down each stage while current is being sent.
                    subscription = current.publisher().map([](const int& v) { return v + 1; }).removeDuplicates().sink(handler);
                    break;
                default:
                    subscription = subject.publisher().merge(current.publisher()).filter([](const int& v) { return v % 2 == 0; }).sink(handler);
                    break;
                }
                // Gives sender threads a chance to deliver between subscribe and cancel, so cancel
                // races real deliveries.
                std::this_thread::yield();
                subscription.cancel();
                watch->cancelReturned = true;
                ++subscriptions;
            }
        });

    // Subscribers that cancel themselves from inside their first delivery.
    threads.emplace_back([&] {
        while (!stop.load()) {
            // The subscription sits in shared state the handler can reach, so the handler can
            // cancel its own subscription.
            struct Holder {
                Core::Subscription subscription;
                std::atomic<bool> ready { false };
                std::atomic<bool> cancelled { false };
            };
            auto holder = std::make_shared<Holder>();
            auto watch = std::make_shared<Watch>();
            watch->lateCalls = &lateCalls;
            // A sender may deliver before this assignment finishes, so the handler does nothing
            // until ready is set below.
            holder->subscription = subject.publisher().sink([holder, watch](const int&) {
                watch->called();
                if (holder->ready.load() && !holder->cancelled.load()) {
                    holder->subscription.cancel();
                    watch->cancelReturned = true;
                    holder->cancelled = true;
                }
            });
            holder->ready = true;
            // Waits for a send to arrive after ready; this is why the senders are stopped only
            // after these threads are joined.
            while (!holder->cancelled.load())
                std::this_thread::yield();
            ++subscriptions;
        }
    });

    std::this_thread::sleep_for(1s); // how long the threads race, not a wait for an effect
    stop = true;
    for (auto& thread : threads)
        thread.join();
    // Stopping the senders first would leave the self-cancelling thread spinning forever at its
    // wait.
    stopSending = true;
    for (auto& thread : senders)
        thread.join();

    EXPECT_EQ(lateCalls.load(), 0);
    // These counts show the threads really raced: many subscriptions came and went and many values
    // arrived.
    EXPECT_GT(subscriptions.load(), 100);
    EXPECT_GT(deliveries.load(), 100);
    // Zero on both subjects means every cancel removed its entry, including the upstream entries
    // of merged and chained publishers.
    EXPECT_EQ(subject.subscriberCount(), 0u);
    EXPECT_EQ(current.subscriberCount(), 0u);
}

TEST(PublisherThreads, HandlersThatSendToTheirOwnSubjectWhileOthersSendDoNotDeadlock)
{
    Core::PassthroughSubject<int> subject;
    std::atomic<long> echoes { 0 };
    // Only non-negative values echo. The echoed -1 reaches this handler again and stops there, so
    // each sent value gives exactly one echo.
    auto echo = subject.publisher().sink([&](const int& value) {
        if (value >= 0) {
            subject.send(-1);
            ++echoes;
        }
    });
    // Multiples of three send -3, which passes the filter but is negative, so it sends nothing
    // more; -1 % 3 is -1, so -1 never passes.
    auto chained = subject.publisher().filter([](const int& v) { return v % 3 == 0; }).sink([&](const int& value) {
        if (value >= 0)
            subject.send(-3);
    });
    std::atomic<int> finished { 0 };
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 3; ++sender)
        senders.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
                subject.send(i);
            ++finished;
        });
    // A deadlock shows as senders that never finish; give them far more than enough time.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (finished.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // Joining stuck threads would hang forever, so after the failure is recorded the process is
    // aborted.
    if (finished.load() < 3) {
        ADD_FAILURE() << "senders are stuck";
        std::abort();
    }
    for (auto& thread : senders)
        thread.join();
    // 3 senders × 20000 values = 60000 echoes; the -1 and -3 sends are not counted.
    EXPECT_EQ(echoes.load(), 60000);
}

TEST(PublisherThreads, CancelledSlotsAreReclaimedWhileAnotherThreadsSendIsStillRunning)
{
    // One thread's send is held inside a delivery while this thread sends, subscribes
    // and cancels: the list must tidy itself all the same, and the held send must go
    // on to reach, once each, the subscribers it began with that are still there.
    using List = Core::detail::SubscriberList<int>;
    const auto list = std::make_shared<List>();
    constexpr int steadyCount = 40;
    // Rounds sent from this thread start at 1, so only the held send carries 0.
    constexpr int held = 0; // the value the other thread sends
    std::vector<std::atomic<int>> heldHeard(steadyCount);
    std::vector<std::atomic<int>> othersHeard(steadyCount);
    std::atomic<int> goneHeardHeld { 0 };
    std::atomic<int> passersHeardHeld { 0 };
    std::promise<void> inside;
    std::promise<void> release;
    // Given as each add's second argument; the counts below assume that no value arrives at
    // subscription.
    const auto noFirstValue = [] { return std::optional<int>(); };

    const auto steady = [&](int id) {
        return list->add(Core::Observer<int> { [&, id](const int& value) { ++(value == held ? heldHeard : othersHeard)[id]; }, {} },
                         noFirstValue);
    };
    const auto goner = [&] {
        return list->add(Core::Observer<int> { [&](const int& value) { goneHeardHeld += value == held; }, {} }, noFirstValue);
    };
    // Half the steady subscribers before the one that holds the send, half after, each
    // beside one that leaves while the send is held.
    std::vector<Core::Subscription> steadies;
    std::vector<Core::Subscription> goners;
    // Resulting order: goner and steady pairs for ids 0–19, then the holder, then pairs for ids
    // 20–39.
    for (int id = 0; id < steadyCount / 2; ++id) {
        goners.push_back(goner());
        steadies.push_back(steady(id));
    }
    auto holder = list->add(Core::Observer<int> { [&](const int& value) {
                                if (value != held)
                                    return;
                                inside.set_value();
                                release.get_future().wait();
                            },
                                                  {} },
                            noFirstValue);
    for (int id = steadyCount / 2; id < steadyCount; ++id) {
        goners.push_back(goner());
        steadies.push_back(steady(id));
    }

    // This send reaches goners and steadies 0–19, then blocks inside the holder until release is
    // set.
    std::thread sender([&] { list->send(held); });
    inside.get_future().wait();
    // Cancels all 40 goners while that send is held; the 20 after the holder must not be reached
    // by it.
    goners.clear();
    // After the goners leave, this covers the 40 steady subscribers and the holder (41). That
    // makes the bound 3 × 42 = 126 slots.
    const std::size_t live = list->count();
    std::size_t mostSlots = 0;
    constexpr int rounds = 2000;
    for (int round = 1; round <= rounds; ++round) {
        auto passer = list->add(Core::Observer<int> { [&](const int& value) { passersHeardHeld += value == held; }, {} },
                                noFirstValue);
        // Each steady subscriber hears every round, the holder returns at once for non-held
        // values, and the passer hears only this round.
        list->send(round);
        passer.cancel();
        // Without reclamation, 40 goner slots plus 2000 passer slots would push this far past the
        // bound.
        mostSlots = std::max(mostSlots, list->slotCount());
    }
    // Released only after the churn, so the held send then finishes with steadies 20–39.
    release.set_value();
    sender.join();

    EXPECT_LE(mostSlots, 3 * (live + 1));
    EXPECT_EQ(list->count(), live);
    for (int id = 0; id < steadyCount; ++id) {
        EXPECT_EQ(heldHeard[id].load(), 1) << "steady subscriber " << id;
        EXPECT_EQ(othersHeard[id].load(), rounds) << "steady subscriber " << id;
    }
    // 20 goners sat before the holder and heard 0; the 20 after it were cancelled before the send
    // got to them.
    EXPECT_EQ(goneHeardHeld.load(), steadyCount / 2); // only those before the holder
    EXPECT_EQ(passersHeardHeld.load(), 0);
}
