/*
 * Runs the requester against ScriptedHTTP, a fake handler that records each request and answers it
 * from a script. Each test checks which URL, headers and body leave the requester, and how the
 * requester turns the scripted answer into a value, an error or log lines. The fixture builds a
 * requester for any environment over the fake's handler and captures the requester's log lines at
 * trace level. onlyRequest asserts that exactly one request went out. The tests cover URL building
 * and segment escaping, default and caller headers, raw byte requests, status validation, error
 * attributes, decode failures and the redaction of secrets in logged bodies.
 */
#include "../CloudTestHelpers.h"
#include "../ScriptedHTTP.h"

#include "Errors/AttributedError.h"
#include "LogCapture.h"
#include "OlvaneCloud/Requester/AppLogsResponse.h"
#include "OlvaneCloud/Requester/OlvaneCloudRequester.h"
#include "OlvaneCloud/Requester/UpdateRoomPositionBody.h"
#include "OlvaneCloud/Types/BondingIntermediate.h"
#include "OlvaneCloud/Types/BondingTokenResult.h"
#include "OlvaneCloud/Types/PreferenceBag.h"
#include "OlvaneCloud/Types/Session.h"
#include "OlvaneCloud/Types/Tokens.h"
#include "OlvaneCloud/Types/UserInfo.h"

#include <gtest/gtest.h>

#include <limits>

using namespace CloudTests;
using Requester = OlvaneCloudRequester;
using Endpoint = OlvaneCloudRequester::Endpoint;
using InternalError = OlvaneCloudRequester::InternalError;
using Environment = OlvaneCloud::ServiceHandlers::Environment;
using Level = Logging::Level;

namespace {

// Label under which the requester's lines are captured and whose level the fixture sets; the tests
// that expect log entries depend on it matching the requester's own label.
const QString requesterLabel = QStringLiteral("com.olvane.NodraTower.OlvaneCloudRequester");
// An empty optional of EmptyBody selects a request with no body, so no JSON Content-Type is added;
// a filled optional, as in CallerHeadersReplaceDefaultsButTheBodyDecidesTheContentType, sends {}
// instead.
const auto noBody = std::optional<Requester::EmptyBody>();

class OlvaneCloudRequesterTest : public testing::Test {
protected:
    // Trace lets every line through: a failed decode writes three lines at trace but only two at
    // debug, as TheLoggersLevelDecidesWhichLinesAreWritten shows.
    OlvaneCloudRequesterTest() { TestSupport::LogCapture::setLevel(requesterLabel, Level::trace); }
    // The level is set through a static call keyed by label, so a level lowered by one test would
    // carry over; TheLoggersLevelDecidesWhichLinesAreWritten ends at warning, and this puts the
    // label back at trace.
    ~OlvaneCloudRequesterTest() override
    {
        TestSupport::LogCapture::setLevel(requesterLabel, Level::trace);
    }

    // Each call builds a new requester over the same fake handler, so requests from several
    // requesters land in one recorded list; the environment is fixed at construction, which is why
    // the environment table builds one requester per row.
    Requester requester(Environment environment = Environment::production)
    {
        return Requester(http.handler(), environment);
    }

    // Fails the test without stopping it unless exactly one request was recorded; value(0) then
    // gives a default-constructed request instead of reading past an empty list.
    HTTPRequest onlyRequest() const
    {
        const auto requests = http.requests();
        EXPECT_EQ(requests.size(), 1);
        return requests.value(0);
    }

