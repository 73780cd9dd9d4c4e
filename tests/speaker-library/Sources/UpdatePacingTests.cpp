/*
 * Checks how values are paced on their way out. ThrottlingUpdater hands values to its callback at
 * most once per interval: the first value after a quiet spell goes out at once, and only the
 * newest value from the rest of the interval goes out when it ends. SynchronousUpdater keeps one
 * update in flight and holds only the newest value that arrives meanwhile. Its completion, even
 * one called on another thread, acts on the main queue's next turn. The last test chains a
 * throttle into a synchronous updater against a speaker that answers slowly. The runFor and feed
 * helpers keep the Qt event loop running so that timers can fire.
 */
#include "Sources/SynchronousUpdater.h"
#include "Sources/ThrottlingUpdater.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <thread>
#include <vector>

using namespace std::chrono_literals;
using TestSupport::processEvents;
using TestSupport::waitUntil;

namespace {

// Long enough that a test's own steps never outlast an interval on a busy machine.
constexpr double interval = 0.2;

// Runs the event loop for a while, so that anything due within it happens.
void runFor(std::chrono::milliseconds duration)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Handles events in passes of at most 10 ms until the duration has passed, so timers due
    // within it can fire and the loop ends soon after the deadline.
    while (elapsed.elapsed() < duration.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

// An updater whose updates end when the test calls their completions.
struct RecordingUpdater {
    // Holds the values in the order they were sent; entry i of completions ends the update of
    // sent[i].
    std::vector<int> sent;
    std::vector<std::function<void()>> completions;
    // The callback stores done instead of calling it, so each update stays in flight until the
    // test calls its completion. The lambda captures this, so the struct must stay where it was
    // built.
    std::shared_ptr<SynchronousUpdater<int>> updater =
        SynchronousUpdater<int>::create([this](int value, std::function<void()> done) {
            sent.push_back(value);
            completions.push_back(std::move(done));
        });
};

// Hands the values 0 to count - 1 to the setter, one every few milliseconds, from a
// timer; returns when the last one is in.
void feed(int count, std::chrono::milliseconds every, const std::function<void(int)>& set)
{
    // next and timer are locals captured by reference. That holds only because waitUntil keeps the
    // event loop turning here until the timer has stopped itself after the last value.
    int next = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        set(next++);
        if (next == count)
            timer.stop();
    });
    // For example, 100 values every 5 ms take about 500 ms, well inside the 10 s limit.
    timer.start(every);
    ASSERT_TRUE(waitUntil([&] { return !timer.isActive(); }, 10s));
}

} // namespace

// The interval is truncated, not rounded: 1/15 s is 66.67 ms and gives 66, 0.0015 s gives 1, and
// 0.0004 s gives 0.
TEST(ThrottlingUpdater, IntervalIsTruncatedToWholeMilliseconds)
{
    const struct {
        double seconds;
        long long milliseconds;
    } rows[] = { { 1.0 / 15, 66 }, { 1.0 / 30, 33 }, { 5.0, 5000 }, { 0.0015, 1 }, { 0.0004, 0 } };
    for (const auto& row : rows)
        EXPECT_EQ(ThrottlingUpdater<int>::intervalMilliseconds(row.seconds).count(), row.milliseconds)
            << row.seconds;
}

TEST(ThrottlingUpdater, BurstGivesTheFirstAtOnceAndTheLastWhenTheIntervalEnds)
{
    std::vector<int> delivered;
    ThrottlingUpdater<int> updater(interval, [&](int value) { delivered.push_back(value); });
    // The updater starts idle, so 1 is delivered inside setValue itself.
    updater.setValue(1);
    EXPECT_EQ(delivered, std::vector<int> { 1 }) << "after a quiet spell the first value waits for no later turn";
    // 2 and 3 arrive within the same interval; 3 replaces 2, so 2 is never delivered.
    updater.setValue(2);
    updater.setValue(3);
    // The interval has not ended yet, so a pass of the event loop delivers nothing more.
    processEvents();
    EXPECT_EQ(delivered, std::vector<int> { 1 });
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }));
    // Two more intervals of 200 ms show that no extra delivery follows the newest value.
    runFor(2 * 200ms);
    EXPECT_EQ(delivered, (std::vector<int> { 1, 3 }));
}

