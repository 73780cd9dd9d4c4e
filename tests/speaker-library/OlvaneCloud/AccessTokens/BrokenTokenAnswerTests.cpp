// A token answer broken inside a token, from the fake cloud over the real transport,
// through every component that logs its failure: the requester, the access-token
// issuer, the cloud call log and the notification session. Every logger writes at
// trace; no line may quote the token.

#include "FakeCloud.h"
#include "LocalHttpServer.h"
#include "LogCapture.h"
#include "ManualSleep.h"
#include "TestSupport.h"
#include "TokenTestSupport.h"

#include "HTTP/RequestHandlers/URLSession.h"
#include "JSON/DecodingError.h"
#include "OlvaneCloud/AccessTokens/AccessTokenIssuer.h"
#include "OlvaneCloud/ServiceHandlers/HTTP.h"
#include "OlvaneCloud/ServiceHandlers/Logging.h"
#include "Session/MQTT/MQTTSession.h"
#include "Session/MQTT/MQTTTokenSource.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace std::chrono_literals;
using TestSupport::FakeCloud;
using Environment = OlvaneCloud::ServiceHandlers::Environment;

namespace {

// The token texts are spliced in without escaping, so any fault placed inside them ends up inside
// the JSON string values.
QByteArray brokenAnswer(const QByteArray& accessToken, const QByteArray& refreshToken)
{
    return R"({"access_token":")" + accessToken + R"(","refresh_token":")" + refreshToken
        + R"(","expires_at":1900000000})";
}

// Runs the task for at most 15 seconds. It returns true only for a JSON::DecodingError; any other
// exception is recorded as a failure and returns false, and so does success.
template <typename T>
bool failsWithDecodingError(QCoro::Task<T> task)
{
    try {
        TestSupport::runTask(std::move(task), 15s);
    } catch (const JSON::DecodingError&) {
        return true;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "failed otherwise: " << other.what();
    }
    return false;
}

} // namespace

TEST(BrokenTokenAnswer, FailsWithTheDecodingErrorAndNoLineHoldsTheToken)
{
    // marked is the token up to and including TestSupport::secretMarker and rest is what follows
    // it, so each broken row places its fault right after the marker.
    const QByteArray token = FakeCloud::accessToken(QStringLiteral("user-1"), 1'900'000'000);
    const QByteArray marked = token.left(token.indexOf(TestSupport::secretMarker)
                                         + qsizetype(std::strlen(TestSupport::secretMarker)));
    const QByteArray refresh = FakeCloud::refreshToken;
    const QByteArray rest = token.mid(marked.size());
    const struct {
        const char* name;
        QByteArray body;
        bool utf8 = true; // only a UTF-8 body is shown beside its decoding error
    } rows[] = {
        {"cut inside access_token", R"({"access_token":")" + marked},
        {"cut inside refresh_token", R"({"access_token":")" + token + R"(","refresh_token":")" + refresh},
        {"control character", brokenAnswer(marked + '\x01' + rest, refresh)},
        {"bad escape", brokenAnswer(marked + "\\q" + rest, refresh)},
        {"invalid UTF-8", brokenAnswer(marked + "\xff" + rest, refresh), false},
        {"wrong type", R"({"access_token":[")" + token + R"("],"refresh_token":")" + refresh
                           + R"(","expires_at":1})"},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets a fresh cloud and log, so one row's lines cannot satisfy another row's
        // checks.
        FakeCloud cloud;
        // The token endpoint answers with the row's raw bytes, labelled as JSON.
        cloud.setAnswer("POST", "/user/login/new_tokens",
                        FakeCloud::Answer::raw(row.body, "application/json"));
        TestSupport::LogCapture log(QStringLiteral("com.olvane"));
        const auto transport = std::make_shared<HTTP::RequestHandlers::URLSession>(
            HTTP::RequestHandlers::URLSession::sharedSession(), cloud.clientConfiguration());
        // Points the test environment at the fake cloud's local host and port.
        const auto mapping = [&cloud](Environment) {
            return OlvaneCloudRequester::Server{cloud.host(), cloud.port()};
        };
        // A stored set whose access token does not decode: the first request refreshes.
        const auto storage = std::make_shared<TokenTests::InMemoryTokenStorage>(
            OlvaneCloud::Types::Tokens{QString(), QString::fromLatin1(refresh), 1});
        // The issuer uses the refresh-token strategy over the real transport, so the broken answer
        // reaches it through the same parsing path as a real one.
        const auto issuer = AccessTokenIssuer::create(AccessTokenStrategy::refreshToken(storage),
                                                      transport, Environment::test, mapping);

        EXPECT_TRUE(failsWithDecodingError(issuer->issueToken()));
        // Second path: the same token call made through the cloud call log, which wraps the plain
        // HTTP service.
        OlvaneCloud::ServiceHandlers::Logging callLog(
            std::make_shared<OlvaneCloud::ServiceHandlers::HTTP>(transport, Environment::test, mapping),
            Logging::Level::info);
        EXPECT_TRUE(failsWithDecodingError(callLog.updateTokens(QString::fromLatin1(refresh))));

        // Third path: an MQTT session whose tokens come from the same issuer. Its backoff sleeps
        // on a manual clock, and its random factor is fixed at 0.
        TestSupport::ManualSleep sleep(TestSupport::ManualSleep::Mode::manual);
        MQTTSession::Options options;
        options.host = QStringLiteral("127.0.0.1");
        // No broker listens on this port.
        options.port = TestSupport::LocalHttpServer::unusedPort();
        options.backoff = Backoff{sleep.sleep(), [] { return 0.0; }};
        const auto session = MQTTSession::create(OlvaneCloud::Types::OlvaneID{QStringLiteral("user-1")},
                                                 MQTTSession::Environment::test,
                                                 MQTTTokenSource::forIssuer(issuer),
                                                 QStringLiteral("session-1"), options);
        session->resume();
        const auto failedFor = [&](const QString& prefix) {
            return !log.messages().filter(prefix).isEmpty();
        };
        // Waits until the session has logged its token failure, then disconnects it before the log
        // is read.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return failedFor(QStringLiteral("Error getting access token: ")); }));
        session->disconnect();

        EXPECT_TRUE(failedFor(QStringLiteral("Error refreshing token: ")));
        EXPECT_TRUE(failedFor(QStringLiteral("result = failure(DecodingError")));
        // The decoding error text is logged only for rows whose body is valid UTF-8, as the row's
        // flag records.
        EXPECT_EQ(failedFor(QStringLiteral("Decoding error: ")), row.utf8);
        // No line may contain the marker or the first 12 characters after it; either would mean
        // part of the token was written out.
        for (const QString& line : log.messages()) {
            EXPECT_FALSE(line.contains(QLatin1String(TestSupport::secretMarker))) << line.toStdString();
            EXPECT_FALSE(line.contains(QString::fromLatin1(rest.left(12)))) << line.toStdString();
        }
    }
}