    // Shared by every requester in a test; until a test calls answer, answerWithoutHTTP or fail,
    // it answers each request with status 200 and the body {}.
    ScriptedHTTP http;
    // Captures from construction on; tests call clear() between rows so that each row sees only
    // its own lines.
    TestSupport::LogCapture log{requesterLabel};
};

// Only the test environment carries an explicit port (8443); the other three have no port in the
// encoded URL.
TEST_F(OlvaneCloudRequesterTest, EveryEnvironmentHasItsHostAndOnlyTestAPort)
{
    const struct {
        Environment environment;
        const char* url;
    } rows[] = {
        {Environment::production, "https://api.olvane.com/user/info"},
        {Environment::staging, "https://api.staging.olvane.com/user/info"},
        {Environment::development, "https://api.dev.olvane.com/user/info"},
        {Environment::test, "https://api.test.olvane.com:8443/user/info"},
    };
    // Earlier rows' requests stay recorded, so last() picks the request sent by this row.
    for (const auto& row : rows) {
        auto cloud = requester(row.environment);
        TestSupport::runTask(cloud.sendRequest(Endpoint::userInfo(), HTTP::Method::get, {}, noBody));
        EXPECT_EQ(http.requests().last().url.toString(QUrl::FullyEncoded), QString::fromLatin1(row.url));
    }
}

TEST_F(OlvaneCloudRequesterTest, AReplacedServerMappingDecidesHostAndPort)
{
    // The third argument replaces the environment-to-server mapping; the lambda checks that it is
    // asked for the environment passed in, and its host and port win over the production host.
    Requester cloud(http.handler(), Environment::production, [](Environment environment) {
        EXPECT_EQ(environment, Environment::production);
        return Requester::Server{QStringLiteral("127.0.0.1"), 4711};
    });
    TestSupport::runTask(cloud.sendRequest(Endpoint::places(), HTTP::Method::get, {}, noBody));
    EXPECT_EQ(onlyRequest().url.toString(QUrl::FullyEncoded), QStringLiteral("https://127.0.0.1:4711/places"));
}

TEST_F(OlvaneCloudRequesterTest, IdentifiersBecomeOneEscapedPathSegmentEach)
{
    // Each identifier becomes exactly one percent-encoded segment: '/' turns into %2F so
    // '../../user' cannot climb, '?', '#' and '%' turn into %3F, %23 and %25 so they cannot start
    // a query or fragment, while '...' stays as it is because only '.' and '..' are dot segments.
    const struct {
        Endpoint endpoint;
        const char* path;
    } rows[] = {
        {Endpoint::removeNodra("p1", "r1", "S1"), "/places/p1/rooms/r1/nodras/S1"},
        {Endpoint::nodraRPC("S1"), "/v1/nodras/S1/rpc"},
        {Endpoint::deletePlace("my place"), "/places/my%20place"},
        {Endpoint::deleteRoom("p1", "../../user"), "/places/p1/rooms/..%2F..%2Fuser"},
        {Endpoint::bonding("a?b#c%d"), "/bonding/a%3Fb%23c%25d"},
        {Endpoint::updateRoom("p/1", "r1"), "/places/p%2F1/rooms/r1"},
        {Endpoint::createRoom("..."), "/places/.../rooms"},
    };
    auto cloud = requester();
    for (const auto& row : rows) {
        // The method has no bearing on the path, so one method serves every row; the streamed path
        // names the row that failed.
        TestSupport::runTask(cloud.sendRequest(row.endpoint, HTTP::Method::delete_, {}, noBody));
        EXPECT_EQ(http.requests().last().url.path(QUrl::FullyEncoded), QString::fromLatin1(row.path))
            << row.endpoint.path().toStdString();
    }
}

TEST_F(OlvaneCloudRequesterTest, DotSegmentsAndEmptyIdentifiersAreRefusedBeforeSending)
{
    auto cloud = requester();
    // Empty, '.' and '..' would vanish or climb once placed as a segment, so both the JSON and the
    // raw form fail with invalidURL; the empty request list afterwards shows the check happens
    // before the handler is called.
    for (const QString& identifier : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        const auto error = failureOf<InternalError>(
            cloud.sendRequest(Endpoint::deletePlace(identifier), HTTP::Method::delete_, {}, noBody));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), InternalError::Case::invalidURL);
        const auto raw = failureOf<InternalError>(
            cloud.sendRawRequest(Endpoint::nodraRPC(identifier), HTTP::Method::post, {}, "x"));
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->kind(), InternalError::Case::invalidURL);
    }
    EXPECT_TRUE(http.requests().isEmpty());
}