TEST(ThrottlingUpdater, AbsentValueIsNeverPassedOnAndLeavesTheKeptOne)
{
    std::vector<int> delivered;
    ThrottlingUpdater<int> updater(interval, [&](int value) { delivered.push_back(value); });
    updater.setValue(1);
    processEvents();
    updater.setValue(2);
    // Clearing empties value() at once, yet the 2 already kept still goes out when the interval
    // ends.
    updater.setValue(std::nullopt);
    EXPECT_EQ(updater.value(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }));
    runFor(2 * 200ms);
    EXPECT_EQ(delivered, (std::vector<int> { 1, 2 }));
}

TEST(ThrottlingUpdater, EqualValuesAfterAQuietPeriodAreBothDelivered)
{
    std::vector<int> delivered;
    // A 50 ms interval, so the wait of 150 ms below spans three intervals and the second 7 comes
    // after a quiet spell.
    ThrottlingUpdater<int> updater(0.05, [&](int value) { delivered.push_back(value); });
    updater.setValue(7);
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));
    runFor(150ms);
    // Values are not compared with the last one delivered, so an equal value is passed on again.
    updater.setValue(7);
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered, (std::vector<int> { 7, 7 }));
}

TEST(ThrottlingUpdater, ValueKeptWhenTheUpdaterGoesAwayIsDropped)
{
    std::vector<int> delivered;
    auto updater = std::make_unique<ThrottlingUpdater<int>>(interval, [&](int value) { delivered.push_back(value); });
    updater->setValue(1);
    processEvents();
    updater->setValue(2);
    // The updater is destroyed with 2 still waiting for its interval; the run that follows shows
    // the callback is never called for it.
    updater.reset();
    runFor(2 * 200ms);
    EXPECT_EQ(delivered, std::vector<int> { 1 });
}

TEST(ThrottlingUpdater, SubscribersSeeTheValueBeforeItIsStored)
{
    ThrottlingUpdater<int> updater(interval, [](int) {});
    std::vector<std::optional<int>> seenDuringDelivery;
    // By the end of setValue(4) this sink has been called twice, and value() was still empty both
    // times, so subscribers are notified before the value is stored.
    Core::Subscription subscription = updater.valuePublisher().sink([&](const std::optional<int>&) {
        seenDuringDelivery.push_back(updater.value());
    });
    updater.setValue(4);
    EXPECT_EQ(seenDuringDelivery, (std::vector<std::optional<int>> { std::nullopt, std::nullopt }));
    EXPECT_EQ(updater.value(), 4);
}

TEST(ThrottlingUpdater, SteadyStreamIsPacedToOneValuePerIntervalAndEndsWithTheNewest)
{
    // 1/15 s truncates to 66 ms; every gap between deliveries is measured against it.
    const auto pace = ThrottlingUpdater<int>::intervalMilliseconds(1.0 / 15);
    std::vector<std::pair<int, qint64>> delivered;
    QElapsedTimer clock;
    clock.start();
    ThrottlingUpdater<int> updater(1.0 / 15, [&](int value) { delivered.emplace_back(value, clock.elapsed()); });

    // 100 values at 5 ms apart take about 500 ms, which allows about eight deliveries at one per
    // 66 ms; the bound of 50 below is loose.
    feed(100, 5ms, [&](int value) { updater.setValue(value); });
    ASSERT_TRUE(waitUntil([&] { return !delivered.empty() && delivered.back().first == 99; }, 5s));
    // About 198 ms, long enough for any delivery that should not happen to show up.
    runFor(3 * pace);

    EXPECT_EQ(delivered.front().first, 0);
    EXPECT_EQ(delivered.back().first, 99);
    for (std::size_t i = 1; i < delivered.size(); ++i) {
        EXPECT_LT(delivered[i - 1].first, delivered[i].first);
        // Timers may fire a millisecond early; never a whole interval.
        EXPECT_GE(delivered[i].second - delivered[i - 1].second, pace.count() - 2) << "at " << i;
    }
    // Far fewer deliveries than the 100 values fed, so the values in between were skipped.
    EXPECT_LT(delivered.size(), 50u);
}

