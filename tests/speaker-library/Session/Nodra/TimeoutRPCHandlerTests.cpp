/*
 * Checks that TimeoutRPCHandler forwards a call to the JSON-RPC handler it takes from a publisher,
 * or from an optional function asked first, and bounds the call with a clock. One clock runs while
 * no handler is at hand and another runs for the answer. The outcome is either the forwarded
 * result, the forwarded failure, or a TimeoutRPCHandler::Error of case timeout. ManualSleep in
 * manual mode records each requested duration and keeps each sleep pending until the test releases
 * it, so the tests decide when time runs out. HeldHandler holds answers back, and Outcomes records
 * what each call ends with, in order.
 */
#include "Session/Nodra/TimeoutRPCHandler.h"

#include "Core/Cancellation.h"
#include "Core/CurrentValueSubject.h"
#include "Core/PassthroughSubject.h"
#include "JSON-RPC/Error.h"

#include "FakeRPCHandler.h"
#include "ManualSleep.h"
#include "TestSupport.h"

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace TestSupport;

namespace {

using HandlerPointer = std::shared_ptr<JSONRPCHandler>;

// Keeps every call pending until the test answers it; calls still pending when it
// goes away fail, as a JSON-RPC client's do.
class HeldHandler final : public JSONRPCHandler {
public:
    // The pending list is emptied before the completions run, so the loop walks a list that
    // nothing can change under it. Each call still waiting then fails with Core::CancelledError.
    ~HeldHandler() override
    {
        for (const auto& done : std::exchange(pending, {}))
            done(Core::Result<JSON::Value>::failure(std::make_exception_ptr(Core::CancelledError())));
    }

    // The call records its method and suspends on awaitCallback. It resumes only when answer() or
    // the destructor runs its stored completion. The params and the expected type are ignored.
    QCoro::Task<JSON::Value> callJSON(QString method, JSON::Value, QString) override
    {
        methods << method;
        // Storing the completion instead of calling it is what keeps the call pending.
        std::function<void(Core::Completion<JSON::Value>)> start = [this](Core::Completion<JSON::Value> done) {
            pending << done;
        };
        co_return co_await Core::awaitCallback<JSON::Value>(std::move(start));
    }

    // takeAt removes the completion, so every later index shifts down by one. With two pending
    // calls, answering index 1 and then index 0 answers the second call and then the first.
    // Answering 0 first would move the second call to index 0.
    void answer(int index, const JSON::Value& result) { pending.takeAt(index)(Core::Result<JSON::Value>::success(result)); }

    QStringList methods;
    // Completions of the calls still waiting, in the order the calls arrived.
    QList<Core::Completion<JSON::Value>> pending;
};

// Every outcome a call reports, in order: the result text, "timeout", or the error's description.
struct Outcomes {
    QStringList list;

    // The returned callback captures this, so the Outcomes must outlive every call that records
    // into it. A failure is rethrown so that the timeout can be told apart from other errors.
    std::function<void(Core::Result<QString>)> recorder()
    {
        return [this](Core::Result<QString> outcome) {
            if (outcome.isSuccess()) {
                list << outcome.value();
                return;
            }
            try {
                std::rethrow_exception(outcome.error());
            } catch (const TimeoutRPCHandler::Error& error) {
                // An Error of any other case fails the test but is still listed as "timeout".
                EXPECT_EQ(error.errorCase(), TimeoutRPCHandler::Error::Case::timeout);
                list << u"timeout"_s;
            } catch (const std::exception& error) {
                // Any other std::exception is listed by its Core::describe text.
                list << Core::describe(error);
            }
        };
    }
};

// Uses the callback form of call, with params {"source_id": "usb"} and a QString result. The
// method defaults to "source_play".
void call(TimeoutRPCHandler& handler, Outcomes& outcomes, const QString& method = u"source_play"_s)
{
    handler.call(method, JSON::Value { { "source_id", "usb" } }, JSONRPC::resultType<QString>,
                 outcomes.recorder());
}

} // namespace

