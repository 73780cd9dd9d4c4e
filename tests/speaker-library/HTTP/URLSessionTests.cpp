/*
 * Tests the URLSession handler, which sends requests through a Qt network access manager. It turns
 * every HTTP answer, whatever its status, into a reply, while transport problems become URLErrors
 * with a code and a transient flag. LocalHttpServer supplies scripted answers, records what
 * arrived, and can cut, delay, drip or drop an answer. TestCertificateAuthority issues server
 * identities for the HTTPS cases. The tests cover how method, headers and body are sent, trust
 * through an injected authority only, redirects followed only within the origin, the body-size
 * bound, and the silence timeout per request versus the overall deadline per call.
 */
#include "Core/Constants.h"
#include "Errors/URLError.h"
#include "HTTP/RequestHandlers/URLSession.h"

#include "LocalHttpServer.h"
#include "PlaceTreeGenerator.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QNetworkAccessManager>
#include <QSslConfiguration>

#include <gtest/gtest.h>

using HTTP::RequestHandlers::URLSession;
using TestSupport::LocalHttpServer;
using namespace std::chrono_literals;

namespace {

// Runs the request with a 10 s guard and returns the URLError it ends with. If it succeeds
// instead, it records a failure and returns URLError(0).
URLError expectURLError(URLSession& handler, HTTPRequest request)
{
    try {
        TestSupport::runTask(handler.handleRequest(std::move(request)), 10s);
    } catch (const URLError& error) {
        return error;
    }
    ADD_FAILURE() << "no URLError thrown";
    return URLError(0);
}

// Starts from the default TLS configuration and replaces its certificate authorities with only the
// given one.
QSslConfiguration trusting(const QSslCertificate& authority)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({authority});
    return configuration;
}

} // namespace

TEST(URLSession, EveryHTTPAnswerIsASuccessWithItsBodyAndHeaders)
{
    LocalHttpServer server;
    URLSession handler;
    // Error statuses are included: 4xx and 5xx answers arrive as replies with their bodies, not as
    // URLErrors.
    for (int status : {200, 201, 400, 404, 429, 500, 503}) {
        LocalHttpServer::Answer answer = LocalHttpServer::Answer::withStatus(status, "body " + QByteArray::number(status));
        answer.headers.append(std::pair<QByteArray, QByteArray>("X-Answer", "yes"));
        server.enqueue(answer);
        const HTTPReply reply = TestSupport::runTask(handler.handleRequest(HTTPRequest(server.url("/answer"))));
        EXPECT_EQ(reply.response.statusCode, status);
        EXPECT_EQ(reply.body, "body " + QByteArray::number(status));
        // The header sent as X-Answer is found by its lowercase name.
        EXPECT_EQ(reply.response.headerFields.value(QStringLiteral("x-answer")), QStringLiteral("yes"));
        // The reply's URL is the one requested, since no redirect took place.
        EXPECT_EQ(reply.response.url, server.url("/answer"));
    }
}

TEST(URLSession, SendsMethodHeadersAndBodyAsGiven)
{
    LocalHttpServer server;
    URLSession handler;

    HTTPRequest get(server.url("/v1/places?x=1"));
    get.headerFields.setValue(QStringLiteral("Authorization"), QStringLiteral("Bearer abc"));
    get.headerFields.setValue(QStringLiteral("Accept"), QStringLiteral("application/json"));
    TestSupport::runTask(handler.handleRequest(get));

    HTTPRequest emptyPost(server.url("/v1/logout"), HTTP::Method::post);
    TestSupport::runTask(handler.handleRequest(emptyPost));

    HTTPRequest deleteWithBody(server.url("/v1/rooms"), HTTP::Method::delete_);
    deleteWithBody.headerFields.setValue(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    deleteWithBody.body = R"({"ids":[1]})";
    TestSupport::runTask(handler.handleRequest(deleteWithBody));

    ASSERT_EQ(server.requestCount(), 3);
    const auto& requests = server.requests();
    EXPECT_EQ(requests[0].method, "GET");
    // The query string is sent as part of the request target.
    EXPECT_EQ(requests[0].target, "/v1/places?x=1");
    // The server's header lookup ignores case, so the Authorization header is found under its
    // lowercase name.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer abc");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[1].method, "POST");
    // A POST with no body gets no Content-Type added on the way.
    EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
    EXPECT_TRUE(requests[1].body.isEmpty());
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[2].body, R"({"ids":[1]})");
}