TEST(SynchronousUpdater, ValuesArrivingDuringAnUpdateWaitAndOnlyTheNewestIsSent)
{
    RecordingUpdater recording;
    auto& [sent, completions, updater] = recording;

    updater->update(1);
    EXPECT_EQ(sent, std::vector<int> { 1 }) << "sent before update() returns";
    updater->update(2);
    updater->update(3);
    EXPECT_EQ(sent, std::vector<int> { 1 });
    EXPECT_EQ(updater->pendingValue(), 3);

    // Ends the update of 1. The next send waits for the main queue, so 3 is not sent inside this
    // call.
    completions[0]();
    EXPECT_EQ(sent, std::vector<int> { 1 }) << "completion acts on the main queue's next turn";
    processEvents();
    EXPECT_EQ(sent, (std::vector<int> { 1, 3 }));
    // 3 is now the update in flight, so the updater is still busy and nothing else is waiting.
    EXPECT_TRUE(updater->isApplyingUpdate());
    EXPECT_EQ(updater->pendingValue(), std::nullopt);

    completions[1]();
    processEvents();
    EXPECT_FALSE(updater->isApplyingUpdate());
    updater->update(4);
    EXPECT_EQ(sent, (std::vector<int> { 1, 3, 4 })) << "idle again: the next value goes out at once";
}

TEST(SynchronousUpdater, CompletionFromAnotherThreadTakesEffectOnTheMainThread)
{
    std::vector<int> sent;
    std::function<void()> pendingCompletion;
    auto updater = SynchronousUpdater<int>::create([&](int value, std::function<void()> done) {
        // Each send runs on the main thread, including the one started by a completion that was
        // called on another thread.
        EXPECT_TRUE(Core::MainThread::isCurrent());
        sent.push_back(value);
        pendingCompletion = std::move(done);
    });
    updater->update(1);
    // The completion is copied into the thread and joined, so it has run before the next line; its
    // effect still waits for the main queue.
    std::thread([completion = pendingCompletion] { completion(); }).join();
    EXPECT_TRUE(updater->isApplyingUpdate());
    updater->update(2); // before the main queue's next turn: waits, and that completion sends it
    EXPECT_EQ(sent, std::vector<int> { 1 });
    processEvents();
    EXPECT_EQ(sent, (std::vector<int> { 1, 2 }));
}

TEST(SynchronousUpdater, SecondCallOfOneCompletionDoesNotEndTheNextUpdate)
{
    RecordingUpdater recording;
    auto& [sent, completions, updater] = recording;
    updater->update(1);
    // The first call ends the update of 1.
    completions[0]();
    processEvents();
    updater->update(2);
    // Calling the same completion again while 2 is in flight changes nothing, because a completion
    // ends only its own update.
    completions[0]();
    processEvents();
    EXPECT_TRUE(updater->isApplyingUpdate()) << "the update of 2 is still in flight";
    // 3 waits because 2 is still in flight.
    updater->update(3);
    EXPECT_EQ(sent, (std::vector<int> { 1, 2 }));
}

TEST(UpdatePacing, SliderDragThroughThrottleAndUpdaterKeepsOneCommandInFlightAndSendsTheLast)
{
    // A speaker that takes 40 ms per command, answering from a timer.
    int inFlight = 0;
    int mostInFlight = 0;
    std::vector<int> sent;
    auto updater = SynchronousUpdater<int>::create([&](int value, std::function<void()> done) {
        sent.push_back(value);
        // mostInFlight records the highest number of commands that were ever running at the same
        // time.
        mostInFlight = std::max(mostInFlight, ++inFlight);
        // Each command finishes 40 ms later from a timer. Capturing inFlight by reference works
        // only because the test waits until it is back to zero.
        QTimer::singleShot(40, [&inFlight, done] {
            --inFlight;
            // The completion is called on another thread and joined, so it has run before the
            // timer slot returns.
            std::thread(done).join(); // outcomes arrive off the main thread
        });
    });
    // The throttle allows about one value per 16 ms, while the speaker needs 40 ms per command, so
    // the synchronous updater has to absorb the difference.
    ThrottlingUpdater<int> throttle(1.0 / 60, [updater](int value) { updater->update(value); });

    // 60 values at 3 ms apart take about 180 ms.
    feed(60, 3ms, [&](int value) { throttle.setValue(value); });
    ASSERT_TRUE(waitUntil([&] { return !sent.empty() && sent.back() == 59 && inFlight == 0; }, 5s));
    runFor(200ms);

    // Never more than one command at a time, even though both the throttle and the speaker fall
    // behind the feed.
    EXPECT_EQ(mostInFlight, 1);
    EXPECT_EQ(sent.front(), 0);
    EXPECT_EQ(sent.back(), 59);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    // Of the 60 values, fewer than 30 reach the speaker.
    EXPECT_LT(sent.size(), 30u) << "values in between are skipped";
}
