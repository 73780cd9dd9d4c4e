#include "Core/DetachedTask.h"
#include "Errors/PerformWithRetry.h"
#include "Errors/RetryAdvisor.h"
#include "Errors/URLError.h"

#include "LogCapture.h"
#include "ManualSleep.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;
using TestSupport::ManualSleep;

namespace {

const bool logCaptureInstalled = TestSupport::LogCapture::install();
const QString label = QStringLiteral("com.olvane.NodraTower.RetryAdvisor");

class NumberedError : public Core::Error {
public:
    explicit NumberedError(int run) : run(run) {}
    QString typeName() const override { return QStringLiteral("NumberedError"); }
    int run;
};

Backoff fixedJitter(const ManualSleep& sleep, double jitter = 0.0)
{
    return Backoff{sleep.sleep(), [jitter] { return jitter; }};
}

// Fails with NumberedError(run) for the first `failures` runs, then gives 42.
struct Flaky {
    std::shared_ptr<int> runs = std::make_shared<int>(0);
    int failures;
    std::function<QCoro::Task<int>()> operation() const
    {
        return [runs = runs, failures = failures]() -> QCoro::Task<int> {
            const int run = ++*runs;
            if (run <= failures)
                throw NumberedError(run);
            co_return 42;
        };
    }
};

int lastErrorRun(QCoro::Task<int> task)
{
    try {
        TestSupport::runTask(std::move(task));
    } catch (const NumberedError& error) {
        return error.run;
    }
    return 0;
}

} // namespace

TEST(Backoff, GrowsExponentiallyWithJitterUnderTheCap)
{
    struct Case {
        qint64 retries;
        double jitter;
        double cap;
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 60, 0.001, "0.001"},          {0, 1000, 60, 1.001, "1.001"},
        {5, 0, 60, 0.032, "0.032"},          {10, 1000, 60, 2.024, "2.024"},
        {14, 0, 60, 16.384, "16.384"},       {15, 1000, 60, 33.768, "33.768"},
        {16, 0, 60, 60, "60.0"},             {200, 500, 60, 60, "60.0"},
        {3, 0, 0.005, 0.005, "0.005"},       {1, 250.5, 60, 0.2525, "0.2525"},
    };
    for (const Case& c : cases) {
        const double seconds = Backoff::delaySeconds(c.retries, c.jitter, c.cap);
        EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.retries;
        EXPECT_EQ(Backoff::describeSeconds(seconds), QString::fromLatin1(c.text)) << c.retries;
    }
    EXPECT_EQ(Backoff::describeSeconds(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
    const Backoff::Jitter jitter = Backoff::randomJitter();
    for (int draw = 0; draw < 1000; ++draw) {
        const double value = jitter();
        ASSERT_GE(value, 0.0);
        ASSERT_LE(value, 1000.0);
    }
}

TEST(PerformWithRetry, RetriesAcceptedErrorsWhileAttemptsRemain)
{
    ASSERT_TRUE(logCaptureInstalled);
    TestSupport::LogCapture log(label);
    ManualSleep sleep;
    Flaky flaky{.failures = 2};
    int asked = 0;
    const auto always = [&](const std::exception_ptr&) { return ++asked, true; };
    EXPECT_EQ(TestSupport::runTask(performWithRetry(5, always, flaky.operation(), fixedJitter(sleep, 1000))), 42);
    EXPECT_EQ(*flaky.runs, 3);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(sleep.requested(), (QList<std::chrono::milliseconds>{1001ms, 1002ms}));
    EXPECT_EQ(log.messages(), QStringList({"attempts = 0, delay = 1.001", "attempts = 1, delay = 1.002"}));

    // Used up: the very error of the last run comes back.
    Flaky hopeless{.failures = 100};
    EXPECT_EQ(lastErrorRun(performWithRetry(3, always, hopeless.operation(), fixedJitter(sleep))), 4);
}

TEST(PerformWithRetry, NoRetryWithoutAttemptsOrAgreement)
{
    TestSupport::LogCapture log(label);
    ManualSleep sleep;
    int asked = 0;
    Flaky once{.failures = 1};
    EXPECT_EQ(lastErrorRun(performWithRetry(0, [&](const std::exception_ptr&) { return ++asked, true; },
                                            once.operation(), fixedJitter(sleep))),
              1);
    EXPECT_EQ(asked, 0);

    Flaky refused{.failures = 1};
    EXPECT_EQ(lastErrorRun(performWithRetry(15, [](const std::exception_ptr&) { return false; },
                                            refused.operation(), fixedJitter(sleep))),
              1);
    EXPECT_TRUE(sleep.requested().isEmpty());
    EXPECT_TRUE(log.entries().isEmpty());
}

TEST(PerformWithRetry, CancellingAWaitEndsWithTheSleepsError)
{
    ManualSleep sleep(ManualSleep::Mode::manual);
    Flaky flaky{.failures = 1};
    Core::CancellationToken token;
    std::optional<bool> cancelled;
    auto run = [](QCoro::Task<int> task, std::optional<bool>& outcome) -> QCoro::Task<void> {
        try {
            co_await std::move(task);
            outcome = false;
        } catch (const Core::CancelledError&) {
            outcome = true;
        }
    };
    auto retried = performWithRetry(15, [](const std::exception_ptr&) { return true; }, flaky.operation(),
                                    fixedJitter(sleep), token);
    Core::runDetached(run(std::move(retried), cancelled), nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sleep.pendingCount() == 1; }));
    token.cancel();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return cancelled.has_value(); }));
    EXPECT_TRUE(*cancelled);
    sleep.releaseAll();
    TestSupport::processEvents();
    EXPECT_EQ(*flaky.runs, 1);
}

