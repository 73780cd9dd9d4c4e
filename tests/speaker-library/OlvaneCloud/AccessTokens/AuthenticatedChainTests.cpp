/*
 * Drives the requester's chain, TokenRefreshHTTPHandler over AuthenticatedHTTPHandler, against
 * ScriptedHTTPHandler fakes that answer at once and record every request. The fixture confirms a
 * provisional auth token for user-1 and gives it to an AccessTokenIssuer whose token requests go
 * to tokenService. It then wraps the cloud fake in both handlers, which get the same issuer. Each
 * test sets cloud->script, calls send, and then reads cloud->received, the token count and the
 * refresh handler's captured log lines. Together the tests cover header replacement, the single
 * retry after a 403, pass-through of other statuses, a failed token fetch and a transport error.
 */
#include "FakeKeychain.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "TokenTestSupport.h"

#include "Errors/URLError.h"
#include "OlvaneCloud/AccessTokens/AccessTokenIssuer.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "OlvaneCloud/Requester/AuthenticatedHTTPHandler.h"
#include "OlvaneCloud/Requester/TokenRefreshHTTPHandler.h"

#include <gtest/gtest.h>

using TokenTests::ScriptedHTTPHandler;

namespace {

// Runs LogCapture::install once during static initialisation, before any test in this file; the
// bool only gives the call a place to run.
const bool logCaptureInstalled = TestSupport::LogCapture::install();

// The account's chain as the requester stacks it, over a scripted cloud; the issuer
// gets its tokens from a scripted token service of its own.
class AuthenticatedChainTest : public testing::Test {
protected:
    AuthenticatedChainTest()
    {
        ProvisionalAuthTokenIssuer provisional;
        // The provisional issuer is a local, so it goes out of scope once the strategy has been
        // built from its confirmed token.
        issuer = AccessTokenIssuer::create(
            AccessTokenStrategy::authToken(
                provisional.confirm(QStringLiteral("user-1"), QStringLiteral("session-1"))),
            tokenService, OlvaneCloud::ServiceHandlers::Environment::test);
        // The refresh handler is outermost and the authenticating handler sits between it and the
        // cloud fake; both layers are handed the same issuer.
        chain = std::make_shared<OlvaneCloudRequester::TokenRefreshHTTPHandler>(
            std::make_shared<OlvaneCloudRequester::AuthenticatedHTTPHandler>(cloud, issuer), issuer);
    }

    HTTPReply send(const HTTPRequest& request)
    {
        // Runs the chain's coroutine to completion; an exception from the chain surfaces here,
        // which is what EXPECT_THROW relies on.
        return TestSupport::runTask(chain->handleRequest(request));
    }

    QStringList lines() const
    {
        QStringList result;
        for (const auto& entry : log.entries())
            result << entry.message;
        return result;
    }

    static HTTPRequest request()
    {
        HTTPRequest request(QUrl(QStringLiteral("https://api.test.olvane.com:8443/user/info")));
        // A lowercase authorization header from the caller; the first test expects a single header
        // to arrive, so this one must be replaced, not joined.
        request.headerFields.setValue(QStringLiteral("authorization"), QStringLiteral("Basic old"));
        request.body = "body";
        return request;
    }

    QString bearerOf(qsizetype index) const
    {
        // Looks the header up under its capitalised name; an absent header gives an empty string,
        // so the comparison fails instead of throwing.
        return cloud->received.at(index).headerFields.value(QStringLiteral("Authorization")).value_or(QString());
    }

    TestSupport::ScopedKeychain keychain;
    int tokensIssued = 0;
    std::shared_ptr<ScriptedHTTPHandler> tokenService = std::make_shared<ScriptedHTTPHandler>(
        ScriptedHTTPHandler::sessions(QStringLiteral("user-1"), &tokensIssued));
    std::shared_ptr<ScriptedHTTPHandler> cloud = std::make_shared<ScriptedHTTPHandler>();
    std::shared_ptr<AccessTokenIssuer> issuer;
    std::shared_ptr<HTTPRequestHandler> chain;
    // Only the refresh handler's category is captured, so lines() holds its messages alone.
    TestSupport::LogCapture log{QStringLiteral("com.olvane.NodraTower.TokenRefreshHTTPHandler")};
};

} // namespace

