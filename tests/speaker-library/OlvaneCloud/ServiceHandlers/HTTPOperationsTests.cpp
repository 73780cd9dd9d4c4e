/*
 * Drives each operation of the HTTP service handler through a URLSession transport against a local
 * fake cloud, then checks the method, path, headers and JSON body that the fake recorded. The
 * operations form a table of named coroutines, each paired with the single request it must
 * produce. service() builds a handler whose server mapping returns the fake's host and port for
 * every environment. Further tests cover raw speaker RPC bytes, escaping of identifiers from
 * outside, refusals with status and message, and how the crash report key is chosen per
 * environment and from QSettings.
 */
#include "../CloudTestHelpers.h"

#include "FakeCloud.h"
#include "HTTP/RequestHandlers/URLSession.h"
#include "OlvaneCloud/ServiceHandlers/HTTP.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace CloudTests;
using TestSupport::FakeCloud;
using Environment = OlvaneCloud::ServiceHandlers::Environment;
using InternalError = OlvaneCloudRequester::InternalError;
using json = nlohmann::json;
namespace Types = OlvaneCloud::Types;

namespace {

// Several operations send this number, and their expected bodies repeat it as a plain string.
const Types::PhoneNumber phone{QStringLiteral("+15555550100")};
const Types::JWKKeyObject key{"ES256", "sig", "EC", "P-256", "xx", "yy"};
// Must agree with key field by field, as the expected client_public_key bodies require: alg, use,
// kty, crv, x, y.
const json keyJSON = {{"alg", "ES256"}, {"use", "sig"}, {"kty", "EC"},
                      {"crv", "P-256"}, {"x", "xx"},    {"y", "yy"}};
// Expected on every request whose operation has a body.
const QByteArray jsonContentType = "application/json; charset=utf-8";

// The cloud service of a signed-in account's kind, over the real Qt transport,
// pointed at the fake cloud.
class CloudOperationsTest : public testing::Test {
protected:
    std::shared_ptr<OlvaneCloud::ServiceHandlers::HTTP> service(Environment environment = Environment::production)
    {
        // The transport takes the fake's client configuration, and the mapping ignores its
        // argument so every environment reaches the fake; the environment still reaches the
        // handler, which picks the crash report key by it.
        auto transport = std::make_shared<HTTP::RequestHandlers::URLSession>(
            HTTP::RequestHandlers::URLSession::sharedSession(), cloud.clientConfiguration());
        return std::make_shared<OlvaneCloud::ServiceHandlers::HTTP>(
            transport, environment, [this](Environment) {
                return OlvaneCloudRequester::Server{cloud.host(), cloud.port()};
            });
    }

