/*
 * Tests the policy-based request handler. It checks each request against a shared PolicyList in
 * order and lets the first rule whose filter matches answer the request or rewrite its outcome.
 * Requests that match no rule go to a backing handler. Each rule's lifetime is either perpetual or
 * a count that each matching request spends, and a spent rule leaves the list. The file also
 * covers the callback bridge on HTTPRequestHandler, the Slow decorator that sleeps before
 * forwarding, and the HTTPFake helper that answers by method and path, with ManualSleep replacing
 * real waits so tests can watch and release them.
 */
#include "Errors/URLError.h"
#include "HTTP/RequestHandlers/PolicyBased.h"
#include "HTTP/RequestHandlers/Slow.h"

#include "HTTPFake.h"
#include "LogCapture.h"
#include "ManualSleep.h"
#include "QtPrinters.h"
#include "ScriptedHandler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using HTTP::RequestHandlers::PolicyBased;
using HTTP::RequestHandlers::Slow;
using namespace std::chrono_literals;

namespace {

// Evaluated once when the file loads; only the first test asserts that it succeeded.
const bool logCaptureInstalled = TestSupport::LogCapture::install();

HTTPRequest requestFor(const QString& path)
{
    return HTTPRequest(QUrl(QStringLiteral("https://127.0.0.1") + path));
}

// Compares the URL path only, so a query string does not affect the match.
Policy::Filter pathIs(const QString& path)
{
    return [path](const HTTPRequest& request) { return request.url.path() == path; };
}

Policy::Filter any()
{
    return [](const HTTPRequest&) { return true; };
}

// A request-side rule: it completes at once with the given status and body, and the backing
// handler is never called for that request.
Policy::Map answer(int status, QByteArray body)
{
    return Policy::Map::request([status, body](const HTTPRequest& request, const Policy::Completion& completion) {
        completion(Core::Result<HTTPReply>::success(makeReply(status, body, request.url)));
    });
}

// Gives -1 when the reply has no status, as for answers that are not HTTP, so comparisons with
// status numbers still work.
int status(const HTTPReply& reply)
{
    return reply.response.statusCode.value_or(-1);
}

} // namespace

TEST(PolicyBased, EmptyListSendsEverythingToTheBackingHandler)
{
    ASSERT_TRUE(logCaptureInstalled);
    // Captures the policy handler's own trace lines, which are logged under its label.
    TestSupport::LogCapture log(QStringLiteral("com.olvane.NodraTower.HTTP.PolicyBased"));
    auto backing = ScriptedHandler::statuses({204});
    PolicyBased handler(std::make_shared<PolicyList>(), backing);
    EXPECT_EQ(status(TestSupport::runTask(handler.handleRequest(requestFor("/a")))), 204);
    EXPECT_EQ(status(TestSupport::runTask(handler.handleRequest(requestFor("/b")))), 204);
    EXPECT_EQ(backing->count(), 2);
    // One "No matching policy" line per request, so two in all.
    EXPECT_EQ(log.messages().count(QStringLiteral("No matching policy")), 2);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("Handling request: https://127.0.0.1/a")));
    // An empty policy list prints as [].
    EXPECT_TRUE(log.messages().contains(QStringLiteral("Finding policy in: []")));
}

TEST(PolicyBased, FirstMatchingRuleDecidesAndCountsDown)
{
    auto backing = ScriptedHandler::statuses({200});
    auto list = std::make_shared<PolicyList>(QList<Policy>{
        {pathIs("/places"), answer(201, "first"), Policy::Lifetime::count(2)},
        {pathIs("/places"), answer(202, "second"), Policy::Lifetime::count(5)},
        {pathIs("/other"), answer(203, "other"), Policy::Lifetime::perpetual()},
    });
    PolicyBased handler(list, backing);

    // Trace: /places twice uses the first rule's count of 2 (201, 201) and removes it. The third
    // /places falls to the second rule (202), leaving 4 of its 5. /other hits the perpetual rule
    // twice (203, 203). /unknown matches nothing and goes to the backing handler (200), its only
    // call.
    QList<int> statuses;
    for (const char* path : {"/places", "/places", "/places", "/other", "/other", "/unknown"})
        statuses.append(status(TestSupport::runTask(handler.handleRequest(requestFor(QString::fromLatin1(path))))));
    EXPECT_EQ(statuses, (QList<int>{201, 201, 202, 203, 203, 200}));
    EXPECT_EQ(backing->count(), 1);

    // Only the spent first rule is gone. The remaining rules keep their order, so the count-5 rule
    // is now at index 0.
    const QList<Policy> remaining = list->policies();
    ASSERT_EQ(remaining.size(), 2);
    EXPECT_EQ(remaining[0].lifetime.remaining(), 4);
    EXPECT_TRUE(remaining[1].lifetime.isPerpetual());
}

