// The notification session's state machine against a fake client: what it asks of
// the client and the issuer, in which order, and what it logs.

#include "Errors/MQTTChannelError.h"
#include "Session/MQTT/MQTTConnectError.h"
#include "Session/MQTT/MQTTSession.h"

#include "LogCapture.h"
#include "MQTTTestDoubles.h"
#include "ManualSleep.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace std::chrono_literals;
using namespace MQTTTest;
using TestSupport::ManualSleep;
using TestSupport::waitUntil;
using State = MQTTSession::ConnectionState;

namespace {

// Tests the notification session's state machine with no network. A fake client factory records
// every client the session makes, a fake token source hands out "token-1" then "token-2", and a
// manual sleep holds each back-off wait until the test releases it. Each test drives the session
// through resume(), connect(), disconnect(), suspend() or release. It plays the broker through the
// fake client's finishConnect(), finishSubscribe(), deliver() and close(). It then checks the
// calls the client and token source saw, the waits requested, the connection state and the
// captured log lines with their levels and function names.
const bool logCaptureInstalled = TestSupport::LogCapture::install();
const QString label = QStringLiteral("com.olvane.NodraTower.MQTTSession");

// A refusal counts as non-transient: the retry after it waits on the sleep. See the test on
// transient failures.
std::exception_ptr refused()
{
    return std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::connectionRefused));
}

// A connect timeout counts as transient: the next attempt starts without any wait.
std::exception_ptr timedOut()
{
    return std::make_exception_ptr(MQTTChannelError::connectTimeout(10s));
}

struct Harness {
    // Manual sleep is the default, so every back-off wait stays pending until sleep.releaseAll().
    // Without a release, no retry runs.
    explicit Harness(ManualSleep::Mode mode = ManualSleep::Mode::manual,
                     std::optional<QString> sessionIdentifier = QStringLiteral("session-1"),
                     MQTTSession::Environment environment = MQTTSession::Environment::production)
        : sleep(mode)
    {
        MQTTSession::Options options;
        // No host is set, so the session picks the host for `environment`, as the configuration
        // test checks. The factory makes fake clients in place of real ones.
        options.clientFactory = clients.factory();
        // The 0.0 function makes every requested wait an exact value. The tests compare these
        // values directly, for example 3000 ms and 4096 ms.
        options.backoff = Backoff{sleep.sleep(), [] { return 0.0; }};
        session = MQTTSession::create(OlvaneCloud::Types::OlvaneID{QStringLiteral("user-1")}, environment,
                                      tokens, std::move(sessionIdentifier), options);
    }

    // Resumes and waits until the attempt's client is made.
    FakeMQTTClient& resumeToClient()
    {
        // Counts from the current total, so this also works on a harness that has already made
        // clients.
        const int before = clients.count();
        session->resume();
        // The client is made only after the asynchronous token request finishes, so resume() alone
        // does not produce it.
        EXPECT_TRUE(waitUntil([&] { return clients.count() > before; }));
        // The reference stays valid after later clients are made, because the list stores shared
        // pointers rather than the clients themselves.
        return clients.last();
    }
    // Plays a successful connect and then a successful subscribe. The session subscribes only
    // after its connect completes, so this order is required.
    FakeMQTTClient& connected()
    {
        FakeMQTTClient& client = resumeToClient();
        client.finishConnect();
        client.finishSubscribe();
        return client;
    }

    // Declared before `session`, so it is built earlier and captures the session's very first
    // line.
    TestSupport::LogCapture log{label};
    ManualSleep sleep;
    FakeClients clients;
    // A rejection moves the source on to "token-2", which then stays for every later request.
    std::shared_ptr<FakeTokenSource> tokens =
        std::make_shared<FakeTokenSource>(QStringList{QStringLiteral("token-1"), QStringLiteral("token-2")});
    std::shared_ptr<MQTTSession> session;
};

} // namespace

