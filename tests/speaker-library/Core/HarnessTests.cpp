/*
 * Checks the test harness itself: runTask returns a coroutine's value or throws TimedOut once its
 * limit passes, leaving the coroutine to end later on its own, and each test starts with empty
 * QSettings, shown by two tests that both write a key and expect none at the start.
 */
#include "TestSupport.h"

#include <QSettings>

#include <qcoro/qcorotimer.h>

namespace {

QCoro::Task<int> answerLater()
{
    QTimer timer;
    timer.start(1);
    co_await timer;
    co_return 42;
}

// Outlasts the time limit but still ends, so the abandoned coroutine is freed.
QCoro::Task<void> tooSlow(bool& ended)
{
    QTimer timer;
    timer.start(300);
    co_await timer;
    ended = true;
}

} // namespace

TEST(Harness, RunsCoroutinesUnderATimeLimit)
{
    EXPECT_EQ(TestSupport::runTask(answerLater()), 42);
    bool ended = false;
    EXPECT_THROW(TestSupport::runTask(tooSlow(ended), std::chrono::milliseconds(20)), TestSupport::TimedOut);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ended; }));
}

TEST(Harness, SettingsStartEmptyInEveryTest)
{
    QSettings settings;
    EXPECT_TRUE(settings.allKeys().isEmpty());
    settings.setValue(QStringLiteral("written"), 1);
}

TEST(Harness, SettingsStartEmptyInEveryTestToo)
{
    QSettings settings;
    EXPECT_TRUE(settings.allKeys().isEmpty());
    settings.setValue(QStringLiteral("written"), 1);
}