TEST(PolicyBased, CountOfOneOrLessDecidesOneRequest)
{
    // Counts of 0 or below behave like 1: the rule answers one request and is removed, and the
    // next request reaches the backing handler.
    for (qint64 count : {1, 0, -3}) {
        auto backing = ScriptedHandler::statuses({200});
        PolicyBased handler(std::make_shared<PolicyList>(QList<Policy>{{any(), answer(418, {}), Policy::Lifetime::count(count)}}),
                            backing);
        EXPECT_EQ(status(TestSupport::runTask(handler.handleRequest(requestFor("/")))), 418);
        EXPECT_EQ(status(TestSupport::runTask(handler.handleRequest(requestFor("/")))), 200);
        EXPECT_TRUE(handler.policyList()->policies().isEmpty());
    }
}

TEST(PolicyBased, ResponseRuleRewritesTheBackingOutcome)
{
    auto failing = std::make_shared<ScriptedHandler>([](const HTTPRequest&, int) -> HTTPReply {
        throw URLError(URLError::notConnectedToInternet);
    });
    // A response rule receives the backing handler's outcome and decides what to complete with.
    // Here a failure becomes a 200 "rescued" reply, and a success passes through unchanged.
    auto rescue = Policy::Map::response([](const HTTPRequest& request, Core::Result<HTTPReply> result,
                                           const Policy::Completion& completion) {
        if (result.isSuccess())
            completion(std::move(result));
        else
            completion(Core::Result<HTTPReply>::success(makeReply(200, "rescued", request.url)));
    });
    // Completes with the outcome exactly as received, so the backing error reaches the caller.
    auto passOn = Policy::Map::response(
        [](const HTTPRequest&, Core::Result<HTTPReply> result, const Policy::Completion& completion) {
            completion(std::move(result));
        });
    PolicyBased handler(std::make_shared<PolicyList>(QList<Policy>{
                            {pathIs("/rescue"), rescue, Policy::Lifetime::perpetual()},
                            {pathIs("/fail"), passOn, Policy::Lifetime::perpetual()},
                        }),
                        failing);
    const HTTPReply rescued = TestSupport::runTask(handler.handleRequest(requestFor("/rescue")));
    EXPECT_EQ(rescued.body, "rescued");
    EXPECT_THROW(TestSupport::runTask(handler.handleRequest(requestFor("/fail"))), URLError);
    // Unlike request rules, both response rules still call the backing handler, which therefore
    // ran twice.
    EXPECT_EQ(failing->count(), 2);
}

TEST(PolicyBased, ConcurrentRequestsCountEveryChoiceOnce)
{
    auto backing = ScriptedHandler::statuses({200});
    PolicyBased handler(std::make_shared<PolicyList>(QList<Policy>{{any(), answer(201, {}), Policy::Lifetime::count(7)}}),
                        backing);
    // The counters are atomic because the test does not assume the completions run on this thread.
    std::atomic<int> done{0};
    std::atomic<int> answeredByRule{0};
    constexpr int requests = 40;
    // 40 requests meet a rule counted to 7. Exactly 7 must get the rule's 201 and the other 33
    // must reach the backing handler, which shows each choice spends the count once even when
    // requests overlap.
    for (int index = 0; index < requests; ++index) {
        // The callback form returns without waiting; the test counts completions as they arrive.
        handler.handleRequest(requestFor("/"), [&](Core::Result<HTTPReply> result) {
            if (result.isSuccess() && status(result.value()) == 201)
                ++answeredByRule;
            ++done;
        });
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return done.load() == requests; }));
    EXPECT_EQ(answeredByRule.load(), 7);
    EXPECT_EQ(backing->count(), requests - 7);
}