// The conversion truncates and never rounds: 0.0015 s gives 1 ms, 0.0004 s gives 0, and 2.9999 s
// gives 2999 ms, not 3000.
TEST(TimeoutRPCHandler, TimeoutIsTruncatedToWholeMilliseconds)
{
    const std::pair<double, qint64> cases[] = { { 30.0, 30'000 }, { 5.0, 5'000 }, { 0.0015, 1 },
                                                { 0.0004, 0 },    { 0.0, 0 },     { 2.9999, 2'999 } };
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(TimeoutRPCHandler::milliseconds(seconds).count(), expected) << seconds;
}

TEST(TimeoutRPCHandler, TheErrorIsTransient)
{
    EXPECT_TRUE(isTransient(TimeoutRPCHandler::Error()));
}

TEST(TimeoutRPCHandler, AHandlerHeldAlreadyIsTakenWithoutAWait)
{
    ManualSleep clocks(ManualSleep::Mode::manual);
    auto peer = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result("done"));
    // The subject already holds peer, so the handler finds it at once and no clock for the wait is
    // requested.
    Core::CurrentValueSubject<HandlerPointer> handlers(peer);
    TimeoutRPCHandler handler(handlers.publisher(), 30.0, clocks.sleep());

    Outcomes outcomes;
    call(handler, outcomes);
    EXPECT_TRUE(peer->calls.isEmpty()); // the callback form never calls within the call
    // The outcome only arrives once the event loop runs.
    ASSERT_TRUE(waitUntil([&] { return !outcomes.list.isEmpty(); }));
    EXPECT_EQ(outcomes.list, QStringList { u"done"_s });
    ASSERT_EQ(peer->calls.size(), 1);
    EXPECT_EQ(peer->calls[0].method, u"source_play"_s);
    EXPECT_EQ(peer->calls[0].params, (JSON::Value { { "source_id", "usb" } }));
    EXPECT_EQ(peer->calls[0].expectedResultType, u"QString"_s);
    // Only the answer's clock ran, and it ended with the call.
    EXPECT_EQ(clocks.requested(), QList<std::chrono::milliseconds> { 30'000ms });
    // The answer's clock ends only after the queued events have run.
    processEvents();
    EXPECT_EQ(clocks.pendingCount(), 0);
}

TEST(TimeoutRPCHandler, AnOfferedHandlerIsTakenWithoutSubscribingAndItsAnswerIsStillBounded)
{
    ManualSleep clocks(ManualSleep::Mode::manual);
    Core::PassthroughSubject<HandlerPointer> handlers; // offers nothing by itself
    auto peer = std::make_shared<HeldHandler>();
    HandlerPointer offered = peer;
    int asked = 0;
    // The function is asked before the publisher on each call. Because it returns a handler here,
    // asked becomes 1 and the call never subscribes.
    TimeoutRPCHandler handler(handlers.publisher(), 5.0, clocks.sleep(), [&] {
        ++asked;
        return offered;
    });

    Outcomes outcomes;
    call(handler, outcomes);
    ASSERT_TRUE(waitUntil([&] { return peer->pending.size() == 1; }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(handlers.subscriberCount(), 0u);
    EXPECT_EQ(clocks.requested(), QList<std::chrono::milliseconds> { 5'000ms }); // the answer's clock only
    // Releasing the 5 s answer clock ends the call while peer still holds it pending.
    clocks.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return !outcomes.list.isEmpty(); }));
    EXPECT_EQ(outcomes.list, QStringList { u"timeout"_s });

    // The timed-out call does not keep its handler: let go by everyone else, the
    // handler goes, still without an answer.
    const std::weak_ptr<HeldHandler> held = peer;
    offered = nullptr;
    peer.reset();
    EXPECT_TRUE(held.expired());

    // Nothing offered: the call waits on the publisher as before.
    auto later = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result("later"));
    // offered now returns null, so this call subscribes to the publisher. The function is still
    // asked first, which makes asked 2.
    call(handler, outcomes);
    ASSERT_TRUE(waitUntil([&] { return handlers.subscriberCount() == 1; }));
    handlers.send(later);
    ASSERT_TRUE(waitUntil([&] { return outcomes.list.size() == 2; }));
    EXPECT_EQ(outcomes.list[1], u"later"_s);
    EXPECT_EQ(asked, 2);
}

TEST(TimeoutRPCHandler, NoHandlerInTimeGivesTheTimeoutAndALateHandlerGetsNothing)
{
    ManualSleep clocks(ManualSleep::Mode::manual);
    Core::PassthroughSubject<HandlerPointer> handlers;
    // Held in a unique_ptr so the test can destroy the handler while the call is still pending.
    auto handler = std::make_unique<TimeoutRPCHandler>(handlers.publisher(), 5.0, clocks.sleep());

    Outcomes outcomes;
    call(*handler, outcomes);
    // Only the wait for a handler has a clock, since nothing was sent.
    ASSERT_TRUE(waitUntil([&] { return clocks.pendingCount() == 1; }));
    // The call does not depend on the handler object.
    handler.reset();
    clocks.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return !outcomes.list.isEmpty(); }));
    EXPECT_EQ(outcomes.list, QStringList { u"timeout"_s });

    auto late = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result("late"));
    // After the timeout the call has unsubscribed, so the late handler is never called and the
    // subject has no subscriber left.
    handlers.send(late);
    processEvents();
    EXPECT_TRUE(late->calls.isEmpty());
    EXPECT_EQ(handlers.subscriberCount(), 0u);
    EXPECT_EQ(outcomes.list.size(), 1);
}

