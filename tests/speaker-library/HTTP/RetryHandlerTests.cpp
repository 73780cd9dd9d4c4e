/*
 * Tests the retry decorator. After server errors, rate limiting and transient transport failures,
 * it resends the request to its backing handler, waiting with exponential backoff between
 * attempts. Any other answer or error is returned at once. The second constructor argument counts
 * retries, so 15 allows 16 sends. Backoff takes a sleep function from ManualSleep, which records
 * each requested wait, and a jitter source fixed at zero, so the waits are exact powers of two
 * milliseconds. The last test runs the handler over a local server through URLSession.
 */
#include "Core/DetachedTask.h"
#include "Errors/URLError.h"
#include "HTTP/HTTPResponseError.h"
#include "HTTP/RequestHandlers/RetryHandler.h"
#include "HTTP/RequestHandlers/URLSession.h"

#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "ManualSleep.h"
#include "QtPrinters.h"
#include "ScriptedHandler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using HTTP::RequestHandlers::RetryHandler;
using namespace std::chrono_literals;

namespace {

const bool logCaptureInstalled = TestSupport::LogCapture::install();

// A POST with a header and a body, rebuilt on each call so that received requests can be compared
// with fresh copies.
HTTPRequest request()
{
    HTTPRequest value(QUrl(QStringLiteral("https://127.0.0.1/v1/places")), HTTP::Method::post);
    value.headerFields.setValue(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    value.body = "{}";
    return value;
}

// With jitter at 0.0 each wait is exact: 1 ms, then doubling each time.
Backoff noJitter(const TestSupport::ManualSleep& sleep)
{
    return Backoff{sleep.sleep(), [] { return 0.0; }};
}

// Returns the case of the HTTPResponseError that the handler ends with. If nothing is thrown, it
// records a failure and returns serverError so the caller still gets a value. Other exceptions
// propagate.
HTTPResponseError::Case expectResponseError(RetryHandler& handler)
{
    try {
        TestSupport::runTask(handler.handleRequest(request()));
    } catch (const HTTPResponseError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no HTTPResponseError";
    return HTTPResponseError::Case::serverError;
}

// A coroutine, so the request can run detached while the test cancels it. cancelled is set only
// when the request ends with CancelledError.
QCoro::Task<void> expectCancelled(RetryHandler& handler, Core::CancellationToken token, bool& cancelled)
{
    try {
        co_await handler.handleRequest(request(), token);
    } catch (const Core::CancelledError&) {
        cancelled = true;
    }
}

} // namespace

TEST(RetryHandler, RetriesServerErrorsUntilAnAnswerComes)
{
    ASSERT_TRUE(logCaptureInstalled);
    TestSupport::LogCapture log(QStringLiteral("com.olvane.NodraTower.RetryAdvisor"));
    TestSupport::ManualSleep sleep;
    // Two 503 answers and then 200: three sends of the same request and two waits, 1 ms and 2 ms.
    auto backing = ScriptedHandler::statuses({503, 503, 200});
    RetryHandler handler(backing, 15, noJitter(sleep));
    const HTTPReply reply = TestSupport::runTask(handler.handleRequest(request()));
    EXPECT_EQ(reply.response.statusCode, 200);
    EXPECT_EQ(backing->received(), QList<HTTPRequest>({request(), request(), request()}));
    EXPECT_EQ(sleep.requested(), (QList<std::chrono::milliseconds>{1ms, 2ms}));
    // Each retry logs its attempt number, counted from zero, and its delay in seconds.
    EXPECT_EQ(log.messages(), QStringList({"attempts = 0, delay = 0.001", "attempts = 1, delay = 0.002"}));
}

TEST(RetryHandler, SendsSixteenTimesBeforeGivingUp)
{
    TestSupport::ManualSleep sleep;
    auto backing = ScriptedHandler::statuses({500});
    RetryHandler handler(backing, 15, noJitter(sleep));
    EXPECT_EQ(expectResponseError(handler), HTTPResponseError::Case::serverError);
    // 15 retries plus the first send make 16 sends and 15 waits, from 1 ms up to 2^14 = 16384 ms.
    EXPECT_EQ(backing->count(), 16);
    const QList<std::chrono::milliseconds> waits = sleep.requested();
    ASSERT_EQ(waits.size(), 15);
    EXPECT_EQ(waits.front(), 1ms);
    EXPECT_EQ(waits.back(), 16384ms);

    auto limited = ScriptedHandler::statuses({429});
    // With two retries, 429 is retried as well, giving three sends before the rate-limiting error.
    RetryHandler rateLimited(limited, 2, noJitter(sleep));
    EXPECT_EQ(expectResponseError(rateLimited), HTTPResponseError::Case::rateLimitingError);
    EXPECT_EQ(limited->count(), 3);
}

TEST(RetryHandler, OtherAnswersReturnAtOnce)
{
    // None of these statuses is retried, including values outside 100 to 599: there is one send
    // and no wait, although the next scripted answer would be 200.
    for (int status : {200, 204, 301, 400, 403, 404, 499, 600, 99}) {
        TestSupport::ManualSleep sleep;
        auto backing = ScriptedHandler::statuses({status, 200});
        RetryHandler handler(backing, 15, noJitter(sleep));
        EXPECT_EQ(TestSupport::runTask(handler.handleRequest(request())).response.statusCode, status);
        EXPECT_EQ(backing->count(), 1) << status;
        EXPECT_TRUE(sleep.requested().isEmpty());
    }
    TestSupport::ManualSleep sleep;
    // A reply with no status, as from a data: URL, is returned without a retry.
    auto notHTTP = std::make_shared<ScriptedHandler>([](const HTTPRequest&, int) {
        return HTTPReply{"raw", HTTPResponse{QUrl(QStringLiteral("data:,raw")), std::nullopt, {}}};
    });
    RetryHandler handler(notHTTP, 15, noJitter(sleep));
    EXPECT_EQ(TestSupport::runTask(handler.handleRequest(request())).body, "raw");
    EXPECT_EQ(notHTTP->count(), 1);
}

TEST(RetryHandler, RetriesOnlyTransientTransportFailures)
{
    TestSupport::ManualSleep sleep;
    // Times out, then loses the connection, then succeeds. Both failures are transient, so there
    // are three sends and two waits.
    auto flaky = std::make_shared<ScriptedHandler>([](const HTTPRequest&, int call) {
        if (call == 0)
            throw URLError(URLError::timedOut);
        if (call == 1)
            throw URLError(URLError::networkConnectionLost);
        return makeReply(200);
    });
    RetryHandler retrying(flaky, 15, noJitter(sleep));
    EXPECT_EQ(TestSupport::runTask(retrying.handleRequest(request())).response.statusCode, 200);
    EXPECT_EQ(flaky->count(), 3);

    // Not being connected is not retried: one send and no new wait. The shared sleep therefore
    // still holds only the two waits from above.
    auto offline = std::make_shared<ScriptedHandler>([](const HTTPRequest&, int) -> HTTPReply {
        throw URLError(URLError::notConnectedToInternet);
    });
    RetryHandler giveUp(offline, 15, noJitter(sleep));
    EXPECT_THROW(TestSupport::runTask(giveUp.handleRequest(request())), URLError);
    EXPECT_EQ(offline->count(), 1);
    EXPECT_EQ(sleep.requested().size(), 2);
}

TEST(RetryHandler, CancellingDuringAWaitEndsTheRequest)
{
    TestSupport::ManualSleep sleep(TestSupport::ManualSleep::Mode::manual);
    auto backing = ScriptedHandler::statuses({503});
    RetryHandler handler(backing, 15, noJitter(sleep));
    Core::CancellationToken token;
    bool cancelled = false;
    // Runs detached so the test can watch the handler park in its first backoff wait and cancel it
    // there.
    Core::runDetached(expectCancelled(handler, token, cancelled), nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return sleep.pendingCount() == 1; }));
    token.cancel();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return cancelled; }));
    // Releasing the sleep after cancelling must not cause a second send.
    sleep.releaseAll();
    TestSupport::processEvents();
    EXPECT_EQ(backing->count(), 1);
}

TEST(RetryHandler, OverALocalServer)
{
    TestSupport::LocalHttpServer server;
    server.enqueue(TestSupport::LocalHttpServer::Answer::withStatus(503));
    server.enqueue(TestSupport::LocalHttpServer::Answer::withStatus(503));
    server.enqueue(TestSupport::LocalHttpServer::Answer::withStatus(200, "done"));
    TestSupport::ManualSleep sleep;
    // Two 503 answers and then 200 over real HTTP: three requests reach the server, and the body
    // of the last is returned.
    RetryHandler handler(std::make_shared<HTTP::RequestHandlers::URLSession>(), 15, noJitter(sleep));
    const HTTPReply reply = TestSupport::runTask(handler.handleRequest(HTTPRequest(server.url("/retry"))));
    EXPECT_EQ(reply.body, "done");
    EXPECT_EQ(server.requestCount(), 3);
}
