/*
 * Tests the coroutine helpers: detached tasks, bridges that turn a start function taking a
 * completion into something a coroutine can await, shared tasks, cancellation tokens and
 * cancellable sleeps. Most tests drive a coroutine to its end with TestSupport::runTask, which
 * rethrows the coroutine's failure, or poll a condition with waitUntil while timers and queued
 * calls get their turn. afterTimer supplies work that ends on a later turn of the event loop. A
 * SerialQueue calls completions back off the main thread, so the tests can check that coroutines
 * resume on the main thread.
 */
#include "Core/CallbackBridge.h"
#include "Core/Cancellation.h"
#include "Core/DetachedTask.h"
#include "Core/SerialQueue.h"
#include "Core/SharedTask.h"
#include "Core/Sleep.h"

#include "TestSupport.h"

#include <qcoro/qcorotimer.h>

#include <QThread>

#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The failure these tests throw and expect back unchanged, as the same type, after it crosses a
// detached task, a callback bridge or a shared task.
class SampleError : public Core::Error {
public:
    QString typeName() const override { return QStringLiteral("SampleError"); }
};

// The timer is a local of the coroutine frame, so it lives across the co_await; then() runs on the
// turn the timer fires, and anything it throws becomes the task's failure, as the second
// runDetached call relies on.
QCoro::Task<void> afterTimer(std::chrono::milliseconds delay, std::function<void()> then)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    then();
}

} // namespace

// The test keeps neither task, so a finished flag shows that runDetached keeps each frame alive
// until it ends; the throwing task's SampleError reaches its handler as an exception_ptr.
TEST(DetachedTask, KeepsRunningWithoutAnOwnerAndReportsItsFailure)
{
    bool finished = false;
    std::exception_ptr failure;
    Core::runDetached(afterTimer(5ms, [&] { finished = true; }), [&](std::exception_ptr e) { failure = e; });
    Core::runDetached(afterTimer(5ms, [] { throw SampleError(); }), [&](std::exception_ptr e) { failure = e; });
    // Both are needed: the flag set by the first task and the failure captured from the second.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished && failure; }));
    EXPECT_THROW(std::rethrow_exception(failure), SampleError);
}

// start calls done twice before it returns; the expected log shows that only the first value, 3,
// is taken and that the coroutine resumes only after start has returned.
TEST(CallbackBridge, NeverResumesInsideStartEvenWhenCalledBackAtOnce)
{
    std::vector<QString> log;
    auto task = [&]() -> QCoro::Task<void> {
        std::function<void(Core::Completion<int>)> start = [&](Core::Completion<int> done) {
            done(Core::Result<int>::success(3));
            done(Core::Result<int>::success(4)); // ignored
            log.push_back(QStringLiteral("start returns"));
        };
        const int value = co_await Core::awaitCallback<int>(std::move(start));
        log.push_back(QStringLiteral("resumed with %1").arg(value));
    };
    TestSupport::runTask(task());
    EXPECT_EQ(log, (std::vector<QString> { QStringLiteral("start returns"), QStringLiteral("resumed with 3") }));
}

// keepAlive is captured by the start function; a use count of 1 after the await shows that fetch,
// moved into awaitCallback, and every copy of it were released by the time the coroutine resumed.
TEST(CallbackBridge, ResumesOnTheAwaitingThreadAndCarriesFailures)
{
    Core::SerialQueue queue(QStringLiteral("com.olvane.tests.bridge"));
    auto task = [&]() -> QCoro::Task<void> {
        // The starts are named: g++ 12 destroys capturing lambdas made inside a co_await twice.
        auto keepAlive = std::make_shared<int>(0);
        std::function<void(Core::Completion<QString>)> fetch = [&queue, keepAlive](Core::Completion<QString> done) {
            // done is called from the queue, off the main thread; the check on the thread at 270
            // shows that the coroutine still resumes on the main thread.
            queue.async([done] { done(Core::Result<QString>::success(QStringLiteral("from the queue"))); });
        };
        const QString value = co_await Core::awaitCallback<QString>(std::move(fetch));
        EXPECT_EQ(keepAlive.use_count(), 1);
        EXPECT_EQ(value, QStringLiteral("from the queue"));
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        std::function<void(Core::Completion<void>)> fail = [&queue](Core::Completion<void> done) {
            // The failure result carries an exception_ptr; the co_await at 274 rethrows it, so
            // runTask throws SampleError at 276.
            queue.async([done] { done(Core::Result<void>::failure(std::make_exception_ptr(SampleError()))); });
        };
        co_await Core::awaitCallback<void>(std::move(fail));
    };
    EXPECT_THROW(TestSupport::runTask(task()), SampleError);
}