TEST_F(OlvaneCloudRequesterTest, AHostThatFormsNoURLIsAnInvalidURL)
{
    // The space in the host keeps a URL from forming, and std::nullopt as port means no port at
    // all.
    Requester cloud(http.handler(), Environment::production,
                    [](Environment) { return Requester::Server{QStringLiteral("bad host"), std::nullopt}; });
    const auto error =
        failureOf<InternalError>(cloud.sendRequest(Endpoint::places(), HTTP::Method::get, {}, noBody));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), InternalError::Case::invalidURL);
    EXPECT_TRUE(http.requests().isEmpty());
}

TEST_F(OlvaneCloudRequesterTest, ARequestWithoutHeadersOrBodyCarriesOnlyAccept)
{
    auto cloud = requester();
    TestSupport::runTask(cloud.sendRequest(Endpoint::places(), HTTP::Method::get, {}, noBody));
    const HTTPRequest request = onlyRequest();
    EXPECT_EQ(request.method, QStringLiteral("GET"));
    // Accept is the only default header, and its value is compared exactly, trailing semicolon
    // included.
    EXPECT_EQ(request.headerFields, (HTTPHeaderFields{{"Accept", "application/json;"}}));
    EXPECT_FALSE(request.body.has_value());
    // A 60-second timeout and the protocol's own cache policy are set even when the caller passes
    // no options.
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
    EXPECT_EQ(request.cachePolicy, HTTPRequest::CachePolicy::useProtocolCachePolicy);
}

