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

QCoro::Task<void> never()
{
    QTimer timer;
    timer.start(60'000);
    co_await timer;
}

} // namespace

TEST(Harness, RunsCoroutinesUnderATimeLimit)
{
    EXPECT_EQ(TestSupport::runTask(answerLater()), 42);
    EXPECT_THROW(TestSupport::runTask(never(), std::chrono::milliseconds(20)), TestSupport::TimedOut);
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