    // Records each request by method and path; setResponder and enqueue replace its own answers
    // for matching requests.
    FakeCloud cloud;
};

// run awaits exactly one service call, and the other fields describe the one request that call
// must send.
struct Operation {
    const char* name;
    std::function<QCoro::Task<void>(OlvaneCloudServiceHandler&)> run;
    QByteArray method;
    QByteArray path;
    // The request's body as JSON; nothing for a request without a body.
    std::optional<json> body;
    // Headers checked in addition to Accept and Content-Type; most rows leave this empty.
    FakeCloud::HeaderFields extraHeaders = {};
};

QList<Operation> operations()
{
    // Expected in the updateReferenceCircle row as x_m, y_m, radius_m and rotation_deg, in that
    // order.
    const Types::Room::ReferenceCircle circle{1.5, -2, 3, 90};
    return {
        {"sendVerification",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> { co_await cloud.sendVerification(phone); },
         "POST", "/user/login/send_verification_code", json{{"phone_number", "+15555550100"}}},
        {"confirmVerificationCode with key",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             const Types::Session session = co_await cloud.confirmVerificationCode(phone, "123456", key);
             EXPECT_EQ(session.sessionID, QStringLiteral("session-1"));
         },
         "POST", "/user/login/confirm",
         json{{"phone_number", "+15555550100"}, {"verification_code", "123456"}, {"client_public_key", keyJSON}}},
        {"newAccessToken",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             // The auth token goes only into a Bearer Authorization header; no body is sent.
             const Types::Session session = co_await cloud.newAccessToken("auth.token.sig");
             EXPECT_TRUE(session.accessToken.startsWith(u"eyJ"));
         },
         "POST", "/v1/user/login/new_token", std::nullopt, {{"Authorization", "Bearer auth.token.sig"}}},
        {"migrateAccountAuth",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             // The v1 new_tokens path also sends the client key and yields a Session, unlike
             // updateTokens, which sends only the refresh token and yields Tokens.
             const Types::Session session = co_await cloud.migrateAccountAuth("old-refresh", key);
             EXPECT_EQ(session.sessionID, QStringLiteral("session-1"));
         },
         "POST", "/v1/user/login/new_tokens", json{{"refresh_token", "old-refresh"}, {"client_public_key", keyJSON}}},
        {"confirmVerificationCode without key",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             // Without a key, confirmVerificationCode yields Tokens instead of a Session, and the
             // body lacks client_public_key.
             const Types::Tokens tokens = co_await cloud.confirmVerificationCode(phone, "123456");
             EXPECT_EQ(tokens.refreshToken, QString::fromLatin1(FakeCloud::refreshToken));
         },
         "POST", "/user/login/confirm", json{{"phone_number", "+15555550100"}, {"verification_code", "123456"}}},
        {"updateTokens",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             const Types::Tokens tokens = co_await cloud.updateTokens("old-refresh");
             EXPECT_GT(tokens.expiresAt, 0);
         },
         "POST", "/user/login/new_tokens", json{{"refresh_token", "old-refresh"}}},
        {"fetchUserInfo",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             const Types::UserInfo info = co_await cloud.fetchUserInfo();
             EXPECT_EQ(info.olvaneID.rawValue, QStringLiteral("user-1"));
         },
         "GET", "/user/info", std::nullopt},
        {"deleteAccount",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> { co_await cloud.deleteAccount(phone, "654321"); },
         "DELETE", "/v1/user", json{{"phone_number", "+15555550100"}, {"verification_code", "654321"}}},
        {"fetchPreferences",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             const Types::PreferenceBag bag = co_await cloud.fetchPreferences();
             // The fake's answer decodes to the same bag as an empty JSON object.
             EXPECT_EQ(bag, JSON::decode<Types::PreferenceBag>(QByteArray("{}")));
         },
         "GET", "/v1/user/preferences", std::nullopt},
        {"updatePreferences",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             // The bag is sent back as it was decoded, nested array included.
             co_await cloud.updatePreferences(
                 JSON::decode<Types::PreferenceBag>(QByteArray(R"({"theme":"dark","volume":[1,2]})")));
         },
         "PUT", "/v1/user/preferences", json{{"theme", "dark"}, {"volume", {1, 2}}}},
        {"fetchPlaces",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             const Types::Places places = co_await cloud.fetchPlaces();
             EXPECT_EQ(places.places.size(), 1);
         },
         "GET", "/places", std::nullopt},
        {"createPlace",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             // lat and long go out as 0 alongside the name.
             const Types::Place place = co_await cloud.createPlace("Holiday Home");
             EXPECT_EQ(place.name, QStringLiteral("Holiday Home"));
         },
         "POST", "/places", json{{"name", "Holiday Home"}, {"lat", 0}, {"long", 0}}},
        {"deletePlace",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> { co_await cloud.deletePlace("p1"); },
         "DELETE", "/places/p1", std::nullopt},
        {"updateRoomPositions",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             // Keyed by room ID; each entry becomes an object carrying the ID under room_id.
             OlvaneCloudServiceHandler::RoomPositions positions;
             positions.insert(QStringLiteral("r1"), {0.5, 0.25, 1});
             positions.insert(QStringLiteral("r2"), {-1, 2, 0.75});
             co_await cloud.updateRoomPositions("p1", positions);
         },
         "PUT", "/places/p1/rooms_positions",
         json::array({{{"x", 0.5}, {"y", 0.25}, {"scale", 1.0}, {"room_id", "r1"}},
                      {{"x", -1.0}, {"y", 2.0}, {"scale", 0.75}, {"room_id", "r2"}}})},
        {"createRoom",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             const Types::Room room = co_await cloud.createRoom("p1", "Kitchen");
             EXPECT_EQ(room.placeID, QStringLiteral("p1"));
             EXPECT_EQ(room.name, QStringLiteral("Kitchen"));
         },
         "POST", "/places/p1/rooms", json{{"name", "Kitchen"}}},
        {"deleteRoom",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> { co_await cloud.deleteRoom("p1", "r1"); },
         "DELETE", "/places/p1/rooms/r1", std::nullopt},
        {"placeNodra",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> { co_await cloud.placeNodra("S1", "p1", "r1"); },
         "POST", "/places/p1/rooms/r1/nodras", json{{"serial_number", "S1"}}},
        {"removeNodra",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> { co_await cloud.removeNodra("S1", "p1", "r1"); },
         "DELETE", "/places/p1/rooms/r1/nodras/S1", std::nullopt},
        {"updateReferenceCircle",
         [circle](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             // circle is captured by value because the table outlives this function's locals.
             co_await cloud.updateReferenceCircle("p1", "r1", circle);
         },
         "PUT", "/places/p1/rooms/r1",
         json{{"reference_circle", {{"x_m", 1.5}, {"y_m", -2.0}, {"radius_m", 3.0}, {"rotation_deg", 90.0}}}}},
        {"startBonding",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             const Types::BondingIntermediate intermediate = co_await cloud.startBonding("device-token");
             EXPECT_EQ(intermediate.bondingToken, QString::fromLatin1(FakeCloud::bondingToken));
         },
         "POST", "/bonding/start", json{{"https://olvane.com/spec/device_token", "device-token"}}},
        {"endBonding",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             const Types::BondingTokenResult result = co_await cloud.endBonding("device-bonding-token");
             EXPECT_EQ(result.bondingTokenExecuted, QString::fromLatin1(FakeCloud::bondingTokenExecuted));
         },
         "POST", "/bonding/end", json{{"https://olvane.com/spec/bonding_token_device", "device-bonding-token"}}},
        {"unbond",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> { co_await cloud.unbond("S1"); },
         "DELETE", "/bonding/S1", std::nullopt},
        {"startDebugSession",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             // Only the session ID of the answer is returned.
             const QString sessionID = co_await cloud.startDebugSession();
             EXPECT_EQ(sessionID, QStringLiteral("debug-1"));
         },
         "POST", "/v1/diagnostic/start_debug_session", std::nullopt},
        {"requestAppLogUpload",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             // Only the path and query are checked; the query's signature value is the test
             // marker, which the fake puts into the upload URL.
             const QUrl url = co_await cloud.requestAppLogUpload("debug-1", "device-1");
             EXPECT_EQ(url.path(), QStringLiteral("/uploads/debug-1"));
             EXPECT_EQ(url.query(), QStringLiteral("signature=") + QLatin1String(TestSupport::secretMarker));
         },
         "POST", "/v1/diagnostic/app_logs", json{{"session_id", "debug-1"}, {"device_id", "device-1"}}},
        {"uploadCrashReport",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> { co_await cloud.uploadCrashReport("crash text"); },
         "POST", "/v1/ios/mobile-crash-reports", json{{"crash_report", "crash text"}},
         {{"x-olvane-api-key", "Rt2kKg3jJg8uAh0dQx6B"}}},
        {"uploadLogs",
         [](OlvaneCloudServiceHandler& cloud) -> QCoro::Task<void> {
             co_await cloud.uploadLogs("debug-1", "device-1", "log lines");
         },
         "POST", "/v1/ios/logs", json{{"session_id", "debug-1"}, {"device_id", "device-1"}, {"logs", "log lines"}}},
    };
}