// Three ways a completion can arrive for awaitCallbackPromptly: inside start (deferred, like
// awaitCallback), later on the awaiting thread (resumed inside that call) and on another thread
// (resumed later on the awaiting one).
TEST(CallbackBridge, PromptlyResumesWithinALaterCompletionOnItsOwnThread)
{
    std::vector<QString> log;
    Core::Completion<int> later;
    Core::SerialQueue queue(QStringLiteral("com.olvane.tests.prompt"));
    auto task = [&]() -> QCoro::Task<void> {
        // Called back within start: resumed on a later turn, as awaitCallback does.
        std::function<void(Core::Completion<int>)> atOnce = [&](Core::Completion<int> done) {
            done(Core::Result<int>::success(1));
            log.push_back(QStringLiteral("start returns"));
        };
        log.push_back(QStringLiteral("resumed with %1").arg(co_await Core::awaitCallbackPromptly<int>(std::move(atOnce))));
        // Called back later on this thread: resumed within that call.
        std::function<void(Core::Completion<int>)> kept = [&](Core::Completion<int> done) { later = done; };
        log.push_back(QStringLiteral("resumed with %1").arg(co_await Core::awaitCallbackPromptly<int>(std::move(kept))));
        // Called back on another thread: resumed on this one.
        std::function<void(Core::Completion<int>)> queued = [&](Core::Completion<int> done) {
            queue.async([done] { done(Core::Result<int>::success(3)); });
        };
        log.push_back(QStringLiteral("resumed with %1").arg(co_await Core::awaitCallbackPromptly<int>(std::move(queued))));
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
    };
    // Creating the task runs it up to its first suspension; waitUntil then lets the first case
    // finish and the second await store its completion in later.
    auto running = task();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return static_cast<bool>(later); }));
    // Called on the main thread from the test itself, so the coroutine resumes inside this call:
    // "resumed with 2" is logged before "completion returns".
    later(Core::Result<int>::success(2));
    log.push_back(QStringLiteral("completion returns"));
    // runTask drives the rest, including the third await, whose completion comes from the queue's
    // thread.
    TestSupport::runTask(std::move(running));
    EXPECT_EQ(log, (std::vector<QString> { QStringLiteral("start returns"), QStringLiteral("resumed with 1"),
                                           QStringLiteral("resumed with 2"), QStringLiteral("completion returns"),
                                           QStringLiteral("resumed with 3") }));
}

// Two waiters started together and one late waiter all get 11, while runs stays at 1: the work
// runs once and its result is kept.
TEST(SharedTask, RunsTheWorkOnceForEveryWaiter)
{
    int runs = 0;
    auto work = [&]() -> QCoro::Task<int> {
        ++runs;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(5ms);
        co_await timer;
        co_return 11;
    };
    Core::SharedTask<int> shared(work());
    // waiter takes the SharedTask by value; since runs stays 1, these copies wait on the same work
    // rather than starting it again.
    auto waiter = [](Core::SharedTask<int> task) -> QCoro::Task<int> { co_return co_await task.wait(); };
    auto all = [&]() -> QCoro::Task<std::vector<int>> {
        // Both waiters start before either is awaited, so both are waiting while the timer inside
        // the work is still running.
        auto first = waiter(shared);
        auto second = waiter(shared);
        std::vector<int> values;
        values.push_back(co_await std::move(first));
        values.push_back(co_await std::move(second));
        co_return values;
    };
    EXPECT_EQ(TestSupport::runTask(all()), (std::vector<int> { 11, 11 }));
    EXPECT_TRUE(shared.isFinished());
    // The work has finished, so this wait gets the kept value without running anything again.
    EXPECT_EQ(TestSupport::runTask(shared.wait()), 11); // late waiter, at once
    EXPECT_EQ(runs, 1);
}

