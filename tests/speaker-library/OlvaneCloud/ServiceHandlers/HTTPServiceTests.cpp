/*
 * Tests the HTTP-backed cloud service handler against a scripted HTTP handler that records every
 * request it receives and returns queued answers. Each test builds the service on the fixture's
 * ScriptedHTTP, runs one operation to completion with TestSupport::runTask, and then inspects the
 * recorded requests: method, body and header fields. The cases cover input that fails to encode
 * and must stop before any request is sent, answers that must decode or may be ignored, and a
 * logging request handler placed between the service and the scripted transport. That logging
 * handler's captured output must contain neither the API key header value nor the auth token.
 */
#include "../CloudTestHelpers.h"
#include "../ScriptedHTTP.h"

#include "HTTP/RequestHandlers/Logging.h"
#include "LogCapture.h"
#include "OlvaneCloud/ServiceHandlers/HTTP.h"

#include <gtest/gtest.h>

#include <limits>

using namespace CloudTests;
using Environment = OlvaneCloud::ServiceHandlers::Environment;
using InternalError = OlvaneCloudRequester::InternalError;

namespace {

// Every request the tests make through `cloud` lands in `http.requests()`, because `cloud` is
// built on the scripted handler.
class HTTPServiceTest : public testing::Test {
protected:
    ScriptedHTTP http;
    // `http` is declared first, so it is constructed before this initializer calls
    // `http.handler()`.
    OlvaneCloud::ServiceHandlers::HTTP cloud{http.handler(), Environment::production};
};

TEST_F(HTTPServiceTest, TheHandlerKeepsItsEnvironmentAndGivesItToItsRequester)
{
    OlvaneCloud::ServiceHandlers::HTTP testCloud(http.handler(), Environment::test);
    EXPECT_EQ(testCloud.environment(), Environment::test);
    EXPECT_EQ(testCloud.requester()->environment(), Environment::test);
    EXPECT_EQ(testCloud.requester()->httpHandler(), http.handler());
}

TEST_F(HTTPServiceTest, NoPositionsAreStillAnArrayBody)
{
    // An empty positions map still sends one PUT whose body is present and decodes to `[]`, not an
    // absent body or an object.
    TestSupport::runTask(cloud.updateRoomPositions("p1", {}));
    ASSERT_EQ(http.requests().size(), 1);
    ASSERT_TRUE(http.requests().first().body);
    EXPECT_EQ(parsed(*http.requests().first().body), nlohmann::json::array());
    EXPECT_EQ(http.requests().first().method, QStringLiteral("PUT"));
}

TEST_F(HTTPServiceTest, APositionThatIsNotFiniteSendsNothing)
{
    OlvaneCloudServiceHandler::RoomPositions positions;
    // Infinity has no JSON form, so encoding throws `EncodingError` before anything is sent, which
    // leaves the request list empty.
    positions.insert(QStringLiteral("r1"), {0, 0, std::numeric_limits<double>::infinity()});
    EXPECT_TRUE(failureOf<JSON::EncodingError>(cloud.updateRoomPositions("p1", positions)));
    EXPECT_TRUE(http.requests().isEmpty());
}

TEST_F(HTTPServiceTest, OperationsWithoutResultAcceptAnyBody)
{
    // Two answers, 204 with an empty body and 200 with a body that is not JSON; operations without
    // a result must accept both.
    for (const auto& [status, body] : {std::pair{204, QByteArray()}, std::pair{200, QByteArray("not json")}}) {
        http.answer(status, body);
        EXPECT_NO_THROW(TestSupport::runTask(cloud.deletePlace("p1")));
        EXPECT_NO_THROW(TestSupport::runTask(cloud.uploadLogs("d", "dev", "logs")));
    }
}

TEST_F(HTTPServiceTest, TheDebugSessionAnswerNeedsItsIdentifier)
{
    // An answer without `session_id` fails to decode even though it carries an identifier under
    // another key; the extra key in the second answer is tolerated.
    http.answer(200, R"({"id":"debug-1"})");
    EXPECT_TRUE(failureOf<JSON::DecodingError>(cloud.startDebugSession()));
    http.answer(200, R"({"session_id":"debug-2","extra":1})");
    EXPECT_EQ(TestSupport::runTask(cloud.startDebugSession()), QStringLiteral("debug-2"));
}

TEST_F(HTTPServiceTest, AnEmptySpeakerMessageIsSentAndAnEmptyAnswerReturned)
{
    http.answer(200, {});
    // An empty message still produces a body that is present but empty, and the request carries
    // exactly one header, Content-Type, with no Accept.
    EXPECT_EQ(TestSupport::runTask(cloud.sendRPCMessage("S1", {})), QByteArray());
    ASSERT_EQ(http.requests().size(), 1);
    const HTTPRequest request = http.requests().first();
    ASSERT_TRUE(request.body);
    EXPECT_TRUE(request.body->isEmpty());
    EXPECT_EQ(request.headerFields, (HTTPHeaderFields{{"Content-Type", "application/jws"}}));
}

TEST_F(HTTPServiceTest, TheAuthTokenTradeCarriesOnlyTheBearerHeader)
{
    http.answer(200, R"({"session_id":"s","access_token":"a"})");
    // The auth token travels only in the Authorization header, and the request has no body; the
    // Accept value, trailing semicolon included, is compared exactly.
    TestSupport::runTask(cloud.newAccessToken("aaa.bbb.ccc"));
    const HTTPRequest request = http.requests().first();
    EXPECT_EQ(request.headerFields,
              (HTTPHeaderFields{{"Accept", "application/json;"}, {"Authorization", "Bearer aaa.bbb.ccc"}}));
    EXPECT_FALSE(request.body);
}

TEST_F(HTTPServiceTest, TheCrashReportKeyAndTheAuthTokenNeverReachTheHTTPLog)
{
    // Captures output written under the HTTP handler's log category.
    TestSupport::LogCapture log(QStringLiteral("com.olvane.NodraTower.HTTPHandler"));
    // The logging handler wraps the scripted one, so each request passes through it before `http`
    // records it.
    auto logged = std::make_shared<HTTP::RequestHandlers::Logging>(http.handler(), Logging::Level::info);
    OlvaneCloud::ServiceHandlers::HTTP loggedCloud(logged, Environment::production);
    http.answer(200, R"({"session_id":"s","access_token":"a"})");
    TestSupport::runTask(loggedCloud.uploadCrashReport("report"));
    TestSupport::runTask(loggedCloud.newAccessToken("secret-auth-token"));
    // Confirms the key really reached the transport, so the log scan below cannot pass merely
    // because the header was never sent.
    EXPECT_EQ(http.requests().first().headerFields.value("x-olvane-api-key"), "Rt2kKg3jJg8uAh0dQx6B");
    // A non-empty log keeps the scan loop from passing vacuously.
    ASSERT_FALSE(log.messages().isEmpty());
    for (const QString& line : log.messages()) {
        EXPECT_FALSE(line.contains(QStringLiteral("Rt2kKg3jJg8uAh0dQx6B"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("secret-auth-token"))) << line.toStdString();
    }
}

} // namespace