TEST_F(OlvaneCloudRequesterTest, CallerHeadersReplaceDefaultsButTheBodyDecidesTheContentType)
{
    auto cloud = requester();
    // The lowercase 'accept' is merged with the default Accept rather than added beside it, which
    // the count of three headers confirms.
    const Requester::Headers headers{{"accept", "text/plain"}, {"Content-Type", "text/plain"},
                                     {"X-Extra", "1"}};

    TestSupport::runTask(cloud.sendRequest(Endpoint::places(), HTTP::Method::get, headers, noBody));
    const HTTPRequest withoutBody = http.requests().last();
    EXPECT_EQ(withoutBody.headerFields.value("Accept"), "text/plain");
    // Without a body, the caller's Content-Type goes out unchanged.
    EXPECT_EQ(withoutBody.headerFields.value("Content-Type"), "text/plain");
    EXPECT_EQ(withoutBody.headerFields.value("X-Extra"), "1");
    EXPECT_EQ(withoutBody.headerFields.size(), 3);

    TestSupport::runTask(cloud.sendRequest(Endpoint::createPlace(), HTTP::Method::post, headers,
                                           std::optional(Requester::EmptyBody{})));
    const HTTPRequest withBody = http.requests().last();
    // With a body, the JSON content type overrides the caller's Content-Type, while the caller's
    // Accept still stands.
    EXPECT_EQ(withBody.headerFields.value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(withBody.headerFields.value("Accept"), "text/plain");
    ASSERT_TRUE(withBody.body);
    // An EmptyBody is encoded as an empty JSON object, not as a missing body.
    EXPECT_EQ(parsed(*withBody.body), nlohmann::json::object());
}

TEST_F(OlvaneCloudRequesterTest, TheRawFormSendsBytesAndOnlyTheCallersContentType)
{
    auto cloud = requester();
    // Giving the length of 9 keeps the leading zero byte, which the C-string constructor alone
    // would stop at.
    http.answer(200, QByteArray("\x00\xff answer", 9));
    const QByteArray answer = TestSupport::runTask(cloud.sendRawRequest(
        Endpoint::nodraRPC("S1"), HTTP::Method::post, {{"Content-Type", "application/jws"}}, {}));
    EXPECT_EQ(answer, QByteArray("\x00\xff answer", 9));
    const HTTPRequest request = onlyRequest();
    // Exact equality shows that Content-Type is the only header sent.
    EXPECT_EQ(request.headerFields, (HTTPHeaderFields{{"Content-Type", "application/jws"}}));
    ASSERT_TRUE(request.body);
    EXPECT_TRUE(request.body->isEmpty());
}

TEST_F(OlvaneCloudRequesterTest, ABodyThatCannotBeWrittenIsNeverSent)
{
    auto cloud = requester();
    const QList<Requester::UpdateRoomPositionBody> positions{
        {std::numeric_limits<double>::infinity(), 0, 1, QStringLiteral("r1")}};
    const auto error = failureOf<JSON::EncodingError>(cloud.sendRequest(
        Endpoint::updateRoomPositions("p1"), HTTP::Method::put, {}, std::optional(positions)));
    EXPECT_TRUE(error);
    EXPECT_TRUE(http.requests().isEmpty());
}

TEST_F(OlvaneCloudRequesterTest, AFailureOfTheChainReachesTheCallerUnchangedAfterOneSend)
{
    struct TimedOut : std::runtime_error {
        TimedOut() : std::runtime_error("timed out") {}
    };
    // The scripted failure is a type local to this test, so catching it as TimedOut shows the
    // requester passes the exception through without wrapping it.
    http.fail(std::make_exception_ptr(TimedOut()));
    auto cloud = requester();
    EXPECT_TRUE(failureOf<TimedOut>(cloud.sendRequest(Endpoint::userInfo(), HTTP::Method::get, {},
                                                      noBody, Requester::expecting<OlvaneCloud::Types::UserInfo>)));
    // One recorded request and no log lines mean there is no retry and the failure path writes
    // nothing.
    EXPECT_EQ(http.requests().size(), 1);
    EXPECT_TRUE(log.entries().isEmpty());
}

TEST_F(OlvaneCloudRequesterTest, ValidationAcceptsOnly2xxAndNonHTTPAnswers)
{
    // A missing status (an answer without HTTP) and 200 through 299 are accepted whatever the body
    // is, while 199 and 300 lie just outside that range. A refusal carries the body's message only
    // when it is a string, the empty string included. For other JSON and for HTML, a trace line
    // shows the body instead; the 503 row's two bytes give neither a message nor a line.
    const struct {
        std::optional<int> status;
        QByteArray body;
        std::optional<qint64> refusedWith;
        std::optional<QString> message;
        QStringList lines;
    } rows[] = {
        {std::nullopt, "anything", {}, {}, {}},
        {200, "", {}, {}, {}},
        {204, "", {}, {}, {}},
        {299, "not json", {}, {}, {}},
        {199, R"({"message":"early"})", 199, QStringLiteral("early"), {}},
        {300, R"({"message":"moved"})", 300, QStringLiteral("moved"), {}},
        {404, R"({"message":"No such place","code":7})", 404, QStringLiteral("No such place"), {}},
        {404, R"({"message":""})", 404, QString(""), {}},
        {400, R"({"message":null})", 400, {}, {R"(response string = {"message":null})"}},
        {400, R"({"message":5})", 400, {}, {R"(response string = {"message":5})"}},
        {400, R"({"error":"x"})", 400, {}, {R"(response string = {"error":"x"})"}},
        {400, R"(["message"])", 400, {}, {R"(response string = ["message"])"}},
        {500, "<html>down</html>", 500, {}, {"response string = <html>down</html>"}},
        {503, QByteArray("\xff\xfe", 2), 503, {}, {}},
    };
    auto cloud = requester();
    for (const auto& row : rows) {
        // Clearing the log for each row keeps every row's expected lines apart.
        log.clear();
        if (row.status)
            http.answer(*row.status, row.body);
        else
            http.answerWithoutHTTP(row.body);
        // The task is made once and consumed by exactly one of failureOf or runTask.
        auto task = cloud.sendRequest(Endpoint::deletePlace("p1"), HTTP::Method::delete_, {}, noBody);
        if (row.refusedWith) {
            const auto error = failureOf<InternalError>(std::move(task));
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, InternalError::serverResponse(*row.refusedWith, row.message));
        } else {
            EXPECT_NO_THROW(TestSupport::runTask(std::move(task)));
        }
        EXPECT_EQ(log.messages(), row.lines) << row.body.toStdString();
        for (const auto& entry : log.entries()) {
            // Every validation line is written at trace level and attributed to the validation
            // step's function name.
            EXPECT_EQ(entry.level, Level::trace);
            EXPECT_EQ(entry.function, QStringLiteral("_validateResponse(_:data:)"));
        }
    }
}