TEST(TimeoutRPCHandler, AHandlerOfferedWhileTheCallWaitsGetsTheCall)
{
    ManualSleep clocks(ManualSleep::Mode::manual);
    Core::PassthroughSubject<HandlerPointer> handlers;
    TimeoutRPCHandler handler(handlers.publisher(), 5.0, clocks.sleep());

    Outcomes outcomes;
    call(handler, outcomes, u"first"_s);
    call(handler, outcomes, u"second"_s);
    processEvents();
    // Each call runs its own clock.
    EXPECT_EQ(clocks.pendingCount(), 2);

    auto peer = std::make_shared<HeldHandler>();
    // One send reaches both waiting calls, which forward to peer in the order they were made.
    handlers.send(peer);
    ASSERT_TRUE(waitUntil([&] { return peer->pending.size() == 2; }));
    EXPECT_EQ(peer->methods, (QStringList { u"first"_s, u"second"_s }));
    // Only the answer clocks are left: the waits ended with the handler.
    EXPECT_EQ(clocks.pendingCount(), 2);
    EXPECT_EQ(handlers.subscriberCount(), 0u);

    // Answering out of order shows that each result goes to its own call: "two" is recorded first.
    peer->answer(1, "two");
    peer->answer(0, "one");
    ASSERT_TRUE(waitUntil([&] { return outcomes.list.size() == 2; }));
    EXPECT_EQ(outcomes.list, (QStringList { u"two"_s, u"one"_s }));
}

TEST(TimeoutRPCHandler, FailuresOfTheForwardedCallPassUnchanged)
{
    // The fake throws a JSONRPC::Error. The same code and message must come out of the call, not a
    // TimeoutRPCHandler::Error.
    auto peer = std::make_shared<FakeRPCHandler>([](const FakeRPCHandler::Call&) -> JSON::Value {
        throw JSONRPC::Error(JSONRPC::Error::Code::serverError, u"Source not found"_s);
    });
    Core::CurrentValueSubject<HandlerPointer> handlers(peer);
    // No sleep is given, so the bound runs in real time. 5 s is far longer than the fake takes to
    // answer.
    TimeoutRPCHandler handler(handlers.publisher(), 5.0);

    try {
        // runTask runs the coroutine form to its end and rethrows its failure.
        runTask(handler.call(u"source_mute"_s, JSON::Value::object(), JSONRPC::resultType<QString>));
        FAIL() << "succeeded";
    } catch (const JSONRPC::Error& error) {
        EXPECT_EQ(error, JSONRPC::Error(JSONRPC::Error::Code::serverError, u"Source not found"_s));
    }
}