TEST(URLSession, TransportFailuresAreURLErrors)
{
    URLSession handler;
    {
        // A port with nothing listening refuses the connection. This gives cannotConnectToHost,
        // which is not transient, so the retry handler would not resend.
        HTTPRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::unusedPort())));
        const URLError refused = expectURLError(handler, request);
        EXPECT_EQ(refused.code(), URLError::cannotConnectToHost);
        EXPECT_FALSE(refused.isTransient());
    }
    LocalHttpServer server;
    {
        // Status and part of the body arrived: still a failure, never a truncated success.
        LocalHttpServer::Answer cut = LocalHttpServer::Answer::withStatus(200, QByteArray(4096, 'x'));
        // The server closes after 1000 of the 4096 bytes. The result is a transient
        // connection-lost error rather than a reply with a short body.
        cut.cutAfter = 1000;
        server.enqueue(cut);
        const URLError lost = expectURLError(handler, HTTPRequest(server.url("/cut")));
        EXPECT_EQ(lost.code(), URLError::networkConnectionLost);
        EXPECT_TRUE(lost.isTransient());
    }
    {
        // Qt sends once more on a fresh connection when a kept-alive one closes
        // before any answer, so every connection closes here.
        server.setHandler([](const LocalHttpServer::Request&) {
            // Every connection is dropped before any answer, so the error surfaces even after Qt's
            // resend on a fresh connection.
            LocalHttpServer::Answer closed;
            closed.closeWithoutAnswer = true;
            return closed;
        });
        EXPECT_EQ(expectURLError(handler, HTTPRequest(server.url("/closed"))).code(), URLError::networkConnectionLost);
    }
    {
        // The server waits 5 s before answering, but the request allows only 200 ms of silence, so
        // the call ends with a transient timedOut.
        LocalHttpServer::Answer late = LocalHttpServer::Answer::withStatus(200, "late");
        late.delay = 5s;
        server.enqueue(late);
        HTTPRequest request(server.url("/late"));
        request.timeout = 200ms;
        const URLError timedOut = expectURLError(handler, request);
        EXPECT_EQ(timedOut.code(), URLError::timedOut);
        EXPECT_TRUE(timedOut.isTransient());
    }
}

