// The notification session with the account's real access-token issuer (its cloud
// played by a scripted HTTP handler) and a real broker.

#include "OlvaneCloud/AccessTokens/AccessTokenIssuer.h"
#include "Session/MQTT/MQTTSession.h"

#include "../../OlvaneCloud/AccessTokens/TokenTestSupport.h"
#include "LogCapture.h"
#include "MQTTTestDoubles.h"
#include "ManualSleep.h"
#include "MosquittoBroker.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using TestSupport::ManualSleep;
using TestSupport::MosquittoBroker;
using TestSupport::waitUntil;
using MQTTTest::jwt;

namespace {

// Tests the notification session against a real broker and a real access-token issuer whose cloud
// is a scripted HTTP handler. The broker takes only the "fresh" token for user-1, so the stored
// token is refused and the issuer must refresh it through the cloud. Each test builds an
// IssuerHarness with the cloud's reply status, resumes the session, and reads the outcome from the
// captured log, the cloud's request count, the token storage and the waits the session asked for.
// The log capture is installed once, before any test runs.
const bool logCaptureInstalled = TestSupport::LogCapture::install();
const QString label = QStringLiteral("com.olvane.NodraTower.MQTTSession");

// An account of the older kind whose stored access token the broker no longer takes;
// the cloud answers the refresh with `status` (and a fresh token on 200).
struct IssuerHarness {
    // The member logs and the broker are built before this body runs, so both captures are in
    // place before the issuer or session exists. Destruction runs in reverse, so the session goes
    // first and the broker outlives its client.
    explicit IssuerHarness(int status)
        : broker({{QStringLiteral("user-1"), jwt(QStringLiteral("fresh"))}}),
          storage(std::make_shared<TokenTests::InMemoryTokenStorage>(
              OlvaneCloud::Types::Tokens{jwt(QStringLiteral("stored")), QStringLiteral("refresh"), 1}))
    {
        // The handler answers every request the same way, so a second refresh would also be
        // counted in `received` and would show up in the count checks.
        cloud = std::make_shared<TokenTests::ScriptedHTTPHandler>([status](const HTTPRequest& request) {
            const QByteArray fresh = QStringLiteral(R"({"access_token":"%1","refresh_token":"next","expires_at":2})")
                                         .arg(jwt(QStringLiteral("fresh")))
                                         .toUtf8();
            // Any status other than 200 gets an empty JSON object and no tokens.
            return TokenTests::ScriptedHTTPHandler::reply(request, status, status == 200 ? fresh : QByteArray("{}"));
        });
        started = broker.start();
        issuer = AccessTokenIssuer::create(AccessTokenStrategy::refreshToken(storage), cloud,
                                           OlvaneCloud::ServiceHandlers::Environment::test);
        MQTTSession::Options options;
        options.host = broker.host();
        options.port = broker.port();
        options.caFile = broker.caFile();
        // With the second function fixed at 0.0 the requested waits come out exact, which the 3000
        // ms check relies on.
        options.backoff = Backoff{sleep.sleep(), [] { return 0.0; }};
        session = MQTTSession::create(OlvaneCloud::Types::OlvaneID{QStringLiteral("user-1")},
                                      MQTTSession::Environment::test, MQTTTokenSource::forIssuer(issuer),
                                      QStringLiteral("session-1"), options);
    }

    TestSupport::LogCapture log{label};
    TestSupport::LogCapture issuerLog{QStringLiteral("com.olvane.NodraTower.AccessTokenIssuer")};
    MosquittoBroker broker;
    bool started = false;
    // Immediate mode returns from each wait at once but still records its length in requested().
    ManualSleep sleep{ManualSleep::Mode::immediate};
    std::shared_ptr<TokenTests::InMemoryTokenStorage> storage;
    std::shared_ptr<TokenTests::ScriptedHTTPHandler> cloud;
    std::shared_ptr<AccessTokenIssuer> issuer;
    std::shared_ptr<MQTTSession> session;
};

} // namespace

TEST(MQTTSessionIssuer, RefusedTokenMakesTheIssuerFetchANewOne)
{
    IssuerHarness harness(200);
    ASSERT_TRUE(harness.started);
    harness.session->resume();
    ASSERT_TRUE(waitUntil([&] { return harness.log.messages().contains(QStringLiteral("Subscribed")); }, 15s))
        << harness.log.messages().join(u'\n').toStdString();
    // The broker refuses the stored token, and the issuer refreshes exactly once before the retry
    // with "fresh" is accepted.
    EXPECT_EQ(harness.cloud->received.size(), 1);
    // The refresh reply's refresh token has replaced the stored "refresh".
    EXPECT_EQ(harness.storage->tokens()->refreshToken, QStringLiteral("next"));
    // The refused token costs one 3000 ms wait before the retry. Immediate mode only records it.
    EXPECT_EQ(harness.sleep.requested(), QList<std::chrono::milliseconds>{3000ms});
}

TEST(MQTTSessionIssuer, RefreshThatSignsTheAccountOutEndsTheAttempts)
{
    IssuerHarness harness(400);
    ASSERT_TRUE(harness.started);
    harness.session->resume();
    ASSERT_TRUE(waitUntil([&] {
        return harness.log.messages().contains(QStringLiteral("Not reconnecting: the account was signed out"));
    }, 15s)) << harness.log.messages().join(u'\n').toStdString();
    // Lets any retry that was already queued run, so the checks below would catch it.
    TestSupport::processEvents();
    // The 400 reply signs the account out. The session neither asks the issuer again nor
    // reconnects.
    EXPECT_EQ(harness.cloud->received.size(), 1);
    EXPECT_EQ(harness.session->connectionState(), MQTTSession::ConnectionState::disconnected);
}
