#include "Errors/URLError.h"
#include "HTTP/RequestHandlers/URLSession.h"

#include "LocalHttpServer.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <QNetworkAccessManager>
#include <QSslConfiguration>

#include <gtest/gtest.h>

using HTTP::RequestHandlers::URLSession;
using TestSupport::LocalHttpServer;
using namespace std::chrono_literals;

namespace {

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
    for (int status : {200, 201, 400, 404, 429, 500, 503}) {
        LocalHttpServer::Answer answer = LocalHttpServer::Answer::withStatus(status, "body " + QByteArray::number(status));
        answer.headers.append(std::pair<QByteArray, QByteArray>("X-Answer", "yes"));
        server.enqueue(answer);
        const HTTPReply reply = TestSupport::runTask(handler.handleRequest(HTTPRequest(server.url("/answer"))));
        EXPECT_EQ(reply.response.statusCode, status);
        EXPECT_EQ(reply.body, "body " + QByteArray::number(status));
        EXPECT_EQ(reply.response.headerFields.value(QStringLiteral("x-answer")), QStringLiteral("yes"));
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
    EXPECT_EQ(requests[0].target, "/v1/places?x=1");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer abc");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[1].method, "POST");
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
        HTTPRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(LocalHttpServer::unusedPort())));
        const URLError refused = expectURLError(handler, request);
        EXPECT_EQ(refused.code(), URLError::cannotConnectToHost);
        EXPECT_FALSE(refused.isTransient());
    }
    LocalHttpServer server;
    {
        // Status and part of the body arrived: still a failure, never a truncated success.
        LocalHttpServer::Answer cut = LocalHttpServer::Answer::withStatus(200, QByteArray(4096, 'x'));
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
            LocalHttpServer::Answer closed;
            closed.closeWithoutAnswer = true;
            return closed;
        });
        EXPECT_EQ(expectURLError(handler, HTTPRequest(server.url("/closed"))).code(), URLError::networkConnectionLost);
    }
    {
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

    URLSession trusting_(URLSession::sharedSession(), trusting(authority.certificate()));
    const HTTPReply reply = TestSupport::runTask(trusting_.handleRequest(HTTPRequest(server.url("/secure"))));
    EXPECT_EQ(reply.response.statusCode, 200);
    EXPECT_EQ(reply.body, "secure");
    EXPECT_EQ(reply.response.url.scheme(), QStringLiteral("https"));

    const TestSupport::TestCertificateAuthority stranger(QStringLiteral("Other Root"));
    URLSession strangerSession(std::make_shared<QNetworkAccessManager>(), trusting(stranger.certificate()));
    const URLError refused = expectURLError(strangerSession, HTTPRequest(server.url("/secure")));
    EXPECT_LE(refused.code(), URLError::secureConnectionFailed);
    EXPECT_FALSE(refused.isTransient());
    EXPECT_EQ(server.requestCount(), 1);
}

TEST(URLSession, AnswersOfOtherSchemesHaveNoStatus)
{
    URLSession handler;
    const HTTPReply reply = TestSupport::runTask(handler.handleRequest(HTTPRequest(QUrl(QStringLiteral("data:,hello")))));
    EXPECT_FALSE(reply.response.isHTTP());
    EXPECT_EQ(reply.body, "hello");
}
