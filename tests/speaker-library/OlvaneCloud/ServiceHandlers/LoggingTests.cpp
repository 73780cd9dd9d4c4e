/*
 * Tests the logging decorator for the cloud service, which forwards each call to a wrapped handler
 * and writes two entries per call: one with the arguments and one with the outcome, with secret
 * values replaced by `<redacted>`. `CannedService` stands behind the decorator, answers with fixed
 * values or rethrows a preset exception, and records call names. `loggedCalls` tabulates the 27
 * operations with the expected argument text and result text, and the main test drives each one
 * through the decorator and compares the captured entries. The remaining tests check four things:
 * the caller receives unredacted values, failures pass through unchanged, a raised level threshold
 * suppresses output without altering forwarding, and several decorators share one category while
 * each writes at its own level.
 */
#include "../CloudTestHelpers.h"

#include "LogCapture.h"
#include "OlvaneCloud/Requester/InternalError.h"
#include "OlvaneCloud/ServiceHandlers/Logging.h"

#include <gtest/gtest.h>

using namespace CloudTests;
using Level = Logging::Level;
using InternalError = OlvaneCloudRequester::InternalError;
namespace Types = OlvaneCloud::Types;

namespace {

// The category the decorator writes under; the capture and the level setting both use it.
const QString serviceLabel = QStringLiteral("com.olvane.NodraTower.OlvaneCloudService");

// The phone number and, below, the verification code "123456" are among the strings the main test
// scans for, so they must never appear in a log message.
const Types::PhoneNumber phone{QStringLiteral("+15555550100")};
const Types::JWKKeyObject key{"ES256", "sig", "EC", "P-256", "xx", "yy"};
const Types::Session session{QStringLiteral("s1"), QStringLiteral("secret-access")};
// Every secret field here contains "secret", which the scan matches, while the expiry is not
// secret and must survive unchanged in the redacted description.
const Types::Tokens tokens{QStringLiteral("secret-access"), QStringLiteral("secret-refresh"), 1700000000};

// A cloud service that answers every call with a fixed value, or fails every call
// with one error, and remembers the names of the calls it got.
class CannedService : public OlvaneCloudServiceHandler {
public:
    // When set, every call still records its name first and then throws this, so `calls` also
    // counts failed calls.
    std::exception_ptr failure;
    QStringList calls;

    // The body is a coroutine, so the rethrown exception is delivered to whoever awaits the task
    // rather than escaping from the call expression.
    template <typename T>
    QCoro::Task<T> answer(const char* name, T value)
    {
        calls.append(QString::fromLatin1(name));
        if (failure)
            std::rethrow_exception(failure);
        co_return value;
    }
    // Same order as the valued overload: record the name, fail if asked, otherwise finish with no
    // value.
    QCoro::Task<void> answer(const char* name)
    {
        calls.append(QString::fromLatin1(name));
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }

    // Each override ignores its arguments; both `confirmVerificationCode` overloads record the
    // same name, so `calls` cannot tell them apart.
    QCoro::Task<void> sendVerification(PhoneNumber) override { return answer("sendVerification"); }
    QCoro::Task<Types::Session> confirmVerificationCode(PhoneNumber, QString, JWKKeyObject) override
    {
        return answer("confirmVerificationCode", session);
    }
    QCoro::Task<Types::Session> newAccessToken(QString) override { return answer("newAccessToken", session); }
    QCoro::Task<Types::Session> migrateAccountAuth(QString, JWKKeyObject) override
    {
        return answer("migrateAccountAuth", session);
    }
    QCoro::Task<Types::Tokens> confirmVerificationCode(PhoneNumber, QString) override
    {
        return answer("confirmVerificationCode", tokens);
    }
    QCoro::Task<Types::Tokens> updateTokens(QString) override { return answer("updateTokens", tokens); }
    QCoro::Task<Types::UserInfo> fetchUserInfo() override
    {
        // The record is decoded from JSON on each call, before `answer` runs.
        return answer("fetchUserInfo", JSON::decode<Types::UserInfo>(QByteArray(
            R"({"olvane_id":"u1","created_at":"2024","phone":"+15555550100"})")));
    }
    QCoro::Task<void> deleteAccount(PhoneNumber, QString) override { return answer("deleteAccount"); }
    QCoro::Task<Types::PreferenceBag> fetchPreferences() override
    {
        return answer("fetchPreferences", JSON::decode<Types::PreferenceBag>(QByteArray(R"({"theme":"dark"})")));
    }
    QCoro::Task<void> updatePreferences(Types::PreferenceBag) override { return answer("updatePreferences"); }
    QCoro::Task<Types::Places> fetchPlaces() override
    {
        return answer("fetchPlaces", JSON::decode<Types::Places>(QByteArray(R"({"places":[],"unassigned_nodras":[]})")));
    }
    QCoro::Task<Types::Place> createPlace(QString) override
    {
        return answer("createPlace", JSON::decode<Types::Place>(QByteArray(
            R"({"place_id":"p1","organization_id":"o","name":"Home","lat":0,"long":0,"created_at":"c","rooms":[]})")));
    }
    QCoro::Task<void> deletePlace(QString) override { return answer("deletePlace"); }
    QCoro::Task<void> updateRoomPositions(QString, RoomPositions) override { return answer("updateRoomPositions"); }
    QCoro::Task<Types::Room> createRoom(QString, QString) override
    {
        return answer("createRoom", JSON::decode<Types::Room>(QByteArray(
            R"({"room_id":"r1","place_id":"p1","name":"Den","position":{"x":0,"y":0,"scale":1},"is_mapped_by_user":false,"nodras":[],"sources":[]})")));
    }
    QCoro::Task<void> deleteRoom(QString, QString) override { return answer("deleteRoom"); }
    QCoro::Task<void> placeNodra(QString, QString, QString) override { return answer("placeNodra"); }
    QCoro::Task<void> removeNodra(QString, QString, QString) override { return answer("removeNodra"); }
    QCoro::Task<void> updateReferenceCircle(QString, QString, Types::Room::ReferenceCircle) override
    {
        return answer("updateReferenceCircle");
    }
    QCoro::Task<Types::BondingIntermediate> startBonding(QString) override
    {
        // The token value contains "secret", so the logged result for bonding must hide it for the
        // leak scan to pass.
        return answer("startBonding", JSON::decode<Types::BondingIntermediate>(QByteArray(
            R"({"https://olvane.com/spec/bonding_token":"secret-bonding"})")));
    }
    QCoro::Task<Types::BondingTokenResult> endBonding(QString) override
    {
        return answer("endBonding", JSON::decode<Types::BondingTokenResult>(QByteArray(
            R"({"https://olvane.com/spec/bonding_token_executed":"secret-executed"})")));
    }
    QCoro::Task<void> unbond(QString) override { return answer("unbond"); }
    QCoro::Task<QString> startDebugSession() override { return answer("startDebugSession", QStringLiteral("debug-1")); }
    QCoro::Task<QUrl> requestAppLogUpload(QString, QString) override
    {
        // The signature query contains "secret"; the log must show the whole URL as `<redacted>`,
        // yet the caller still gets the full query.
        return answer("requestAppLogUpload", QUrl(QStringLiteral("https://uploads.example/x?signature=secret-signature")));
    }
    QCoro::Task<void> uploadCrashReport(QString) override { return answer("uploadCrashReport"); }
    QCoro::Task<void> uploadLogs(QString, QString, QString) override { return answer("uploadLogs"); }
    QCoro::Task<QByteArray> sendRPCMessage(QString, QByteArray) override
    {
        // Five bytes, so the logged result reads "success(5 bytes)" rather than the content.
        return answer("sendRPCMessage", QByteArray("12345"));
    }
};

class CloudCallLogTest : public testing::Test {
protected:
    // The level setting is static and keyed by label, so it persists across tests; the destructor
    // resets it to trace, undoing a test that raises it to warning.
    CloudCallLogTest() { TestSupport::LogCapture::setLevel(serviceLabel, Level::trace); }
    ~CloudCallLogTest() override { TestSupport::LogCapture::setLevel(serviceLabel, Level::trace); }

    // Shared with the decorator so tests can set `failure` and read `calls` after construction.
    std::shared_ptr<CannedService> backing = std::make_shared<CannedService>();
    // Writes its entries at info, which the trace threshold set above lets through.
    OlvaneCloud::ServiceHandlers::Logging logging{backing, Level::info};
    TestSupport::LogCapture log{serviceLabel};
};

// One row per operation: the function name the decorator logs, a runner that calls the operation
// on any handler, the expected argument message, and the expected result text. A null result text
// means only the "result = success(" prefix is checked.
struct LoggedCall {
    const char* function;
    std::function<QCoro::Task<void>(OlvaneCloudServiceHandler&)> run;
    QString entry;
    QString success;
};

QList<LoggedCall> loggedCalls()
{
    // The phone is logged as its description with the raw value redacted.
    const QString phoneText = QStringLiteral(R"(PhoneNumber(rawValue: "<redacted>"))");
    // The public key is not redacted; its own description appears unchanged.
    const QString keyText = key.description();
    const QString sessionText = QStringLiteral(R"(Session(sessionID: "s1", accessToken: "<redacted>"))");
    // Built from a redacted Tokens, so the expected text keeps expiresAt 1700000000 while both
    // token strings become `<redacted>`.
    const QString tokensText = Types::Tokens{"<redacted>", "<redacted>", 1700000000}.description();
    // Wraps a lambda returning any `Task<T>` into one that awaits it and discards the value, so
    // all rows share the `Task<void>` runner type.
    const auto run = [](auto call) {
        return [call](OlvaneCloudServiceHandler& service) -> QCoro::Task<void> { co_await call(service); };
    };
    // Rows whose result is `{}` leave the result text null; their decoded records' descriptions
    // are not pinned here.
    return {
        {"sendVerification(phoneNumber:)", run([](auto& s) { return s.sendVerification(phone); }),
         "phoneNumber = " + phoneText, "success()"},
        {"confirmVerificationCode(phoneNumber:verificationCode:publicKey:)",
         run([](auto& s) { return s.confirmVerificationCode(phone, "123456", key); }),
         "phoneNumber = " + phoneText + ", verificationCode = <redacted>, publicKey = " + keyText,
         "success(" + sessionText + ")"},
        {"newAccessToken(authToken:)", run([](auto& s) { return s.newAccessToken("secret-auth"); }),
         "authToken = <redacted>", "success(" + sessionText + ")"},
        {"migrateAccountAuth(refreshToken:publicKey:)",
         run([](auto& s) { return s.migrateAccountAuth("secret-refresh", key); }),
         "refreshToken = <redacted>, publicKey = " + keyText, "success(" + sessionText + ")"},
        {"confirmVerificationCode(phoneNumber:verificationCode:)",
         run([](auto& s) { return s.confirmVerificationCode(phone, "123456"); }),
         "phoneNumber = " + phoneText + ", verificationCode = <redacted>", "success(" + tokensText + ")"},
        {"updateTokens(refreshToken:)", run([](auto& s) { return s.updateTokens("secret-refresh"); }),
         "refreshToken = <redacted>", "success(" + tokensText + ")"},
        {"fetchUserInfo()", run([](auto& s) { return s.fetchUserInfo(); }), "fetching", {}},
        {"deleteAccount(phoneNumber:verificationCode:)",
         run([](auto& s) { return s.deleteAccount(phone, "123456"); }),
         "phoneNumber = " + phoneText + ", verificationCode = <redacted>", "success()"},
        {"fetchPreferences()", run([](auto& s) { return s.fetchPreferences(); }), "fetching", {}},
        {"updatePreferences(_:)",
         run([](auto& s) { return s.updatePreferences(JSON::decode<Types::PreferenceBag>(QByteArray("{}"))); }),
         "preferences = " + JSON::decode<Types::PreferenceBag>(QByteArray("{}")).description(), "success()"},
        {"fetchPlaces()", run([](auto& s) { return s.fetchPlaces(); }), "fetching", {}},
        {"createPlace(name:)", run([](auto& s) { return s.createPlace("Home"); }), "name = Home", {}},
        {"deletePlace(placeID:)", run([](auto& s) { return s.deletePlace("p1"); }), "placeID = p1", "success()"},
        {"updateRoomPositions(placeID:positions:)",
         run([](auto& s) {
             // One position for "r1", logged as a map literal `["r1": …]` holding the position's
             // description.
             OlvaneCloudServiceHandler::RoomPositions positions;
             positions.insert(QStringLiteral("r1"), {1, 2, 3});
             return s.updateRoomPositions("p1", positions);
         }),
         "placeID = p1, positions = [\"r1\": " + Types::Room::Position{1, 2, 3}.description() + "]", "success()"},
        {"createRoom(placeID:name:)", run([](auto& s) { return s.createRoom("p1", "Den"); }),
         "placeID = p1, name = Den", {}},
        {"deleteRoom(placeID:roomID:)", run([](auto& s) { return s.deleteRoom("p1", "r1"); }),
         "placeID = p1, roomID = r1", "success()"},
        {"placeNodra(serialNumber:placeIdentifier:roomIdentifier:)",
         run([](auto& s) { return s.placeNodra("S1", "p1", "r1"); }),
         "serialNumber = S1, placeIdentifier = p1, roomIdentifier = r1", "success()"},
        {"removeNodra(serialNumber:placeIdentifier:roomIdentifier:)",
         run([](auto& s) { return s.removeNodra("S1", "p1", "r1"); }),
         "serialNumber = S1, placeIdentifier = p1, roomIdentifier = r1", "success()"},
        {"updateReferenceCircle(placeIdentifier:roomIdentifier:referenceCircle:)",
         run([](auto& s) { return s.updateReferenceCircle("p1", "r1", {1, 2, 3, 4}); }),
         "placeIdentifier = p1, roomIdentifier = r1, referenceCircle = "
             + Types::Room::ReferenceCircle{1, 2, 3, 4}.description(),
         "success()"},
        {"startBonding(deviceToken:)", run([](auto& s) { return s.startBonding("secret-device"); }),
         "deviceToken = <redacted>", {}},
        {"endBonding(bondingTokenDevice:)", run([](auto& s) { return s.endBonding("secret-bonding-device"); }),
         "bondingTokenDevice = <redacted>", {}},
        {"unbond(serialNumber:)", run([](auto& s) { return s.unbond("S1"); }), "serialNumber = S1", "success()"},
        {"startDebugSession()", run([](auto& s) { return s.startDebugSession(); }), "starting debug session",
         "success(\"debug-1\")"},
        {"requestAppLogUpload(debugSessionID:deviceID:)",
         run([](auto& s) { return s.requestAppLogUpload("debug-1", "device-1"); }),
         "debugSessionID = debug-1, deviceID = device-1", "success(<redacted>)"},
        {"uploadCrashReport(crashReport:)", run([](auto& s) { return s.uploadCrashReport("secret report"); }),
         "uploading crash report", "success()"},
        {"uploadLogs(debugSessionID:deviceID:logs:)",
         run([](auto& s) { return s.uploadLogs("debug-1", "device-1", "secret logs"); }),
         "debugSessionID = debug-1, deviceID = device-1", "success()"},
        {"sendRPCMessage(serialNumber:message:)", run([](auto& s) { return s.sendRPCMessage("S1", ""); }),
         "serialNumber = S1, message = 0 bytes", "success(5 bytes)"},
    };
}

TEST_F(CloudCallLogTest, EveryCallWritesItsArgumentsAndItsOutcomeWithSecretsHidden)
{
    const QList<LoggedCall> calls = loggedCalls();
    // A count check, so a dropped row fails here instead of silently shrinking coverage; it
    // matches the 27 backing calls checked at the end.
    ASSERT_EQ(calls.size(), 27);
    for (const LoggedCall& call : calls) {
        SCOPED_TRACE(call.function);
        // Cleared per row so the entries inspected belong to this call only.
        log.clear();
        TestSupport::runTask(call.run(logging));
        const auto entries = log.entries();
        // Exactly two entries: the arguments first, then the result.
        ASSERT_EQ(entries.size(), 2);
        EXPECT_EQ(entries[0].message, call.entry);
        // The prefix is checked for every row, including those with a null result text.
        EXPECT_TRUE(entries[1].message.startsWith(QStringLiteral("result = success(")));
        if (!call.success.isNull()) {
            EXPECT_EQ(entries[1].message, "result = " + call.success);
        }
        for (const auto& entry : entries) {
            EXPECT_EQ(entry.level, Level::info);
            EXPECT_EQ(entry.function, QString::fromLatin1(call.function));
            EXPECT_EQ(entry.label, serviceLabel);
            // "secret" catches any of the secret fixture values, and the other two catch the phone
            // number and the verification code.
            for (const char* secret : {"secret", "+15555550100", "123456"})
                EXPECT_FALSE(entry.message.contains(QLatin1String(secret))) << entry.message.toStdString();
        }
    }
    // Each of the 27 calls was forwarded exactly once.
    EXPECT_EQ(backing->calls.size(), 27);
}

TEST_F(CloudCallLogTest, TheCallerGetsTheRealValueNotTheLoggedCopy)
{
    // Only the logged copy is redacted; the returned Session keeps the real access token.
    const Types::Session received = TestSupport::runTask(logging.newAccessToken("auth"));
    EXPECT_EQ(received.accessToken, QStringLiteral("secret-access"));
    const Types::Tokens receivedTokens = TestSupport::runTask(logging.updateTokens("r"));
    EXPECT_EQ(receivedTokens, tokens);
    // The URL's query survives intact for the caller even though its logged form is `<redacted>`.
    EXPECT_EQ(TestSupport::runTask(logging.requestAppLogUpload("d", "dev")).query(),
              QStringLiteral("signature=secret-signature"));
}

TEST_F(CloudCallLogTest, AFailureIsLoggedAndRethrownUnchanged)
{
    // A 500 server response that `isTransient` classifies as transient.
    backing->failure = std::make_exception_ptr(InternalError::serverResponse(500, QStringLiteral("down")));
    const auto error = failureOf<InternalError>(logging.fetchPlaces());
    ASSERT_TRUE(error);
    // Equal to the original error, so the decorator rethrows it as is rather than wrapping or
    // replacing it.
    EXPECT_EQ(*error, InternalError::serverResponse(500, QStringLiteral("down")));
    EXPECT_TRUE(isTransient(*error));
    ASSERT_EQ(log.entries().size(), 2);
    EXPECT_EQ(log.entries()[0].message, QStringLiteral("fetching"));
    // The failure is written at the same info level as a success, with the error's description
    // inside "failure(…)".
    EXPECT_EQ(log.entries()[1].message,
              QStringLiteral(R"(result = failure(InternalError.serverResponse(errorCode: 500, message: "down")))"));
    EXPECT_EQ(log.entries()[1].level, Level::info);

    log.clear();
    // Operations without a result fail and log in the same two-entry form.
    EXPECT_TRUE(failureOf<InternalError>(logging.deletePlace("p1")));
    ASSERT_EQ(log.entries().size(), 2);
    EXPECT_TRUE(log.entries()[1].message.startsWith(QStringLiteral("result = failure(")));
}

TEST_F(CloudCallLogTest, ALevelBelowTheLoggersWritesNothingAndChangesNothing)
{
    // The threshold is now above the decorator's info level, so nothing is written; the fixture
    // destructor restores it.
    TestSupport::LogCapture::setLevel(serviceLabel, Level::warning);
    EXPECT_EQ(TestSupport::runTask(logging.startDebugSession()), QStringLiteral("debug-1"));
    backing->failure = std::make_exception_ptr(InternalError::invalidURL());
    EXPECT_TRUE(failureOf<InternalError>(logging.unbond("S1")));
    EXPECT_TRUE(log.entries().isEmpty());
    // Forwarding, the returned value and the rethrown failure are unaffected; both calls reached
    // the backing in order.
    EXPECT_EQ(backing->calls, (QStringList{"startDebugSession", "unbond"}));
}

TEST_F(CloudCallLogTest, InstancesShareOneLoggerAndWriteAtTheirOwnLevels)
{
    // A second decorator on the same backing, writing at error level.
    OlvaneCloud::ServiceHandlers::Logging noisy(backing, Level::error);
    TestSupport::runTask(logging.unbond("S1"));
    TestSupport::runTask(noisy.unbond("S2"));
    const auto entries = log.entries();
    // Two entries per call in call order, so index 2 is the second decorator's argument entry.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].level, Level::info);
    EXPECT_EQ(entries[2].level, Level::error);
    EXPECT_EQ(entries[2].message, QStringLiteral("serialNumber = S2"));
    for (const auto& entry : entries)
        EXPECT_EQ(entry.label, serviceLabel);
}

} // namespace