TEST(MQTTSessionState, NewSessionIsSuspendedAndStaysDisconnected)
{
    Harness harness;
    EXPECT_TRUE(harness.session->isSuspended());
    EXPECT_EQ(harness.session->connectionState(), State::disconnected);
    // A second suspend() and a resume() of a session that runs do nothing.
    harness.session->suspend();
    TestSupport::processEvents();
    EXPECT_EQ(harness.clients.count(), 0);
    EXPECT_EQ(harness.tokens->requests(), 0);
    EXPECT_TRUE(harness.log.messages().isEmpty());

    // The connected session is reused below to show that resume() on a running session logs
    // nothing, not even "resuming".
    harness.connected();
    harness.log.clear();
    harness.session->resume();
    TestSupport::processEvents();
    EXPECT_TRUE(harness.log.messages().isEmpty());
}

TEST(MQTTSessionState, ClientIsConfiguredForTheAccountAndEnvironment)
{
    const struct {
        MQTTSession::Environment environment;
        const char* raw;
        const char* host;
    } rows[] = {
        {MQTTSession::Environment::production, "production", "mqtt.olvane.com"},
        {MQTTSession::Environment::staging, "staging", "mqtt.staging.olvane.com"},
        {MQTTSession::Environment::development, "development", "mqtt.dev.olvane.com"},
        {MQTTSession::Environment::test, "test", "mqtt.test.olvane.com"},
    };
    // Makes the table fail if an environment is added without a row.
    ASSERT_EQ(MQTTSession::allEnvironments().size(), 4);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(MQTTSession::rawValue(row.environment), QLatin1String(row.raw));
        // A fresh harness per row, so each row's configuration comes from the first client of its
        // own session.
        Harness harness(ManualSleep::Mode::manual, QStringLiteral("session-1"), row.environment);
        const MQTTClient::Configuration& configuration = harness.resumeToClient().configuration;
        EXPECT_EQ(configuration.host, QLatin1String(row.host));
        EXPECT_EQ(configuration.port, 8883);
        EXPECT_EQ(configuration.clientIdentifier, QStringLiteral("session-1"));
        EXPECT_EQ(configuration.username, QStringLiteral("user-1"));
        EXPECT_EQ(configuration.password, jwt(QStringLiteral("token-1")));
        // Empty because the harness never sets options.caFile.
        EXPECT_TRUE(configuration.caFile.isEmpty());
        EXPECT_EQ(configuration.keepAlive, 60s);
        EXPECT_EQ(configuration.connectTimeout, 10s);
        EXPECT_EQ(configuration.requestTimeout, 30s);
        EXPECT_EQ(configuration.sessionExpiryInterval, 120u);
    }
}

