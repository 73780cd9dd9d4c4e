/*
 * Runs the account's real HTTP cloud service and AccessTokenIssuer over the Qt transport against a
 * local FakeCloud. The fixture builds one issuer from an auth token confirmed by a provisional
 * device key and gives that issuer to the service. It also makes the token endpoint return a new
 * access token on every request, so bearers can be told apart. bearers() and isDeviceSigned()
 * inspect what the fake cloud recorded: the Authorization headers sent to a path, and whether a
 * token request was signed by the device key for the expected ids. The tests cover one token
 * shared by concurrent calls, the retry after a 403, and sign-out after a 400.
 */
#include "FakeCloud.h"
#include "FakeKeychain.h"
#include "OpenSSLCommandLine.h"
#include "TestSupport.h"

#include "HTTP/RequestHandlers/URLSession.h"
#include "OlvaneCloud/AccessTokens/AccessTokenIssuer.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "OlvaneCloud/Requester/InternalError.h"
#include "OlvaneCloud/ServiceHandlers/HTTP.h"
#include "OlvaneCloud/Types/UserInfo.h"

#include <gtest/gtest.h>

using TestSupport::FakeCloud;
using Environment = OlvaneCloud::ServiceHandlers::Environment;

namespace {

// A signed-in account of the current kind over the real Qt transport, pointed at the
// fake cloud: its cloud service carries the issuer's tokens, and the issuer trades
// auth tokens signed by the device key for them.
class FakeCloudTokenTest : public testing::Test {
protected:
    FakeCloudTokenTest()
    {
        const auto transport = std::make_shared<HTTP::RequestHandlers::URLSession>(
            HTTP::RequestHandlers::URLSession::sharedSession(), cloud.clientConfiguration());
        // Sends the test environment to the fake cloud's local address; the lambda captures this,
        // so it is valid only while the fixture exists.
        const auto mapping = [this](Environment) {
            return OlvaneCloudRequester::Server{cloud.host(), cloud.port()};
        };
        issuer = AccessTokenIssuer::create(
            AccessTokenStrategy::authToken(
                device.confirm(QString::fromLatin1(FakeCloud::userID),
                               QString::fromLatin1(FakeCloud::sessionID))),
            transport, Environment::test, mapping);
        service = std::make_shared<OlvaneCloud::ServiceHandlers::HTTP>(transport, Environment::test,
                                                                       mapping, issuer);
        // Every token request gets a new access token, so bearers can be told apart.
        cloud.setResponder("POST", "/v1/user/login/new_token", [this](const FakeCloud::Request&) {
            // The counter is raised before the token is built, so the first answer's expiry is
            // 1'900'000'001, the second 1'900'000'002.
            ++tokenRequests;
            return FakeCloud::Answer::json(
                {{"session_id", FakeCloud::sessionID},
                 {"access_token",
                  FakeCloud::accessToken(QString::fromLatin1(FakeCloud::userID),
                                         1'900'000'000 + tokenRequests)
                      .toStdString()}});
        });
    }

    QList<QByteArray> bearers(const QByteArray& method, const QByteArray& path) const
    {
        QList<QByteArray> result;
        // A request without an Authorization header contributes an empty entry, so counts still
        // match the number of requests.
        for (const auto& request : cloud.requests(method, path))
            result << request.header("Authorization").value_or(QByteArray());
        return result;
    }

    // Whether a token request's auth token is signed by the device key, for its ids.
    bool isDeviceSigned(const FakeCloud::Request& request) const
    {
        const QByteArray bearer = request.header("Authorization").value_or(QByteArray());
        if (!bearer.startsWith("Bearer "))
            return false;
        // Drops the 7 characters of "Bearer " and requires exactly three pieces: header, payload
        // and signature.
        const QList<QByteArray> parts = bearer.mid(7).split('.');
        if (parts.size() != 3)
            return false;
        const auto url = QByteArray::Base64UrlEncoding;
        // parse throws on a payload that is not JSON, which fails the test instead of returning
        // false.
        const auto payload = nlohmann::json::parse(QByteArray::fromBase64(parts[1], url).toStdString());
        // The device's public key as its x and y coordinates, each base64url-decoded and then
        // concatenated, in the form the OpenSSL check takes.
        const QByteArray point = QByteArray::fromBase64(device.publicKey().x.toLatin1(), url)
            + QByteArray::fromBase64(device.publicKey().y.toLatin1(), url);
        // sub must be the user id and iss the session id, and the signature must verify under
        // ES256 over the first two pieces joined by '.'.
        return payload["sub"] == FakeCloud::userID && payload["iss"] == FakeCloud::sessionID
            && TestSupport::verifyES256WithOpenSSL(point, parts[0] + '.' + parts[1],
                                                   QByteArray::fromBase64(parts[2], url));
    }

    TestSupport::ScopedKeychain keychain;
    FakeCloud cloud;
    ProvisionalAuthTokenIssuer device;
    int tokenRequests = 0;
    std::shared_ptr<AccessTokenIssuer> issuer;
    std::shared_ptr<OlvaneCloud::ServiceHandlers::HTTP> service;
};

QCoro::Task<void> fetchUserInfoTenTimes(std::shared_ptr<OlvaneCloudServiceHandler> service)
{
    std::vector<QCoro::Task<OlvaneCloud::Types::UserInfo>> fetches;
    // All ten tasks are created before any of them is awaited.
    for (int i = 0; i < 10; ++i)
        fetches.push_back(service->fetchUserInfo());
    for (auto& fetch : fetches)
        co_await std::move(fetch);
}

} // namespace

TEST_F(FakeCloudTokenTest, TenConcurrentCallersCostOneTokenRequest)
{
    TestSupport::runTask(fetchUserInfoTenTimes(service), std::chrono::seconds(30));
    // One token request for ten calls shows that callers waiting together share a single fetch.
    ASSERT_EQ(tokenRequests, 1);
    EXPECT_TRUE(isDeviceSigned(cloud.requests("POST", "/v1/user/login/new_token").first()));
    const auto sent = bearers("GET", "/user/info");
    ASSERT_EQ(sent.size(), 10);
    // All ten requests carried the same bearer text.
    EXPECT_EQ(QSet<QByteArray>(sent.begin(), sent.end()).size(), 1);
    EXPECT_TRUE(sent.first().startsWith("Bearer ey"));
}

TEST_F(FakeCloudTokenTest, A403EmptiesTheCacheAndTheRequestGoesOnceMoreWithAFreshToken)
{
    // A first call fills the issuer's cache at the cost of one token request; the records are then
    // cleared, but tokenRequests is not.
    TestSupport::runTask(service->fetchUserInfo(), std::chrono::seconds(30));
    cloud.clearRequests();
    // The next /user/info request is answered with 403.
    cloud.enqueue("GET", "/user/info", FakeCloud::Answer::error(403, QStringLiteral("token expired")));

    TestSupport::runTask(service->fetchUserInfo(), std::chrono::seconds(30));
    const auto sent = bearers("GET", "/user/info");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_NE(sent[0], sent[1]);
    const auto tokenRequestsSent = cloud.requests("POST", "/v1/user/login/new_token");
    // Since the records were cleared there has been one token request: the refresh after the 403.
    ASSERT_EQ(tokenRequestsSent.size(), 1);
    EXPECT_TRUE(isDeviceSigned(tokenRequestsSent.first()));
    // Two in total, because the counter also holds the fetch made before the records were cleared.
    EXPECT_EQ(tokenRequests, 2);
}

TEST_F(FakeCloudTokenTest, A400OnRefreshRunsTheSignOutCallbacks)
{
    int signOuts = 0;
    issuer->addSignOutCallback([&] { ++signOuts; });
    // The first token request is answered with 400, so the call fails before anything is sent to
    // /user/info.
    cloud.enqueue("POST", "/v1/user/login/new_token",
                  FakeCloud::Answer::error(400, QStringLiteral("unknown device key")));
    try {
        TestSupport::runTask(service->fetchUserInfo(), std::chrono::seconds(30));
        ADD_FAILURE() << "fetched without a token";
    } catch (const OlvaneCloudRequester::InternalError& error) {
        // The cloud's status and message reach the caller through InternalError.
        EXPECT_EQ(error.errorCode(), 400);
        EXPECT_EQ(error.message(), QStringLiteral("unknown device key"));
    }
    // Waited for, not checked at once, since the callbacks may run after the failed call has
    // already returned.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return signOuts == 1; }));
    EXPECT_TRUE(cloud.requests("GET", "/user/info").isEmpty());

    // The account is not signed out a second time by a later success.
    TestSupport::runTask(service->fetchUserInfo(), std::chrono::seconds(30));
    // Pending events are processed, so a late second callback would have run before the count is
    // checked.
    TestSupport::processEvents();
    EXPECT_EQ(signOuts, 1);
}