// The first wait is awaited to its end; the second starts only after the work has already failed
// and still rethrows the same type.
TEST(SharedTask, SharesTheFailure)
{
    auto work = []() -> QCoro::Task<void> {
        std::function<void()> nothing = [] {};
        co_await afterTimer(2ms, std::move(nothing));
        throw SampleError();
    };
    Core::SharedTask<void> shared(work());
    auto first = shared.wait();
    EXPECT_THROW(TestSupport::runTask(std::move(first)), SampleError);
    EXPECT_THROW(TestSupport::runTask(shared.wait()), SampleError);
}

// copy shares its state with token: a cancel made through token is seen through copy, a handler
// removed by its id does not run, a second cancel runs no handler again (first stays 1), and a
// handler added after the cancel runs inside onCancel (late is 1 right after the call).
TEST(Cancellation, RunsHandlersOnceAndAtOnceWhenAlreadyCancelled)
{
    Core::CancellationToken token;
    const Core::CancellationToken copy = token;
    int first = 0;
    int removed = 0;
    token.onCancel([&] { ++first; });
    const int id = token.onCancel([&] { ++removed; });
    token.removeHandler(id);
    EXPECT_NO_THROW(copy.throwIfCancelled());
    token.cancel();
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(removed, 0);
    int late = 0;
    copy.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
    EXPECT_THROW(copy.throwIfCancelled(), Core::CancelledError);
    EXPECT_EQ(Core::typeNameOf(Core::CancelledError()), QStringLiteral("CancellationError"));
}

// The first sleep is checked against 19 ms rather than 20, a 1 ms margin; the second is cancelled
// after about 10 ms of a 60 s sleep and must throw well inside the 5 s limit given to runTask; the
// third starts with a token already cancelled and throws.
TEST(Sleep, RealSleepWaitsOrEndsEarlyWhenCancelled)
{
    const Core::Sleep sleep = Core::realSleep();
    QElapsedTimer elapsed;
    elapsed.start();
    TestSupport::runTask(sleep(20ms, Core::CancellationToken()));
    EXPECT_GE(elapsed.elapsed(), 19);

    Core::CancellationToken token;
    // The token is captured by value; like copy in the test above, the copy shares the token's
    // state, so cancelling it ends the sleep that was handed the original.
    QTimer::singleShot(10ms, [token]() mutable { token.cancel(); });
    elapsed.restart();
    EXPECT_THROW(TestSupport::runTask(sleep(60s, token), 5s), Core::CancelledError);
    EXPECT_LT(elapsed.elapsed(), 5000);

    EXPECT_THROW(TestSupport::runTask(sleep(1ms, token)), Core::CancelledError);
}

// Counts the application's QTimer children before and after 50 cancelled sleeps; the count must
// come back to where it started.
TEST(Sleep, CancelledSleepsLeaveNoTimerBehind)
{
    const Core::Sleep sleep = Core::realSleep();
    const auto liveTimers = [] { return QCoreApplication::instance()->findChildren<QTimer*>().size(); };
    const auto before = liveTimers();
    for (int i = 0; i < 50; ++i) {
        Core::CancellationToken token;
        // A 0 ms single shot fires on the first turn of the loop, after the sleep has begun
        // waiting.
        QTimer::singleShot(0, [token]() mutable { token.cancel(); });
        EXPECT_THROW(TestSupport::runTask(sleep(60s, token)), Core::CancelledError);
    }
    // One short sleep that runs to its end, then processEvents, gives the loop turns in which any
    // cleanup the cancelled sleeps left pending can finish before the count is taken.
    TestSupport::runTask(sleep(1ms, Core::CancellationToken()));
    TestSupport::processEvents();
    EXPECT_EQ(liveTimers(), before);
}

// Core::Sleep is a callable type, so any lambda returning a Task<void> fits; code that takes a
// Sleep can retry with a fake that records the delays it asks for and does not wait.
TEST(Sleep, AFakeSleepCanBeInjected)
{
    std::vector<std::chrono::milliseconds> asked;
    const Core::Sleep fake = [&](std::chrono::milliseconds duration, Core::CancellationToken token) -> QCoro::Task<void> {
        asked.push_back(duration);
        token.throwIfCancelled();
        co_return;
    };
    auto retrying = [&]() -> QCoro::Task<void> {
        for (auto delay : { 1ms, 2ms, 4ms })
            co_await fake(delay, Core::CancellationToken());
    };
    TestSupport::runTask(retrying());
    EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds> { 1ms, 2ms, 4ms }));
}