TEST(MQTTSessionState, WithoutSessionIdentifierEveryAttemptHasANewClientIdentifier)
{
    // Immediate sleep, so the retry after the refusal runs without a release.
    Harness harness(ManualSleep::Mode::immediate, std::nullopt);
    harness.resumeToClient().finishConnect(refused());
    ASSERT_TRUE(waitUntil([&] { return harness.clients.count() == 2; }));
    const QString first = harness.clients.at(0).configuration.clientIdentifier;
    const QString second = harness.clients.at(1).configuration.clientIdentifier;
    // For example: the prefix NodraTower_, then an uppercase hexadecimal identifier grouped
    // 8-4-4-4-12.
    const QRegularExpression form(QStringLiteral("^NodraTower_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(form.match(second).hasMatch()) << second.toStdString();
    // The identifier is made per attempt, not once per session.
    EXPECT_NE(first, second);
}

TEST(MQTTSessionState, ConnectsThenListensBeforeSubscribingToTheAccountTopic)
{
    Harness harness;
    FakeMQTTClient& client = harness.resumeToClient();
    EXPECT_EQ(harness.session->connectionState(), State::connecting);
    // A second connect() while connecting asks for no second token.
    harness.session->connect();
    TestSupport::processEvents();
    // Still one request: connect() during an attempt starts nothing new.
    EXPECT_EQ(harness.tokens->requests(), 1);

    client.finishConnect();
    // The state turns connected at connect completion, before the subscription finishes.
    EXPECT_EQ(harness.session->connectionState(), State::connected);
    client.finishSubscribe();
    // Both listeners are registered before the subscribe, so nothing the broker sends after
    // subscribing is missed.
    EXPECT_EQ(client.events,
              (QStringList{QStringLiteral("connect"), QStringLiteral("publishListener UserNotificationListener"),
                           QStringLiteral("closeListener CloseListener"),
                           QStringLiteral("subscribe user/user-1/notification 1")}));
    EXPECT_EQ(harness.log.messages(),
              (QStringList{QStringLiteral("resuming"), QStringLiteral("Getting token"),
                           QStringLiteral("Connect to MQTT"), QStringLiteral("Connected"),
                           QStringLiteral("Subscribed")}));
    // Index 3 is "Connected". Only the entries whose function names are checked are listed.
    const auto entries = harness.log.entries();
    EXPECT_EQ(entries[1].function, QStringLiteral("connect()"));
    EXPECT_EQ(entries[2].function, QStringLiteral("connectWithTokens(_:)"));
    EXPECT_EQ(entries[4].function, QStringLiteral("subscribeToNotifications()"));
}

TEST(MQTTSessionState, FailedAttemptsRetryAtOnceWhenTransientElseAfterThreeSeconds)
{
    Harness harness;
    harness.resumeToClient().finishConnect(timedOut());
    // Transient: the next token request and attempt follow without a wait.
    ASSERT_TRUE(waitUntil([&] { return harness.clients.count() == 2; }));
    // A transient failure requests no wait at all, and the failed client is shut down once.
    EXPECT_TRUE(harness.sleep.requested().isEmpty());
    EXPECT_EQ(harness.clients.at(0).shutdowns(), 1);
    EXPECT_TRUE(harness.log.messages().contains(QStringLiteral("Trying to reconnect after transient error")));

    // Any other failure: 3.0 s, again and again.
    for (int failure = 1; failure <= 3; ++failure) {
        harness.clients.last().finishConnect(refused());
        EXPECT_EQ(harness.session->connectionState(), State::disconnected);
        ASSERT_TRUE(waitUntil([&] { return harness.sleep.pendingCount() == 1; }));
        EXPECT_EQ(harness.sleep.requested().constLast(), 3000ms);
        harness.sleep.releaseAll();
        ASSERT_TRUE(waitUntil([&] { return harness.clients.count() == 2 + failure; }));
    }
    // Trace: 1 for the first attempt, 1 for the transient retry, and 3 for the refused retries,
    // giving 5.
    EXPECT_EQ(harness.tokens->requests(), 5);
    EXPECT_EQ(harness.log.messages().count(QStringLiteral("Waiting before reconnecting")), 3);
}

TEST(MQTTSessionState, ConnectionClosedByTheBrokerIsReopenedAtOnce)
{
    Harness harness;
    FakeMQTTClient& first = harness.connected();
    first.close(refused());
    ASSERT_TRUE(waitUntil([&] { return harness.clients.count() == 2; }));
    // A close from the broker after the subscription reconnects without a back-off wait.
    EXPECT_TRUE(harness.sleep.requested().isEmpty());
    EXPECT_TRUE(harness.log.messages().contains(
        QStringLiteral("MQTT client closed: failure(MQTTChannelError.connectionRefused)")));
    // The closed client stays until the new attempt connects, then goes.
    EXPECT_EQ(first.shutdowns(), 0);
    harness.clients.last().finishConnect();
    // The old client is shut down only once its replacement has connected.
    EXPECT_EQ(first.shutdowns(), 1);
    EXPECT_EQ(harness.session->connectionState(), State::connected);
}

TEST(MQTTSessionState, DisconnectClosesTheConnectionForGood)
{
    Harness harness;
    FakeMQTTClient& client = harness.connected();
    harness.session->disconnect();
    EXPECT_EQ(harness.session->connectionState(), State::disconnected);
    EXPECT_EQ(client.events.mid(client.events.size() - 2),
              (QStringList{QStringLiteral("disconnect"), QStringLiteral("shutdown")}));
    // A close after disconnect() must not reconnect. The counts below show no new client and no
    // new token.
    client.close();
    TestSupport::processEvents();
    EXPECT_EQ(harness.clients.count(), 1);
    EXPECT_EQ(harness.tokens->requests(), 1);
    // A second disconnect() only clears the wish again.
    harness.session->disconnect();
    // The second disconnect() shuts nothing down again.
    EXPECT_EQ(client.shutdowns(), 1);
}

// Mended: a retry used to call connect(), undoing disconnect() and suspend().
TEST(MQTTSessionState, PendingRetryIsWithdrawnByDisconnectAndSuspend)
{
    // Runs the same scenario twice, once withdrawing the pending retry by disconnect() and once by
    // suspend().
    for (const bool bySuspend : {false, true}) {
        SCOPED_TRACE(bySuspend ? "suspend" : "disconnect");
        Harness harness;
        harness.resumeToClient().finishConnect(refused());
        ASSERT_TRUE(waitUntil([&] { return harness.sleep.pendingCount() == 1; }));
        if (bySuspend)
            harness.session->suspend();
        else
            harness.session->disconnect();
        // The wait ends only after the withdrawal, so the retry's continuation sees that the
        // session is no longer wanted.
        harness.sleep.releaseAll();
        // Two rounds let the released wait's continuation, and anything it queues, run before the
        // counts are read.
        TestSupport::processEvents();
        TestSupport::processEvents();
        EXPECT_EQ(harness.clients.count(), 1);
        EXPECT_EQ(harness.tokens->requests(), 1);
        EXPECT_EQ(harness.session->connectionState(), State::disconnected);
    }
}

// Mended: the scheduled retry held the session strongly.
TEST(MQTTSessionState, PendingRetryDoesNotKeepAReleasedSessionAlive)
{
    Harness harness;
    harness.resumeToClient().finishConnect(refused());
    ASSERT_TRUE(waitUntil([&] { return harness.sleep.pendingCount() == 1; }));
    std::weak_ptr<MQTTSession> weak = harness.session;
    harness.session.reset();
    // The session is already gone while its wait is still pending, so the wait holds no strong
    // reference to it.
    EXPECT_TRUE(weak.expired());
    harness.sleep.releaseAll();
    TestSupport::processEvents();
    // Releasing the wait after the session is gone makes no client.
    EXPECT_EQ(harness.clients.count(), 1);
}

TEST(MQTTSessionState, ReleasingTheSessionShutsItsClientDown)
{
    Harness harness;
    FakeMQTTClient& client = harness.connected();
    harness.session.reset();
    // Release alone shuts the client down. It sends no disconnect to the broker.
    EXPECT_EQ(client.shutdowns(), 1);
    EXPECT_FALSE(client.events.contains(QStringLiteral("disconnect")));
}

// Mended: an attempt under way when disconnect() came connected and stayed up.
TEST(MQTTSessionState, AttemptThatConnectsAfterDisconnectIsClosedAtOnce)
{
    Harness harness;
    FakeMQTTClient& client = harness.resumeToClient();
    harness.session->disconnect();
    EXPECT_EQ(harness.session->connectionState(), State::disconnected);
    // disconnect() during an attempt shuts the pending client down at once.
    EXPECT_EQ(client.shutdowns(), 1);
    client.finishConnect(); // the broker's answer was already on its way
    EXPECT_EQ(harness.session->connectionState(), State::disconnected);
    // The late success is answered with a second shutdown, and no subscription is made.
    EXPECT_EQ(client.shutdowns(), 2);
    EXPECT_FALSE(client.events.contains(QStringLiteral("subscribe user/user-1/notification 1")));
}

TEST(MQTTSessionState, TokenThatArrivesAfterDisconnectStartsNoAttempt)
{
    Harness harness;
    // Token requests now stay pending until releaseHeld().
    harness.tokens->holdRequests = true;
    harness.session->resume();
    ASSERT_TRUE(waitUntil([&] { return harness.tokens->heldCount() == 1; }));
    harness.session->disconnect();
    harness.tokens->releaseHeld();
    TestSupport::processEvents();
    TestSupport::processEvents();
    // The token arrives after disconnect(), so no client is ever made.
    EXPECT_EQ(harness.clients.count(), 0);
    EXPECT_EQ(harness.session->connectionState(), State::disconnected);
}

// Mended: a refused token was asked for again and again, every 3 s.
TEST(MQTTSessionState, RefusedTokenIsReportedAndRetriesBackOffToTheCap)
{
    Harness harness;
    // Connect error 135 is handled as a refused token: the source is told, and a 3000 ms wait
    // follows.
    harness.resumeToClient().finishConnect(std::make_exception_ptr(MQTTConnectError(135)));
    ASSERT_TRUE(waitUntil([&] { return harness.sleep.pendingCount() == 1; }));
    EXPECT_EQ(harness.tokens->events, (QStringList{QStringLiteral("issueToken"), QStringLiteral("tokenWasRejected")}));
    harness.sleep.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return harness.clients.count() == 2; }));
    // The rejection moved the source on, so the retry uses the second token.
    EXPECT_EQ(harness.clients.last().configuration.password, jwt(QStringLiteral("token-2")));

    // Error 134 is treated the same way. Each of the six further refusals requests one more wait
    // before the next client.
    for (int refusal = 2; refusal <= 7; ++refusal) {
        harness.clients.last().finishConnect(std::make_exception_ptr(MQTTConnectError(134)));
        ASSERT_TRUE(waitUntil([&] { return harness.sleep.requested().size() == refusal; }));
        harness.sleep.releaseAll();
        ASSERT_TRUE(waitUntil([&] { return harness.clients.count() == refusal + 1; }));
    }
    EXPECT_EQ(harness.sleep.requested(),
              (QList<std::chrono::milliseconds>{3000ms, 4096ms, 8192ms, 16384ms, 32768ms, 60000ms, 60000ms}));
    EXPECT_EQ(harness.tokens->events.count(QStringLiteral("tokenWasRejected")), 7);
    EXPECT_TRUE(harness.log.messages().contains(QStringLiteral("Waiting 60.0 s before reconnecting")));

    // A subscription that goes through starts the back-off afresh.
    harness.clients.last().finishConnect();
    harness.clients.last().finishSubscribe();
    harness.clients.last().close();
    // The close after a good subscription reconnects at once: eight clients before, nine after,
    // and no new wait.
    ASSERT_TRUE(waitUntil([&] { return harness.clients.count() == 9; }));
    harness.clients.last().finishConnect(std::make_exception_ptr(MQTTConnectError(135)));
    ASSERT_TRUE(waitUntil([&] { return harness.sleep.requested().size() == 8; }));
    // The back-off is reset, so the next refusal waits 3000 ms again.
    EXPECT_EQ(harness.sleep.requested().constLast(), 3000ms);
}