TEST_F(OlvaneCloudRequesterTest, OnlyAStatus500IsTransient)
{
    // Only 500 is marked transient, with or without a message; 502 to 504, out-of-range numbers
    // such as 0, -1 and 100000, and invalidURL all carry no attributes.
    EXPECT_TRUE(isTransient(InternalError::serverResponse(500, std::nullopt)));
    EXPECT_EQ(InternalError::serverResponse(500, QStringLiteral("x")).attributes(),
              ErrorAttributes::transient());
    for (const qint64 status : {400, 403, 404, 502, 503, 504, 599, 0, -1, 100000})
        EXPECT_TRUE(InternalError::serverResponse(status, std::nullopt).attributes().isEmpty()) << status;
    EXPECT_TRUE(InternalError::invalidURL().attributes().isEmpty());
    EXPECT_FALSE(isTransient(InternalError::invalidURL()));
}

TEST_F(OlvaneCloudRequesterTest, AnAnswerWithoutHTTPIsDecodedAsIfItWereAccepted)
{
    // Without an HTTP status, validation lets the answer through, so the body is decoded into a
    // Session just as a 2xx answer would be.
    http.answerWithoutHTTP(R"({"session_id":"s1","access_token":"t"})");
    auto cloud = requester();
    const auto session = TestSupport::runTask(cloud.sendRequest(
        Endpoint::newToken(), HTTP::Method::post, {}, noBody, Requester::expecting<OlvaneCloud::Types::Session>));
    EXPECT_EQ(session.sessionID, QStringLiteral("s1"));
    EXPECT_EQ(session.accessToken, QStringLiteral("t"));
}

TEST_F(OlvaneCloudRequesterTest, AnAnswerThatDoesNotDecodeIsTheDecodersErrorWithItsLines)
{
    auto cloud = requester();
    const auto expectingUserInfo = Requester::expecting<OlvaneCloud::Types::UserInfo>;

    // An empty body fails to decode and writes three lines in order: the body at trace, then the
    // decoder's description and the payload at notice, all under sendRequest's function name.
    http.answer(200, "");
    const auto empty = failureOf<JSON::DecodingError>(
        cloud.sendRequest(Endpoint::userInfo(), HTTP::Method::get, {}, noBody, expectingUserInfo));
    ASSERT_TRUE(empty);
    ASSERT_EQ(log.entries().size(), 3);
    EXPECT_EQ(log.entries()[0].message, QStringLiteral("response string = "));
    EXPECT_EQ(log.entries()[0].level, Level::trace);
    EXPECT_EQ(log.entries()[1].message, QStringLiteral("Decoding error: ") + empty->description());
    EXPECT_EQ(log.entries()[1].level, Level::notice);
    EXPECT_EQ(log.entries()[2].message, QStringLiteral("Payload: "));
    EXPECT_EQ(log.entries()[2].level, Level::notice);
    for (const auto& entry : log.entries())
        EXPECT_EQ(entry.function, QStringLiteral("sendRequest(to:method:headers:body:expectingResponse:)"));

    log.clear();
    // For this body only the 'unable to decode' line is written, with no notice lines, although
    // the failure is still a DecodingError.
    http.answer(200, QByteArray("\xc3\x28", 2));
    EXPECT_TRUE(failureOf<JSON::DecodingError>(
        cloud.sendRequest(Endpoint::userInfo(), HTTP::Method::get, {}, noBody, expectingUserInfo)));
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("response string = unable to decode")});

    // A record's own rule is not the decoder's error: no notice lines.
    log.clear();
    // [1,2] parses as JSON, so the failure comes from PreferenceBag itself and reaches the caller
    // with its own error type.
    http.answer(200, "[1,2]");
    EXPECT_TRUE(failureOf<OlvaneCloud::Types::PreferenceBag::CodingError>(
        cloud.sendRequest(Endpoint::userPreferences(), HTTP::Method::get, {}, noBody,
                          Requester::expecting<OlvaneCloud::Types::PreferenceBag>)));
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("response string = [1,2]")});
}

