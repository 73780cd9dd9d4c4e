/*
 * Tests the sign-in cloud service built by makeSignInCloudService over the real URL session
 * transport, aimed at a local FakeCloud that records every request. The fixture's transport maps
 * each requested environment to the fake's host and port and keeps the environments asked for. The
 * tests check which headers the plain and legacy flows send, that a 403 answer is not sent again,
 * and how LegacyAuthFlowRequestHandler adds its headers before passing a request on.
 */
#include "Shared/LegacyAuthFlowRequestHandler.h"
#include "Shared/SignInCloudService.h"

#include "FakeCloud.h"
#include "TestSupport.h"

#include "HTTP/RequestHandlers/URLSession.h"
#include "OlvaneCloud/Requester/InternalError.h"

#include <gtest/gtest.h>

using AuthUI::AuthOptions;
using TestSupport::FakeCloud;
using CloudEnvironment = OlvaneCloud::ServiceHandlers::Environment;

namespace {

// One E.164 number used by every request here.
const OlvaneCloud::Types::PhoneNumber phone{QStringLiteral("+12015550123")};

// The sign-in chain over the real transport, pointed at the fake cloud; records the
// environments the chain asked a server for.
class SignInCloudServiceTest : public testing::Test {
protected:
    std::shared_ptr<OlvaneCloudServiceHandler> service(AuthOptions options)
    {
        // The second part of the transport is the server lookup: it records each environment the
        // chain asks for and always answers with the fake cloud's address, so no real host is
        // contacted.
        AuthUI::SignInTransport transport{
            std::make_shared<HTTP::RequestHandlers::URLSession>(HTTP::RequestHandlers::URLSession::sharedSession(),
                                                                cloud.clientConfiguration()),
            [this](CloudEnvironment environment) {
                environments.append(environment);
                return OlvaneCloudRequester::Server{cloud.host(), cloud.port()};
            }};
        return AuthUI::makeSignInCloudService(options, transport);
    }

    FakeCloud cloud;
    QList<CloudEnvironment> environments;
};

TEST_F(SignInCloudServiceTest, ThePlainFlowCarriesNoLegacyHeadersAndNoAuthorization)
{
    // Options of staging with false: the lookup must see staging exactly once and the body holds
    // only the number.
    TestSupport::runTask(service({UserSessionEnvironment::staging, false})->sendVerification(phone));
    const auto requests = cloud.requests("POST", "/user/login/send_verification_code");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_FALSE(requests[0].hasHeader("x-olvane-legacy-auth-flow"));
    EXPECT_FALSE(requests[0].hasHeader("x-olvane-skip-text-notification"));
    EXPECT_FALSE(requests[0].hasHeader("Authorization"));
    EXPECT_EQ(requests[0].json(), (nlohmann::json{{"phone_number", "+12015550123"}}));
    EXPECT_EQ(environments, QList<CloudEnvironment>{CloudEnvironment::staging});
}

TEST_F(SignInCloudServiceTest, TheLegacyFlowMarksEveryRequest)
{
    const auto signIn = service({UserSessionEnvironment::test, true});
    TestSupport::runTask(signIn->sendVerification(phone));
    const OlvaneCloud::Types::JWKKeyObject key{"ES256", "sig", "EC", "P-256", "xx", "yy"};
    // Both calls go through the same service, so both requests must carry the legacy headers.
    TestSupport::runTask(signIn->confirmVerificationCode(phone, QStringLiteral("123456"), key));
    ASSERT_EQ(cloud.requests().size(), 2);
    for (const auto& request : cloud.requests()) {
        EXPECT_EQ(request.header("x-olvane-legacy-auth-flow"), QByteArray("true")) << request.path.constData();
        EXPECT_EQ(request.header("x-olvane-skip-text-notification"), QByteArray("true"))
            << request.path.constData();
        EXPECT_FALSE(request.hasHeader("Authorization"));
    }
}

TEST_F(SignInCloudServiceTest, AForbiddenAnswerIsNotSentAgain)
{
    cloud.setAnswer("POST", "/user/login/send_verification_code", FakeCloud::Answer::error(403, "nope"));
    // With default options the 403 surfaces as an InternalError after a single request.
    EXPECT_THROW(TestSupport::runTask(service({})->sendVerification(phone)), OlvaneCloudRequester::InternalError);
    EXPECT_EQ(cloud.requests().size(), 1);
}

class RecordingHandler : public HTTPRequestHandler {
public:
    using HTTPRequestHandler::handleRequest;
    // Records each request and answers 200 with the body ok, so the test can inspect what the
    // handler in front of it sent on.
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request, Core::CancellationToken) override
    {
        requests.append(request);
        co_return HTTPReply{QByteArray("ok"), HTTPResponse{request.url, 200, {}}};
    }
    QList<HTTPRequest> requests;
};

TEST(LegacyAuthFlowRequestHandlerTest, AnExistingValueIsKeptAndTrueAddedAfterAComma)
{
    const auto next = std::make_shared<RecordingHandler>();
    AuthUI::LegacyAuthFlowRequestHandler handler(next);
    HTTPRequest request(QUrl(QStringLiteral("https://example.invalid/user/login/confirm")), HTTP::Method::post);
    // An existing value for the legacy header, which the handler must extend, not replace.
    request.headerFields.setValue(QStringLiteral("x-olvane-legacy-auth-flow"), QStringLiteral("false"));
    request.headerFields.setValue(QStringLiteral("Content-Type"), QStringLiteral("application/json"));

    const HTTPReply reply = TestSupport::runTask(handler.handleRequest(request));

    EXPECT_EQ(reply.body, QByteArray("ok"));
    ASSERT_EQ(next->requests.size(), 1);
    const HTTPHeaderFields& sent = next->requests[0].headerFields;
    // The value becomes false,true; the skip header is added, and other headers and the URL pass
    // unchanged.
    EXPECT_EQ(sent.value(QStringLiteral("x-olvane-legacy-auth-flow")), QStringLiteral("false,true"));
    EXPECT_EQ(sent.value(QStringLiteral("x-olvane-skip-text-notification")), QStringLiteral("true"));
    EXPECT_EQ(sent.value(QStringLiteral("Content-Type")), QStringLiteral("application/json"));
    EXPECT_EQ(next->requests[0].url, request.url);
}

} // namespace