// Mended: one failed token request ended notifications for the rest of the run.
TEST(MQTTSessionState, FailedTokenRequestIsRetriedWithBackOffUnlessItSignedOut)
{
    {
        Harness harness;
        // The first two token requests fail, and the third succeeds.
        harness.tokens->fail();
        harness.tokens->fail();
        harness.session->resume();
        ASSERT_TRUE(waitUntil([&] { return harness.sleep.pendingCount() == 1; }));
        EXPECT_EQ(harness.session->connectionState(), State::disconnected);
        EXPECT_TRUE(harness.log.messages().contains(QStringLiteral("Error getting access token: TokenRequestFailed")));
        harness.sleep.releaseAll();
        ASSERT_TRUE(waitUntil([&] { return harness.sleep.requested().size() == 2; }));
        harness.sleep.releaseAll();
        ASSERT_TRUE(waitUntil([&] { return harness.clients.count() == 1; }));
        // Failed token requests follow the same back-off as refused tokens: 3000 ms, then 4096 ms.
        // Only the third request makes a client.
        EXPECT_EQ(harness.sleep.requested(), (QList<std::chrono::milliseconds>{3000ms, 4096ms}));
    }
    {
        Harness harness;
        // This failure also marks the source signed out before it is thrown.
        harness.tokens->fail(true);
        harness.session->resume();
        ASSERT_TRUE(waitUntil([&] { return harness.session->connectionState() == State::disconnected; }));
        TestSupport::processEvents();
        // A signed-out failure ends the attempts: no wait and no client.
        EXPECT_TRUE(harness.sleep.requested().isEmpty());
        EXPECT_EQ(harness.clients.count(), 0);
        EXPECT_TRUE(harness.log.messages().contains(QStringLiteral("Not reconnecting: the account was signed out")));
    }
}