TEST_F(CloudOperationsTest, EveryOperationSendsItsRequestAndDecodesItsAnswer)
{
    auto cloudService = service();
    const QList<Operation> table = operations();
    // Each row is a single call, so clearing the requests first leaves exactly the one this
    // operation sent.
    ASSERT_EQ(table.size(), 26); // the relayed speaker message has its own test below
    for (const Operation& operation : table) {
        SCOPED_TRACE(operation.name);
        cloud.clearRequests();
        TestSupport::runTask(operation.run(*cloudService));
        ASSERT_EQ(cloud.requests().size(), 1);
        const FakeCloud::Request request = cloud.requests().first();
        EXPECT_EQ(request.method, operation.method);
        EXPECT_EQ(request.path, operation.path);
        // Accept is expected on every operation in the table, including those without a body.
        EXPECT_EQ(request.header("Accept"), QByteArray("application/json;"));
        for (const auto& [name, value] : operation.extraHeaders)
            EXPECT_EQ(request.header(name), value) << name.toStdString();
        if (operation.body) {
            EXPECT_EQ(request.header("Content-Type"), jsonContentType);
            EXPECT_EQ(request.json(), *operation.body);
        } else {
            // No body means neither a Content-Type nor any bytes, even for POSTs such as
            // newAccessToken.
            EXPECT_FALSE(request.hasHeader("Content-Type"));
            EXPECT_TRUE(request.body.isEmpty());
        }
    }
}