TEST(URLSession, TrustsATestServerOnlyThroughTheInjectedAuthority)
{
    const TestSupport::TestCertificateAuthority authority(QStringLiteral("HTTP Test Root"));
    LocalHttpServer server(authority.issueServerIdentity());
    server.enqueue(LocalHttpServer::Answer::withStatus(200, "secure"));

    // Uses the shared manager, with a configuration that trusts only the test root that issued the
    // server's identity.
    URLSession trusting_(URLSession::sharedSession(), trusting(authority.certificate()));
    const HTTPReply reply = TestSupport::runTask(trusting_.handleRequest(HTTPRequest(server.url("/secure"))));
    EXPECT_EQ(reply.response.statusCode, 200);
    EXPECT_EQ(reply.body, "secure");
    // The reply URL keeps the https scheme, showing the exchange ran over TLS.
    EXPECT_EQ(reply.response.url.scheme(), QStringLiteral("https"));

    const TestSupport::TestCertificateAuthority stranger(QStringLiteral("Other Root"));
    // A separate access manager, trusting only an unrelated root that did not sign the server's
    // identity.
    URLSession strangerSession(std::make_shared<QNetworkAccessManager>(), trusting(stranger.certificate()));
    const URLError refused = expectURLError(strangerSession, HTTPRequest(server.url("/secure")));
    // Checked with LE rather than EQ, so any code not above secureConnectionFailed passes. The
    // failure must not be transient.
    EXPECT_LE(refused.code(), URLError::secureConnectionFailed);
    EXPECT_FALSE(refused.isTransient());
    // Only the trusted request reached the server as an HTTP request; the untrusted handshake
    // never got that far.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(URLSession, AnswersOfOtherSchemesHaveNoStatus)
{
    URLSession handler;
    // A data: URL is answered without HTTP, so the response carries no status but still has the
    // body.
    const HTTPReply reply = TestSupport::runTask(handler.handleRequest(HTTPRequest(QUrl(QStringLiteral("data:,hello")))));
    EXPECT_FALSE(reply.response.isHTTP());
    EXPECT_EQ(reply.body, "hello");
}

// Credentials must never travel to another origin: a redirect there is not followed
// and is the answer; within the origin every status is followed as HTTP says.
TEST(URLSession, FollowsRedirectsOnlyWithinTheOrigin)
{
    const TestSupport::TestCertificateAuthority authority(QStringLiteral("Redirect Root"));
    LocalHttpServer origin(authority.issueServerIdentity());
    LocalHttpServer elsewhere(authority.issueServerIdentity());
    URLSession handler(URLSession::sharedSession(), trusting(authority.certificate()));

    QByteArray location;
    int status = 0;
    // Answers /start with the current row's status and Location, and every other target with 200
    // "final".
    origin.setHandler([&](const LocalHttpServer::Request& request) {
        if (request.target != "/start")
            return LocalHttpServer::Answer::withStatus(200, "final");
        LocalHttpServer::Answer answer = LocalHttpServer::Answer::withStatus(status, "moved");
        answer.headers.append({"Location", location});
        return answer;
    });

    // For 301, 302 and 303, the followed request becomes a GET without a body. For 307 and 308,
    // the method and the body are kept.
    const struct {
        int status;
        const char* followedWith; // the method of the followed request
        bool keepsBody;
    } rows[] = {{301, "GET", false}, {302, "GET", false}, {303, "GET", false},
                {307, "POST", true}, {308, "POST", true}};
    for (const auto& row : rows) {
        for (const bool sameOrigin : {true, false}) {
            SCOPED_TRACE(testing::Message() << row.status << (sameOrigin ? " same origin" : " other origin"));
            status = row.status;
            // The same-origin case uses a relative path. The other-origin case uses an absolute
            // URL on the second server, which has the same authority but a different port.
            location = sameOrigin ? QByteArray("/final") : elsewhere.url("/final").toEncoded();
            const int before = origin.requestCount();

            HTTPRequest request(origin.url("/start"), HTTP::Method::post);
            request.headerFields.setValue(QStringLiteral("Authorization"), QStringLiteral("Bearer s3cret"));
            request.headerFields.setValue(QStringLiteral("x-olvane-api-key"), QStringLiteral("k3y"));
            request.headerFields.setValue(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
            request.body = R"({"refresh_token":"s3cret"})";
            const HTTPReply reply = TestSupport::runTask(handler.handleRequest(request));

            // Not followed: the redirect itself comes back as the answer, and only the first
            // request reached the origin.
            if (!sameOrigin) {
                EXPECT_EQ(reply.response.statusCode, row.status);
                EXPECT_EQ(reply.body, "moved");
                EXPECT_EQ(origin.requestCount(), before + 1);
                continue;
            }
            EXPECT_EQ(reply.response.statusCode, 200);
            EXPECT_EQ(reply.body, "final");
            ASSERT_EQ(origin.requestCount(), before + 2);
            const LocalHttpServer::Request& followed = origin.requests().last();
            EXPECT_EQ(followed.target, "/final");
            EXPECT_EQ(followed.method, row.followedWith);
            // Within the origin, the Authorization header travels with the followed request.
            EXPECT_EQ(followed.header("Authorization"), "Bearer s3cret");
            EXPECT_EQ(followed.body.isEmpty(), !row.keepsBody);
        }
    }
    // Across every row, the other server never received a request or even a connection.
    EXPECT_EQ(elsewhere.requestCount(), 0);
    EXPECT_EQ(elsewhere.connectionCount(), 0);

    // Same host and port under another scheme is another origin too.
    status = 302;
    // Plain http with the HTTPS server's host and port is a change of scheme, so the 302 comes
    // back unfollowed.
    location = "http://127.0.0.1:" + QByteArray::number(origin.port()) + "/final";
    EXPECT_EQ(TestSupport::runTask(handler.handleRequest(HTTPRequest(origin.url("/start")))).response.statusCode, 302);

    // A redirect that never ends stops after a bounded number of requests.
    location = "/start";
    const int before = origin.requestCount();
    EXPECT_EQ(expectURLError(handler, HTTPRequest(origin.url("/start"))).code(), URLError::httpTooManyRedirects);
    // The first request plus maximumRedirects followed requests reach the server before the call
    // fails with httpTooManyRedirects.
    EXPECT_EQ(origin.requestCount() - before, URLSession::maximumRedirects + 1);
}

TEST(URLSession, ABodyAboveTheBoundFails)
{
    LocalHttpServer server;
    // A bound of 1024 bytes: a body of exactly 1024 passes, and one of 1025 fails.
    URLSession bounded(URLSession::sharedSession(), std::nullopt, 1024);
    server.enqueue(LocalHttpServer::Answer::withStatus(200, QByteArray(1024, 'x')));
    EXPECT_EQ(TestSupport::runTask(bounded.handleRequest(HTTPRequest(server.url("/fits")))).body.size(), 1024);
    // The bound applies to error statuses too, and exceeding it is not transient.
    for (const int status : {200, 500}) {
        server.enqueue(LocalHttpServer::Answer::withStatus(status, QByteArray(1025, 'x')));
        const URLError tooLong = expectURLError(bounded, HTTPRequest(server.url("/long")));
        EXPECT_EQ(tooLong.code(), URLError::dataLengthExceedsMaximum);
        EXPECT_FALSE(tooLong.isTransient());
    }

    // The standard bound leaves room for the largest real answers.
    const QByteArray tree = TestSupport::PlaceTreeGenerator::generate();
    ASSERT_GT(tree.size(), 3'000'000);
    server.enqueue(LocalHttpServer::Answer::withStatus(200, tree));
    URLSession standard;
    EXPECT_EQ(TestSupport::runTask(standard.handleRequest(HTTPRequest(server.url("/places")))).body, tree);
}

// Silence is not the only limit: an answer that drips in steadily still ends the call
// once the call has lasted too long, while one that completes in time is read whole.
TEST(URLSession, ADrippingAnswerEndsAtTheCallsDeadline)
{
    const TestSupport::TestCertificateAuthority authority(QStringLiteral("Drip Root"));
    LocalHttpServer server(authority.issueServerIdentity());
    // Each call has an overall deadline of 2 s. The request's own timeout below limits only the
    // silence between pieces of data.
    URLSession handler(URLSession::sharedSession(), trusting(authority.certificate()),
                       Constants::maximumHTTPBodySize, 2s);

    LocalHttpServer::Answer steady = LocalHttpServer::Answer::withStatus(200, "abcde");
    steady.dripInterval = 20ms;
    server.enqueue(steady);
    // Five bytes 20 ms apart take about 100 ms, which finishes well inside the deadline.
    EXPECT_EQ(TestSupport::runTask(handler.handleRequest(HTTPRequest(server.url("/steady"))), 10s).body, "abcde");

    // A byte every 50 ms, well within the silence allowed, for a minute in all.
    LocalHttpServer::Answer dripping = LocalHttpServer::Answer::withStatus(200, QByteArray(1200, 'x'));
    dripping.dripInterval = 50ms;
    server.enqueue(dripping);
    HTTPRequest request(server.url("/drip"));
    request.timeout = 5s;
    // At 50 ms each, 1200 bytes would take 60 s. The 2 s deadline ends the call with a transient
    // timedOut, even though no gap ever nears the 5 s silence limit.
    const URLError timedOut = expectURLError(handler, request);
    EXPECT_EQ(timedOut.code(), URLError::timedOut);
    EXPECT_TRUE(timedOut.isTransient());
}

// Silence counts from the last data that arrived: an answer that comes in steadily, a
// piece every half of the silence allowed, is read whole however long it lasts in all.
TEST(URLSession, DataArrivingKeepsASlowAnswerAlive)
{
    LocalHttpServer server;
    URLSession handler;
    // Seven pieces half a second apart: three times the silence allowed.
    LocalHttpServer::Answer steady = LocalHttpServer::Answer::withStatus(200, "abcdefg");
    steady.dripInterval = 500ms;
    server.enqueue(steady);
    HTTPRequest request(server.url("/steady"));
    // Each arriving piece restarts the 1 s silence window, so no gap ever reaches it and the whole
    // body is returned.
    request.timeout = 1s;
    EXPECT_EQ(TestSupport::runTask(handler.handleRequest(request), 10s).body, "abcdefg");
}

// The call's deadline covers its redirects together: hops that each end well within it
// still end the call when the deadline passes.
TEST(URLSession, RedirectsShareTheCallsDeadline)
{
    LocalHttpServer server;
    // The deadline for the whole call, redirects included, is 1 s.
    URLSession handler(URLSession::sharedSession(), std::nullopt, Constants::maximumHTTPBodySize, 1s);
    // /hop/0 to /hop/2 redirect to the next hop, /hop/3 answers; every hop takes 0.6 s.
    server.setHandler([](const LocalHttpServer::Request& request) {
        // The hop number is the last path segment of the target, so /hop/2 gives 2.
        const int hop = request.target.split('/').last().toInt();
        LocalHttpServer::Answer answer = LocalHttpServer::Answer::withStatus(hop < 3 ? 302 : 200, "hop");
        if (hop < 3)
            answer.headers.append({"Location", "/hop/" + QByteArray::number(hop + 1)});
        answer.delay = 600ms;
        return answer;
    });

    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    // Trace: hop 0 ends at about 0.6 s and hop 1 would end at about 1.2 s, so the deadline passes
    // during hop 1. Elapsed time must lie between 1 s and 2 s, short of the 2.4 s the full chain
    // of four hops would take.
    const URLError timedOut = expectURLError(handler, HTTPRequest(server.url("/hop/0")));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    EXPECT_EQ(timedOut.code(), URLError::timedOut);
    EXPECT_GE(elapsed.count(), 1000);
    EXPECT_LT(elapsed.count(), 2000);
    // The deadline passed after a redirect had been followed.
    EXPECT_GE(server.requestCount(), 2);
}