// Without an outcome here a caller would wait for good.
TEST(TimeoutRPCHandler, APublisherThatFinishesWithoutAHandlerGivesTheTimeout)
{
    ManualSleep clocks(ManualSleep::Mode::manual);
    Core::PassthroughSubject<HandlerPointer> handlers;
    TimeoutRPCHandler handler(handlers.publisher(), 30.0, clocks.sleep());

    Outcomes outcomes;
    call(handler, outcomes);
    processEvents();
    // Completing the publisher before any handler arrives ends the call with the timeout at once.
    // The 30 s clock is never released, yet no sleep is left pending afterwards.
    handlers.complete();
    ASSERT_TRUE(waitUntil([&] { return !outcomes.list.isEmpty(); }));
    EXPECT_EQ(outcomes.list, QStringList { u"timeout"_s });
    processEvents();
    EXPECT_EQ(clocks.pendingCount(), 0);
}

TEST(TimeoutRPCHandler, AForwardedCallWithoutAnAnswerEndsWithTheTimeoutOnce)
{
    ManualSleep clocks(ManualSleep::Mode::manual);
    auto peer = std::make_shared<HeldHandler>();
    Core::CurrentValueSubject<HandlerPointer> handlers(peer);
    TimeoutRPCHandler handler(handlers.publisher(), 30.0, clocks.sleep());

    Outcomes outcomes;
    call(handler, outcomes);
    ASSERT_TRUE(waitUntil([&] { return peer->pending.size() == 1; }));
    EXPECT_TRUE(outcomes.list.isEmpty());
    clocks.releaseAll(); // the answer's time is up
    ASSERT_TRUE(waitUntil([&] { return !outcomes.list.isEmpty(); }));
    EXPECT_EQ(outcomes.list, QStringList { u"timeout"_s });

    // The answer that comes after all is dropped.
    peer->answer(0, "late");
    // Two rounds of events give a late completion the chance to reach the recorder if it could.
    processEvents();
    processEvents();
    EXPECT_EQ(outcomes.list, QStringList { u"timeout"_s });
}

TEST(TimeoutRPCHandler, RealClockBoundsTheWaitAndTheAnswer)
{
    Core::PassthroughSubject<HandlerPointer> none;
    auto held = std::make_shared<HeldHandler>();
    Core::CurrentValueSubject<HandlerPointer> withHeld(held);
    // Each publisher leads to a timeout: none never sends, and withHeld gives a handler that never
    // answers. With 0.02 s each clock is 20 ms.
    const std::pair<const char*, Core::Publisher<HandlerPointer>> timingOut[] = {
        { "no handler", none.publisher() },
        { "no answer", withHeld.publisher() },
    };
    for (const auto& [name, publisher] : timingOut) {
        // The handler is destroyed at the end of each pass, while the held call stays with
        // HeldHandler.
        TimeoutRPCHandler handler(publisher, 0.02);
        try {
            runTask(handler.call(u"source_play"_s, JSON::Value::object(), JSONRPC::resultType<QString>));
            ADD_FAILURE() << name << ": succeeded";
        } catch (const TimeoutRPCHandler::Error& error) {
            EXPECT_EQ(error.errorCase(), TimeoutRPCHandler::Error::Case::timeout) << name;
        }
    }
    // The held call is still the handler's (and holds it): its answer comes after all.
    ASSERT_EQ(held->pending.size(), 1);
    // Answers a call whose caller has already had its timeout.
    held->answer(0, "late");
    processEvents();

    // A call answered in time is not ended a second time when its bound would have run out.
    auto answering = std::make_shared<FakeRPCHandler>(FakeRPCHandler::result("done"));
    Core::CurrentValueSubject<HandlerPointer> withAnswering(answering);
    TimeoutRPCHandler handler(withAnswering.publisher(), 0.02);
    Outcomes outcomes;
    call(handler, outcomes);
    // Waits 100 ms, five times the 20 ms bound, for a second outcome that must not come.
    EXPECT_FALSE(waitUntil([&] { return outcomes.list.size() > 1; }, 100ms));
    EXPECT_EQ(outcomes.list, QStringList { u"done"_s });
}