// Mended: a failed subscription left the connection up and silent.
TEST(MQTTSessionState, FailedSubscriptionIsLoggedAndTheConnectionRemade)
{
    Harness harness;
    FakeMQTTClient& client = harness.resumeToClient();
    client.finishConnect();
    client.finishSubscribe(std::make_exception_ptr(MQTTChannelError(MQTTChannelError::Case::other,
                                                                    QStringLiteral("no answer to the subscription in time"))));
    const auto entries = harness.log.entries();
    const auto failure = std::find_if(entries.begin(), entries.end(), [](const TestSupport::LogEntry& entry) {
        return entry.message.startsWith(QStringLiteral("Error subscribing: "));
    });
    ASSERT_NE(failure, entries.end());
    EXPECT_EQ(failure->level, Logging::Level::error);
    // The failed subscription shuts the client down and leaves the state disconnected.
    EXPECT_EQ(client.shutdowns(), 1);
    EXPECT_EQ(harness.session->connectionState(), State::disconnected);
    // Its close is no news: the session has let the client go.
    client.close();
    ASSERT_TRUE(waitUntil([&] { return harness.sleep.pendingCount() == 1; }));
    // The retry waits on the sleep and has made no new client yet. A broker close of a live
    // connection would have reconnected at once.
    EXPECT_EQ(harness.clients.count(), 1);
    harness.sleep.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return harness.clients.count() == 2; }));
    harness.clients.last().finishConnect();
    harness.clients.last().finishSubscribe();
    // Connected again only once the new client's connect and subscribe both succeed.
    EXPECT_EQ(harness.session->connectionState(), State::connected);
}