TEST_F(AuthenticatedChainTest, EveryRequestCarriesTheBearerTokenInPlaceOfItsOwnAuthorization)
{
    cloud->script = [](const HTTPRequest& r) { return ScriptedHTTPHandler::reply(r, 200, "{}"); };
    const HTTPRequest original = request();
    const HTTPReply reply = send(original);
    EXPECT_EQ(reply.response.statusCode, 200);
    ASSERT_EQ(cloud->received.size(), 1);
    const HTTPRequest& sent = cloud->received.first();
    // A single header shows that the caller's Basic authorization was dropped, not sent beside the
    // bearer.
    EXPECT_EQ(sent.headerFields.size(), 1);
    // Asking the issuer again must yield the same token the chain attached.
    const AccessToken token = TestSupport::runTask(issuer->issueToken());
    EXPECT_EQ(bearerOf(0), QStringLiteral("Bearer ") + token.jwtRepresentation());
    EXPECT_EQ(sent.url, original.url);
    EXPECT_EQ(sent.body, original.body);
    EXPECT_EQ(lines(), QStringList{QStringLiteral("non-403 response")});
}

TEST_F(AuthenticatedChainTest, A403IsSentOnceMoreWithAFreshTokenAndTheSecondAnswerIsTheCallers)
{
    for (const int secondStatus : {200, 403}) {
        SCOPED_TRACE(secondStatus);
        // Each pass clears the records, but the issuer and its cached token carry over from the
        // previous pass.
        cloud->received.clear();
        log.clear();
        int sends = 0;
        cloud->script = [&](const HTTPRequest& r) {
            ++sends;
            // The first send gets 403 and the retry gets secondStatus; the body is the send
            // number, so a body of "2" proves the caller got the second answer.
            return ScriptedHTTPHandler::reply(r, sends == 1 ? 403 : secondStatus,
                                              QByteArray::number(sends));
        };
        const int tokensBefore = tokensIssued;
        const HTTPReply reply = send(request());
        EXPECT_EQ(reply.response.statusCode, secondStatus);
        EXPECT_EQ(reply.body, QByteArray("2"));
        ASSERT_EQ(cloud->received.size(), 2);
        EXPECT_EQ(cloud->received[0].url, cloud->received[1].url);
        EXPECT_EQ(cloud->received[0].body, cloud->received[1].body);
        EXPECT_NE(bearerOf(0), bearerOf(1));
        // On the first pass nothing is cached, so the initial send and the refresh each fetch a
        // token: 0 becomes 2. On the second pass a token is cached, so only the refresh fetches
        // one: 2 becomes 3.
        EXPECT_EQ(tokensIssued, tokensBefore + (tokensBefore == 0 ? 2 : 1));
        EXPECT_EQ(lines(), QStringList{QStringLiteral("got a 403; attempting to refresh")});
        EXPECT_EQ(log.entries().first().function, QStringLiteral("handleRequest(_:)"));
    }
}

TEST_F(AuthenticatedChainTest, OtherAnswersAreTheCallersAfterOneSend)
{
    // 401, 400, 500 and a reply with no status at all; each must reach the caller after a single
    // send.
    for (const std::optional<int> status : {std::optional<int>(401), std::optional<int>(400),
                                            std::optional<int>(500), std::optional<int>()}) {
        // A missing status is traced as 0.
        SCOPED_TRACE(status.value_or(0));
        cloud->received.clear();
        log.clear();
        cloud->script = [&](const HTTPRequest& r) { return ScriptedHTTPHandler::reply(r, status, "x"); };
        const HTTPReply reply = send(request());
        EXPECT_EQ(reply.response.statusCode, status);
        EXPECT_EQ(cloud->received.size(), 1);
        EXPECT_EQ(lines(), QStringList{QStringLiteral("non-403 response")});
    }
}

TEST_F(AuthenticatedChainTest, WithoutATokenNothingIsSent)
{
    // Every token request now fails with 500, so the issuer has no token to give and the chain
    // throws InternalError.
    tokenService->script = [](const HTTPRequest& r) { return ScriptedHTTPHandler::reply(r, 500); };
    EXPECT_THROW(send(request()), OlvaneCloudRequester::InternalError);
    // The cloud fake must never see a request that carries no bearer.
    EXPECT_TRUE(cloud->received.isEmpty());
}

TEST_F(AuthenticatedChainTest, ATransportFailureIsNotRepeatedAndKeepsTheCachedToken)
{
    // Throwing a URLError simulates a transport failure instead of an HTTP status.
    cloud->script = [](const HTTPRequest&) -> HTTPReply { throw URLError(URLError::timedOut); };
    EXPECT_THROW(send(request()), URLError);
    EXPECT_EQ(cloud->received.size(), 1);
    EXPECT_EQ(tokensIssued, 1);
    TestSupport::runTask(issuer->issueToken());
    // Still one token: the failed send did not empty the issuer's cache.
    EXPECT_EQ(tokensIssued, 1);
    // No line at all, not even "non-403 response", when the inner send throws.
    EXPECT_TRUE(lines().isEmpty());
}