TEST_F(OlvaneCloudRequesterTest, TheLoggersLevelDecidesWhichLinesAreWritten)
{
    auto cloud = requester();
    const auto expectingUserInfo = Requester::expecting<OlvaneCloud::Types::UserInfo>;
    // {} decodes to no UserInfo, so every row fails the same way. Trace writes all three lines,
    // debug and notice drop the trace body line, and warning drops the two notice lines as well.
    http.answer(200, "{}");

    const struct {
        Level level;
        int lines;
    } rows[] = {{Level::trace, 3}, {Level::debug, 2}, {Level::notice, 2}, {Level::warning, 0}};
    for (const auto& row : rows) {
        TestSupport::LogCapture::setLevel(requesterLabel, row.level);
        log.clear();
        EXPECT_TRUE(failureOf<JSON::DecodingError>(
            cloud.sendRequest(Endpoint::userInfo(), HTTP::Method::get, {}, noBody, expectingUserInfo)));
        EXPECT_EQ(log.entries().size(), row.lines) << Logging::levelName(row.level).toStdString();
    }
}

// The trace lines of answers that carry tokens show the tokens' values redacted.
TEST_F(OlvaneCloudRequesterTest, TokensNeverReachATraceLine)
{
    auto cloud = requester();
    // Strips the expected prefix and parses the rest, so the redacted body is compared as JSON
    // regardless of key order or spacing.
    const auto bodyOf = [](const QString& line, const QString& prefix) {
        EXPECT_TRUE(line.startsWith(prefix)) << line.toStdString();
        return nlohmann::json::parse(line.mid(prefix.size()).toStdString());
    };

    http.answer(200, R"({"session_id":"s1","access_token":"secret-access"})");
    const auto session = TestSupport::runTask(cloud.sendRequest(
        Endpoint::newToken(), HTTP::Method::post, {}, noBody, Requester::expecting<OlvaneCloud::Types::Session>));
    EXPECT_EQ(session.accessToken, QStringLiteral("secret-access"));
    // A successful decode writes only the trace line with the body.
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_EQ(bodyOf(log.messages()[0], QStringLiteral("response string = ")),
              (nlohmann::json{{"session_id", "s1"}, {"access_token", "<redacted>"}}));

    log.clear();
    // Only token fields are replaced; expires_at keeps its number, 17.
    http.answer(200, R"({"access_token":"a","refresh_token":"r","expires_at":17})");
    TestSupport::runTask(cloud.sendRequest(Endpoint::updateTokens(), HTTP::Method::post, {}, noBody,
                                           Requester::expecting<OlvaneCloud::Types::Tokens>));
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_EQ(bodyOf(log.messages()[0], QStringLiteral("response string = ")),
              (nlohmann::json{{"access_token", "<redacted>"}, {"refresh_token", "<redacted>"}, {"expires_at", 17}}));

    // A session answer that does not decode: the payload line is redacted as well.
    log.clear();
    http.answer(200, R"({"access_token":"secret-access"})");
    EXPECT_TRUE(failureOf<JSON::DecodingError>(cloud.sendRequest(
        Endpoint::newToken(), HTTP::Method::post, {}, noBody, Requester::expecting<OlvaneCloud::Types::Session>)));
    // A failed decode writes three lines; the payload line is the third and is parsed like the
    // first.
    ASSERT_EQ(log.messages().size(), 3);
    EXPECT_EQ(bodyOf(log.messages()[2], QStringLiteral("Payload: ")),
              (nlohmann::json{{"access_token", "<redacted>"}}));

}