TEST_F(CloudOperationsTest, ASpeakerMessageTravelsAsRawBytesBothWays)
{
    auto cloudService = service();
    // 24 text characters plus a zero byte and 0xff make 26; passing the length keeps both bytes.
    const QByteArray message("header.payload.signature\x00\xff", 26);
    // The responder echoes the body behind a prefix, so the bytes are shown to arrive and return
    // unchanged; the '*' segment matches both S1 and S2.
    cloud.setResponder("POST", "/v1/nodras/*/rpc", [](const FakeCloud::Request& request) {
        return FakeCloud::Answer::raw("answer to " + request.body, "application/jws");
    });
    const QByteArray answer = TestSupport::runTask(cloudService->sendRPCMessage("S1", message));
    EXPECT_EQ(answer, "answer to " + message);
    ASSERT_EQ(cloud.requests().size(), 1);
    const FakeCloud::Request request = cloud.requests().first();
    EXPECT_EQ(request.path, QByteArray("/v1/nodras/S1/rpc"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/jws"));
    // The raw form sends no Accept header.
    EXPECT_FALSE(request.hasHeader("Accept"));
    EXPECT_EQ(request.body, message);

    // A 404 with a message becomes serverResponse carrying both the status and the message.
    cloud.enqueue("POST", "/v1/nodras/*/rpc", FakeCloud::Answer::error(404, QStringLiteral("unknown speaker")));
    const auto error = failureOf<InternalError>(cloudService->sendRPCMessage("S2", {}));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, InternalError::serverResponse(404, QStringLiteral("unknown speaker")));
}

TEST_F(CloudOperationsTest, IdentifiersFromOutsideCannotRetargetARequest)
{
    auto cloudService = service();
    // The arguments are serial, place and room; each lands escaped in its own segment, so '..'
    // cannot climb and '?' and '#' cannot start a query or fragment.
    TestSupport::runTask(cloudService->removeNodra("../../../user", "p/1", "r?1#x"));
    ASSERT_EQ(cloud.requests().size(), 1);
    EXPECT_EQ(cloud.requests().first().method, QByteArray("DELETE"));
    EXPECT_EQ(cloud.requests().first().path,
              QByteArray("/places/p%2F1/rooms/r%3F1%23x/nodras/..%2F..%2F..%2Fuser"));
    EXPECT_TRUE(cloud.requests().first().query.isEmpty());

    // Empty, '.' and '..' fail with invalidURL before sending, so the request count stays at one.
    for (const char* identifier : {"..", ".", ""}) {
        const auto error = failureOf<InternalError>(cloudService->unbond(QString::fromLatin1(identifier)));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), InternalError::Case::invalidURL);
    }
    EXPECT_EQ(cloud.requests().size(), 1);
}

TEST_F(CloudOperationsTest, ARefusalCarriesTheStatusAndTheCloudsMessage)
{
    auto cloudService = service();
    cloud.enqueue("GET", "/user/info", FakeCloud::Answer::error(403, QStringLiteral("token expired")));
    const auto refused = failureOf<InternalError>(cloudService->fetchUserInfo());
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, InternalError::serverResponse(403, QStringLiteral("token expired")));

    // An HTML body gives no message, and 500 is the one status marked transient.
    cloud.enqueue("GET", "/places", FakeCloud::Answer::raw("<html>oops</html>", "text/html", 500));
    const auto failed = failureOf<InternalError>(cloudService->fetchPlaces());
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, InternalError::serverResponse(500, std::nullopt));
    EXPECT_TRUE(isTransient(*failed));
}

TEST_F(CloudOperationsTest, TheCrashReportKeyComesFromTheSettingsWithTheIssuedKeysAsDefaults)
{
    // Each environment has its own default key; test has none, so the header value read back is
    // empty.
    const struct {
        Environment environment;
        const char* key;
    } rows[] = {
        {Environment::production, "Rt2kKg3jJg8uAh0dQx6B"},
        {Environment::staging, "Hj5dKs3fLa8gZx6cVb1N"},
        {Environment::development, "Qw7rTy2uPl9kMn4bVc8X"},
        {Environment::test, ""},
    };
    for (const auto& row : rows) {
        cloud.clearRequests();
        TestSupport::runTask(service(row.environment)->uploadCrashReport("report"));
        ASSERT_EQ(cloud.requests().size(), 1);
        EXPECT_EQ(cloud.requests().first().header("x-olvane-api-key"), QByteArray(row.key));
    }

    // crashReportAPIKeySetting names the QSettings key; the stored value replaces the default for
    // a service built afterwards.
    QSettings().setValue(OlvaneCloud::ServiceHandlers::HTTP::crashReportAPIKeySetting(Environment::staging),
                         QStringLiteral("rotated-key"));
    // The setting name is a fixed prefix followed by the environment's name.
    EXPECT_EQ(OlvaneCloud::ServiceHandlers::HTTP::crashReportAPIKeySetting(Environment::staging),
              QStringLiteral("com.olvane.crashReportAPIKey.staging"));
    cloud.clearRequests();
    // A fresh service sends the stored key instead of the default.
    TestSupport::runTask(service(Environment::staging)->uploadCrashReport("report"));
    EXPECT_EQ(cloud.requests().first().header("x-olvane-api-key"), QByteArray("rotated-key"));
}

} // namespace