TEST(HTTPRequestHandler, CompletionBridgeCallsBackOnceAndNeverInsideTheCall)
{
    auto list = std::make_shared<PolicyList>();
    auto failing = std::make_shared<ScriptedHandler>([](const HTTPRequest&, int) -> HTTPReply {
        throw URLError(URLError::cannotConnectToHost);
    });
    // Runs once with a backing handler that succeeds and once with one that throws, so both
    // outcomes pass through the bridge.
    for (bool fail : {false, true}) {
        std::shared_ptr<HTTPRequestHandler> handler =
            fail ? std::static_pointer_cast<HTTPRequestHandler>(failing) : ScriptedHandler::statuses({200});
        int calls = 0;
        bool returned = false;
        bool calledBeforeReturn = false;
        handler->handleRequest(requestFor("/"), [&](Core::Result<HTTPReply> result) {
            ++calls;
            // returned is set only after handleRequest comes back, so this records whether the
            // callback ran inside the call.
            calledBeforeReturn = !returned;
            EXPECT_EQ(result.isSuccess(), !fail);
        });
        returned = true;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return calls > 0; }));
        // Extra event processing gives any second callback a chance to arrive before calls is
        // checked to be exactly 1.
        TestSupport::processEvents();
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(calledBeforeReturn);
    }
}

TEST(Slow, WaitsItsDelayBeforeForwarding)
{
    TestSupport::ManualSleep sleep(TestSupport::ManualSleep::Mode::manual);
    auto backing = ScriptedHandler::statuses({200});
    // A delay of 0.5 seconds is kept as 500,000,000 nanoseconds.
    auto handler = std::make_shared<Slow>(backing, 0.5, sleep.sleep());
    EXPECT_EQ(handler->delayNanoseconds(), 500'000'000u);
    // A negative delay, however small, becomes zero.
    EXPECT_EQ(Slow(backing, -0.0000000001, sleep.sleep()).delayNanoseconds(), 0u);

    bool finished = false;
    handler->handleRequest(requestFor("/"), [&](Core::Result<HTTPReply> result) {
        EXPECT_TRUE(result.isSuccess());
        finished = true;
    });
    // The handler is now parked in the manual sleep, which recorded a 500 ms request, and has not
    // yet forwarded anything.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sleep.pendingCount() == 1; }));
    EXPECT_EQ(sleep.requested(), QList<std::chrono::milliseconds>{500ms});
    EXPECT_EQ(backing->count(), 0);
    // Releasing the sleep lets the request go on to the backing handler, which completes the
    // callback.
    sleep.releaseAll();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return finished; }));
    EXPECT_EQ(backing->count(), 1);
}

TEST(Slow, CancelledWaitSendsNothing)
{
    TestSupport::ManualSleep sleep(TestSupport::ManualSleep::Mode::manual);
    auto backing = ScriptedHandler::statuses({200});
    Slow handler(backing, 0.5, sleep.sleep());
    Core::CancellationToken token;
    // Cancellation is queued on the event loop rather than done up front, so it arrives while
    // runTask is driving the request.
    QTimer::singleShot(0, [&] { token.cancel(); });
    EXPECT_THROW(TestSupport::runTask(handler.handleRequest(requestFor("/"), token)), Core::CancelledError);
    // Releasing the sleep after cancelling shows that a cancelled wait does not go on to forward
    // the request.
    sleep.releaseAll();
    TestSupport::processEvents();
    EXPECT_EQ(backing->count(), 0);
}

TEST(HTTPFake, AnswersByMethodAndPathAndKeepsWhatNoRuleTook)
{
    TestSupport::HTTPFake fake;
    // Answered once only: the count of 1 leaves the second GET of /v1/places with no matching
    // rule.
    fake.answer(QStringLiteral("GET"), QStringLiteral("/v1/places"), 200, R"({"places":[]})",
                {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}, Policy::Lifetime::count(1));
    fake.fail(QStringLiteral("POST"), QStringLiteral("/v1/rooms"),
              std::make_exception_ptr(URLError(URLError::timedOut)));

    // The query string is ignored when matching the path.
    const HTTPReply places = TestSupport::runTask(fake.handler()->handleRequest(requestFor("/v1/places?all=1")));
    EXPECT_EQ(places.response.statusCode, 200);
    EXPECT_EQ(places.body, R"({"places":[]})");
    // The header set on the rule is found by its lowercase name.
    EXPECT_EQ(places.response.headerFields.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
    // The rule is spent, so this second GET fails with a URLError and is recorded as unexpected.
    EXPECT_THROW(TestSupport::runTask(fake.handler()->handleRequest(requestFor("/v1/places"))), URLError);
    EXPECT_THROW(TestSupport::runTask(fake.handler()->handleRequest(HTTPRequest(requestFor("/v1/rooms").url, HTTP::Method::post))),
                 URLError);
    // All three requests are recorded, but only the one that no rule took is listed as unexpected.
    EXPECT_EQ(fake.requests().size(), 3);
    ASSERT_EQ(fake.unexpected().size(), 1);
    EXPECT_EQ(fake.unexpected()[0].url.path(), QStringLiteral("/v1/places"));
}