// Every answer type that carries a secret, well formed or not, accepted or refused:
// no line shows the secret; a body that is not JSON shows only its length.
TEST_F(OlvaneCloudRequesterTest, SecretsOfEveryAnswerTypeNeverReachALine)
{
    namespace Types = OlvaneCloud::Types;
    // Pairs an expected answer type with an endpoint and returns a callable that sends the request
    // and swallows any std::exception, because several rows are meant to fail and only the log
    // lines are checked.
    const auto send = [](auto expecting, Endpoint endpoint) {
        return [=](Requester& cloud) {
            try {
                TestSupport::runTask(cloud.sendRequest(endpoint, HTTP::Method::post, {}, noBody, expecting));
            } catch (const std::exception&) {
            }
        };
    };
    const auto session = send(Requester::expecting<Types::Session>, Endpoint::newToken());
    const auto tokens = send(Requester::expecting<Types::Tokens>, Endpoint::updateTokens());
    const auto bonding = send(Requester::expecting<Types::BondingIntermediate>, Endpoint::bondingStart());
    const auto bonded = send(Requester::expecting<Types::BondingTokenResult>, Endpoint::bondingEnd());
    const auto upload = send(Requester::expecting<Requester::AppLogsResponse>, Endpoint::appLogs());
    const auto profile = send(Requester::expecting<Types::UserInfo>, Endpoint::userInfo());

    const struct {
        const char* name;
        std::function<void(Requester&)> send;
        int status;
        QByteArray body;
        bool json;
    } rows[] = {
        {"session", session, 200, R"({"session_id":"s1","access_token":"s3cret"})", true},
        {"escaped key name", session, 200, R"({"session_id":"s1","access\u005ftoken":"s3cret"})", true},
        {"token set, refused", tokens, 401, R"({"access_token":"a","refresh_token":"s3cret"})", true},
        {"nested in an array", tokens, 200, R"([{"refresh_token":"s3cret"}])", true},
        {"bonding token", bonding, 200, R"({"https://olvane.com/spec/bonding_token":"s3cret"})", true},
        {"executed bonding token", bonded, 200,
         R"({"https://olvane.com/spec/bonding_token_executed":"s3cret"})", true},
        {"upload URL", upload, 200, R"({"presigned_upload_url":"https://x.example/u?sig=s3cret"})", true},
        {"profile phone number", profile, 200,
         R"({"olvane_id":"u","created_at":"2024-03-01T09:30:00Z","phone":"+1555s3cret"})", true},
        {"broken, escaped key", session, 200, R"({"session_id":"s1", "access\u005ftoken" : "s3cret", )", false},
        {"broken, refused", tokens, 500, R"({"refresh_token":"s3cret)", false},
        {"broken inside the token", tokens, 200, "{\"access_token\":\"s3\x01" "cret\"}", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log.clear();
        http.answer(row.status, row.body);
        auto cloud = requester();
        row.send(cloud);
        ASSERT_FALSE(log.messages().isEmpty());
        for (const QString& line : log.messages()) {
            // Every row's secret contains 'cret', so even a partly shown secret fails the check.
            EXPECT_FALSE(line.contains(QStringLiteral("cret"))) << line.toStdString();
        }
        // The first line is the trace line with the body: JSON bodies show '<redacted>' there, and
        // other bodies show only their length in bytes.
        const QString first = log.messages().first();
        if (row.json)
            EXPECT_TRUE(first.contains(QStringLiteral("<redacted>"))) << first.toStdString();
        else
            EXPECT_EQ(first, QStringLiteral("response string = <%1 bytes, not JSON, not shown>")
                                 .arg(row.body.size()));
    }
}

} // namespace
