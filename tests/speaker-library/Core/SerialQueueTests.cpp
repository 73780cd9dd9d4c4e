/*
 * Tests SerialQueue and MainThread: async tasks run in submission order on one worker thread, and
 * sync waits and returns its task's result. Exceptions thrown in sync reach the caller, while one
 * thrown in an async task leaves the queue working. Destruction runs everything queued, and a
 * nested sync on the queue's own thread aborts. MainThread::post runs tasks later on the main
 * thread, in the order they were posted.
 */
#include "Core/MainThread.h"
#include "Core/SerialQueue.h"

#include "TestSupport.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(SerialQueue, RunsTasksInOrderOnOneThreadAndSyncWaitsForThem)
{
    Core::SerialQueue queue(QStringLiteral("com.olvane.tests.queue"));
    std::vector<int> order; // touched only on the queue
    std::thread::id workerId;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            order.push_back(i);
            EXPECT_TRUE(queue.isCurrent());
            // The first task records the worker thread, and every later task must match it.
            if (i == 0)
                workerId = std::this_thread::get_id();
            EXPECT_EQ(std::this_thread::get_id(), workerId);
        });
    // The queue is serial, so this runs after all 100 tasks; sync's wait also makes reading order
    // from this thread afterwards race-free.
    const std::size_t seen = queue.sync([&] { return order.size(); });
    EXPECT_EQ(seen, 100u);
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.label(), QStringLiteral("com.olvane.tests.queue"));
}

TEST(SerialQueue, SyncRethrowsAndTheQueueGoesOn)
{
    Core::SerialQueue queue(QStringLiteral("com.olvane.tests.failing"));
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
    // An async task that throws must not stop the worker; the sync that follows proves later tasks
    // still run.
    queue.async([] { throw std::runtime_error("logged, not fatal"); });
    EXPECT_EQ(queue.sync([] { return 7; }), 7);
}

TEST(SerialQueue, DestructionRunsWhatWasQueued)
{
    std::atomic<int> ran = 0;
    {
        Core::SerialQueue queue(QStringLiteral("com.olvane.tests.drain"));
        // No sync here, so only the destructor at the end of the block can make ran reach 50.
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran, 50);
}

TEST(SerialQueueDeathTest, SyncFromItsOwnThreadAbortsInsteadOfHanging)
{
    // The "threadsafe" style re-runs the test in a fresh process, which a process that already has
    // threads needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Core::SerialQueue queue(QStringLiteral("com.olvane.tests.self"));
            queue.sync([&] { queue.sync([] {}); });
        },
        "own queue");
}

TEST(MainThread, PostRunsLaterOnTheMainThreadInOrder)
{
    EXPECT_TRUE(Core::MainThread::isCurrent());
    std::vector<QString> log;
    Core::MainThread::post([&] { log.push_back(QStringLiteral("first")); });
    std::thread other([&] {
        EXPECT_FALSE(Core::MainThread::isCurrent());
        Core::MainThread::post([&] {
            EXPECT_TRUE(Core::MainThread::isCurrent());
            log.push_back(QStringLiteral("from worker"));
        });
    });
    other.join();
    // Runs before either posted task, because posted tasks wait until control gets back to the
    // main thread's event processing.
    log.push_back(QStringLiteral("caller continues"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return log.size() == 3; }));
    EXPECT_EQ(log, (std::vector<QString> { QStringLiteral("caller continues"), QStringLiteral("first"),
                                           QStringLiteral("from worker") }));
}
