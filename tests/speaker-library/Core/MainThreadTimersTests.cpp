/*
 * Tests Core::MainThreadTimers, where start returns a quint64 handle for a one-shot callback and
 * stop cancels by handle: a stopped timer does not fire, handles differ even when Qt reuses a
 * timer id, stopping a spent, stopped or zero handle leaves newer timers alone, and callbacks run
 * in order of deadline and not before it.
 */
#include "Core/MainThreadTimers.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QStringList>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

TEST(MainThreadTimers, AStoppedTimerNeverRunsAndALateStopLeavesNewerTimersAlone)
{
    namespace Timers = Core::MainThreadTimers;
    QStringList log;
    const quint64 stopped = Timers::start(1ms, [&] { log << QStringLiteral("stopped"); });
    // Stopped before its 1 ms can pass, so once the log holds one entry, that entry is "first".
    Timers::stop(stopped);
    const quint64 first = Timers::start(1ms, [&] { log << QStringLiteral("first"); });
    ASSERT_TRUE(waitUntil([&] { return log.size() == 1; }));

    // Qt hands the id of a finished timer out again; the handles stay apart.
    const quint64 second = Timers::start(5ms, [&] { log << QStringLiteral("second"); });
    EXPECT_NE(second, first);
    EXPECT_NE(second, stopped);
    Timers::stop(first);
    Timers::stop(stopped);
    // first has already fired, stopped has already been stopped and 0 is a handle that start did
    // not return; none of these calls may cancel second.
    Timers::stop(0);
    ASSERT_TRUE(waitUntil([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (QStringList { QStringLiteral("first"), QStringLiteral("second") }));
}

TEST(MainThreadTimers, RunInDeadlineOrderNeverEarlyWhateverOrderTheyStartAndStopIn)
{
    namespace Timers = Core::MainThreadTimers;
    QStringList log;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 lastRanAt = 0;
    Timers::start(120ms, [&] {
        log << QStringLiteral("last");
        lastRanAt = elapsed.elapsed();
    });
    // The 0 ms timer started from this expiry at about 20 ms is due before "middle" at 60 ms, so
    // it runs second.
    Timers::start(20ms, [&] {
        log << QStringLiteral("first");
        // Started from inside an expiry, due before the others still waiting.
        Timers::start(0ms, [&] { log << QStringLiteral("from inside"); });
    });
    const quint64 stopped = Timers::start(10ms, [&] { log << QStringLiteral("stopped"); });
    Timers::start(60ms, [&] { log << QStringLiteral("middle"); });
    Timers::stop(stopped); // the earliest: the others still run on time
    ASSERT_TRUE(waitUntil([&] { return log.size() == 4; }));
    EXPECT_EQ(log, (QStringList { QStringLiteral("first"), QStringLiteral("from inside"), QStringLiteral("middle"),
                                  QStringLiteral("last") }));
    // "last" was due at 120 ms from the start of elapsed, so any smaller reading would mean it ran
    // early.
    EXPECT_GE(lastRanAt, 120);
}
