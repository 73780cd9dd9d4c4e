/*
 * Checks Deadline: start runs the action once after the given time. A new start replaces the one
 * pending before it, and stop or destruction means the action never runs. Waits go through an
 * injected sleep when one is given, and through main-thread timers when none is.
 */
#include "NodraBluetooth/Deadline.h"

#include "ManualSleep.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using NodraBluetooth::Deadline;
using namespace std::chrono_literals;

// On the main thread's timers, as outside tests.
TEST(SetupDeadline, RunsOutOnceUnlessStoppedOrStartedAgain)
{
    int expired = 0;
    Deadline deadline;
    deadline.start(1ms, [&] { ++expired; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return expired > 0; }));
    TestSupport::processEvents();
    EXPECT_EQ(expired, 1);

    int restarted = 0;
    deadline.start(1ms, [&] { restarted += 100; });
    // The second start replaces the first, so restarted ends at 1, not 101.
    deadline.start(1ms, [&] { ++restarted; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return restarted > 0; }));
    EXPECT_EQ(restarted, 1);

    int stopped = 0;
    deadline.start(1ms, [&] { ++stopped; });
    deadline.stop();
    {
        Deadline goneBefore;
        goneBefore.start(1ms, [&] { ++stopped; });
    }
    int later = 0;
    // This later deadline fires only after the stopped and destroyed ones would have, so stopped
    // staying 0 shows they never ran.
    deadline.start(20ms, [&] { ++later; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return later > 0; }));
    EXPECT_EQ(stopped, 0);
}

TEST(SetupDeadline, RunsOnTheInjectedSleep)
{
    TestSupport::ManualSleep clock(TestSupport::ManualSleep::Mode::manual);
    int expired = 0;
    Deadline deadline(clock.sleep());
    deadline.start(15s, [&] { ++expired; });
    EXPECT_EQ(clock.requested(), QList<std::chrono::milliseconds>{15s});
    TestSupport::processEvents();
    EXPECT_EQ(expired, 0);
    clock.releaseAll();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return expired > 0; }));

    deadline.start(15s, [&] { expired += 100; });
    deadline.stop();
    // Stopping also cancels the sleep that was pending.
    EXPECT_EQ(clock.pendingCount(), 0);
    // A wait that ended just before the stop still finds it stopped.
    deadline.start(15s, [&] { expired += 100; });
    // The sleep has ended, but its action has not run yet when stop comes, and it must then do
    // nothing.
    clock.releaseAll();
    deadline.stop();
    TestSupport::processEvents();
    EXPECT_EQ(expired, 1);
}