TEST(RetryAdvisor, SchedulesRetriesByItsReports)
{
    TestSupport::LogCapture log(label);
    ManualSleep sleep(ManualSleep::Mode::manual);
    RetryAdvisor advisor(60, fixedJitter(sleep));
    int retries = 0;
    advisor.setShouldRetryCallback([&] { ++retries; });

    // Disconnected: one retry with n = 0.
    advisor.failed();
    EXPECT_EQ(advisor.attempts(), 1);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sleep.pendingCount() == 1; }));
    sleep.releaseAll();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return retries == 1; }));

    // A failure that ends a connected period schedules two (n = 0 and n = 1).
    advisor.succeeded();
    EXPECT_TRUE(advisor.isConnected());
    EXPECT_EQ(advisor.attempts(), 0);
    advisor.failed(std::make_exception_ptr(URLError(URLError::timedOut)));
    EXPECT_EQ(advisor.attempts(), 2);
    // A pending retry outlives a later success.
    advisor.succeeded();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sleep.pendingCount() == 2; }));
    sleep.releaseAll();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return retries == 3; }));
    EXPECT_EQ(sleep.requested(), (QList<std::chrono::milliseconds>{1ms, 1ms, 2ms}));

    // Connected: stateChanged only resets; disconnected: it schedules one with n = 0.
    advisor.stateChanged();
    EXPECT_EQ(advisor.attempts(), 0);
    advisor.failed();
    advisor.failed();
    EXPECT_EQ(advisor.attempts(), 3);
    advisor.stateChanged();
    EXPECT_EQ(advisor.attempts(), 1);

    EXPECT_EQ(log.messages(),
              QStringList({"failed", "attempts = 0, delay = 0.001", "Succeeded",
                           "failed with error: URLError(-1001)", "attempts = 0, delay = 0.001",
                           "attempts = 1, delay = 0.002", "Succeeded", "state changed", "failed",
                           "attempts = 0, delay = 0.001", "attempts = 1, delay = 0.002", "failed",
                           "attempts = 2, delay = 0.004", "state changed", "attempts = 0, delay = 0.001"}));
}

TEST(RetryAdvisor, RunsTheCallbackInPlaceWhenDueAndCapsTheDelay)
{
    TestSupport::LogCapture log(label);
    ManualSleep sleep(ManualSleep::Mode::manual);
    RetryAdvisor advisor(2.5, fixedJitter(sleep, 1000));
    QStringList ran;
    advisor.setShouldRetryCallback([&] { ran.append(QStringLiteral("old")); });
    for (int failure = 0; failure < 3; ++failure)
        advisor.failed();
    advisor.setShouldRetryCallback([&] { ran.append(QStringLiteral("new")); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sleep.pendingCount() == 3; }));
    sleep.releaseAll();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, QStringList({"new", "new", "new"}));
    EXPECT_EQ(sleep.requested(), (QList<std::chrono::milliseconds>{1001ms, 1002ms, 1004ms}));
    advisor.failed();
    advisor.failed();
    EXPECT_TRUE(log.messages().contains(QStringLiteral("attempts = 4, delay = 1.016")));
    advisor.failed();
    advisor.failed();
    advisor.failed();
    advisor.failed();
    advisor.failed();
    EXPECT_EQ(log.messages().last(), QStringLiteral("attempts = 9, delay = 1.512"));
    advisor.failed();
    EXPECT_EQ(log.messages().last(), QStringLiteral("attempts = 10, delay = 2.024"));
    advisor.failed();
    EXPECT_EQ(log.messages().last(), QStringLiteral("attempts = 11, delay = 2.5"));
}

TEST(RetryAdvisor, DestroyingItWithdrawsPendingRetries)
{
    ManualSleep sleep(ManualSleep::Mode::manual);
    int retries = 0;
    {
        RetryAdvisor advisor(60, fixedJitter(sleep));
        advisor.setShouldRetryCallback([&] { ++retries; });
        advisor.failed();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return sleep.pendingCount() == 1; }));
    }
    sleep.releaseAll();
    TestSupport::processEvents();
    TestSupport::processEvents();
    EXPECT_EQ(retries, 0);
}

TEST(RetryAdvisor, RealTimerRetriesWithinTheFirstSecond)
{
    RetryAdvisor advisor(60);
    int retries = 0;
    advisor.setShouldRetryCallback([&] { ++retries; });
    advisor.failed();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return retries == 1; }, 5s));
}