TEST(MQTTSessionState, MessagesArePublishedByTheirTypeText)
{
    Harness harness;
    FakeMQTTClient& client = harness.connected();
    QList<MQTTSession::Message> all;
    QList<QByteArray> custom;
    QList<QByteArray> placeChanged;
    Core::SubscriptionSet subscriptions;
    // The set keeps all three sinks attached for the rest of the test.
    subscriptions.insert(harness.session->publisher().sink([&](const MQTTSession::Message& m) { all.append(m); }));
    subscriptions.insert(harness.session->publisher(MQTTSession::MessageType{QStringLiteral("CUSTOM_TYPE")})
                             .sink([&](const QByteArray& bytes) { custom.append(bytes); }));
    subscriptions.insert(harness.session->publisher(MQTTSession::MessageType::placeChanged)
                             .sink([&](const QByteArray& bytes) { placeChanged.append(bytes); }));
    // Cleared so the error count below covers only the payloads delivered from here on.
    harness.log.clear();

    const QByteArray customMessage = R"({"type":"CUSTOM_TYPE","details":1})";
    const QByteArray lowerCase = R"({"type":"custom_type"})";
    client.deliver(customMessage);
    client.deliver(lowerCase);
    // Type texts match case-sensitively: "custom_type" does not reach the CUSTOM_TYPE publisher.
    EXPECT_EQ(custom, QList<QByteArray>{customMessage});
    EXPECT_TRUE(placeChanged.isEmpty());
    ASSERT_EQ(all.size(), 2);
    // It still reaches the all-messages publisher, with its raw text as received.
    EXPECT_EQ(all[1].first.rawValue, QStringLiteral("custom_type"));

    // Unreadable messages: one error line each, nothing published.
    const QByteArray unreadable[] = {"not json", "[1,2]", R"({"details":{}})", R"({"type":7})", ""};
    for (const QByteArray& payload : unreadable)
        client.deliver(payload);
    EXPECT_EQ(all.size(), 2);
    int errors = 0;
    for (const auto& entry : harness.log.entries()) {
        if (entry.level == Logging::Level::error) {
            ++errors;
            EXPECT_EQ(entry.function, QStringLiteral("handlePayload(_:)"));
        }
    }
    // Exactly one error line per unreadable payload, all from handlePayload(_:).
    EXPECT_EQ(errors, 5);
    // "not json" is 8 bytes. It is the only delivered payload of that length.
    EXPECT_TRUE(harness.log.messages().contains(QStringLiteral("Decode: 8 bytes")));
}
