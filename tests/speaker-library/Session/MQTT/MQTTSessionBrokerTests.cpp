// The notification session against a real mosquitto broker (TLS, password = the
// expected access token).

#include "OlvaneCloud/Types/Places.h"
#include "OlvaneCloud/Types/PreferenceBag.h"
#include "Session/MQTT/MQTTSession.h"

#include "LogCapture.h"
#include "MQTTTestDoubles.h"
#include "ManualSleep.h"
#include "MosquittoBroker.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <mutex>

using namespace std::chrono_literals;
using namespace MQTTTest;
using TestSupport::ManualSleep;
using TestSupport::MosquittoBroker;
using TestSupport::waitUntil;
using State = MQTTSession::ConnectionState;
using Type = MQTTSession::MessageType;

namespace {

// Runs during static initialization, so the capture is in place before the first test creates a
// session.
const bool logCaptureInstalled = TestSupport::LogCapture::install();
// The logging label whose lines LogCapture collects and the tests count.
const QString label = QStringLiteral("com.olvane.NodraTower.MQTTSession");
const QString user = QStringLiteral("user-1");
// The session subscribes to this topic for user-1, and the tests publish notifications to it
// through the broker.
const QString topic = QStringLiteral("user/user-1/notification");

// Values that network threads hand to the test.
template <typename T>
struct Received {
    // The mutex and list sit behind shared_ptr, so callbacks handed out by receiver() share them
    // and keep them alive, wherever the Received itself goes.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<QList<T>> values = std::make_shared<QList<T>>();

    // The callback captures the shared pointers, not this, and appends under the lock, so it can
    // run on a network thread while the test reads.
    std::function<void(const T&)> receiver() const
    {
        return [mutex = mutex, values = values](const T& value) {
            std::lock_guard lock(*mutex);
            values->append(value);
        };
    }
    // Returns a copy taken under the lock, so the test reads a snapshot while deliveries may still
    // be arriving.
    QList<T> all() const
    {
        std::lock_guard lock(*mutex);
        return *values;
    }
    // Counts through all(), so it takes the lock and copies the list.
    qsizetype size() const { return all().size(); }
};

struct BrokerHarness {
    // The broker gets one password, the JWT of token-1, for user-1. The token source hands out the
    // given texts in turn, and in immediate mode backoff sleeps return at once.
    explicit BrokerHarness(ManualSleep::Mode mode = ManualSleep::Mode::immediate,
                           QStringList tokenTexts = {QStringLiteral("token-1")},
                           std::optional<MosquittoBroker::DynamicSecurity> security = std::nullopt)
        : broker({{user, jwt(QStringLiteral("token-1"))}}, std::move(security)), sleep(mode),
          tokens(std::make_shared<FakeTokenSource>(std::move(tokenTexts)))
    {
        // Kept rather than asserted, because a constructor cannot use ASSERT; each test checks
        // started first.
        started = broker.start();
        MQTTSession::Options options;
        options.host = broker.host();
        options.port = broker.port();
        options.caFile = broker.caFile();
        // Every backoff sleep goes through ManualSleep, which records the requested delay and, in
        // manual mode, holds it until released. The constant 0.0 function keeps the delays exact,
        // as the 3000 ms checks need.
        options.backoff = Backoff{sleep.sleep(), [] { return 0.0; }};
        session = MQTTSession::create(OlvaneCloud::Types::OlvaneID{user}, MQTTSession::Environment::test,
                                      tokens, QStringLiteral("session-1"), options);
    }

    // Counts log lines exactly equal to message, not lines that merely contain it.
    int count(const QString& message) const { return int(log.messages().count(message)); }
    bool waitForSubscriptions(int subscriptions)
    {
        // Subscribed lines build up over the harness's life, so after one reconnect the caller
        // waits for 2, not 1.
        return waitUntil([&] { return count(QStringLiteral("Subscribed")) >= subscriptions; }, 15s);
    }

    // Declared first so capture covers everything the broker and session log. Members are
    // destroyed in reverse order, so the session goes before the broker and the capture.
    TestSupport::LogCapture log{label};
    MosquittoBroker broker;
    bool started = false;
    ManualSleep sleep;
    std::shared_ptr<FakeTokenSource> tokens;
    std::shared_ptr<MQTTSession> session;
};

QByteArray placesDocument()
{
    // Returns an empty array if the fixture cannot be opened; the test treats empty as a failure.
    QFile file(TestSupport::fixturePath(QStringLiteral("places.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

TEST(MQTTSessionBroker, DeliversEachMessageTypeToItsSubscribersWithTheRawBytes)
{
    BrokerHarness harness;
    ASSERT_TRUE(harness.started);
    Core::SubscriptionSet subscriptions;
    Received<MQTTSession::Message> all;
    Received<QByteArray> placeChangedRaw, stemPositions, debugSessions, preferencesRaw;
    Received<OlvaneCloud::Types::Places> places;
    Received<OlvaneCloud::Types::PreferenceBag> preferences;
    // One subscriber takes every message as a type and bytes pair, four take one type's raw bytes
    // each, and two decode the details into a typed record.
    subscriptions.insert(harness.session->publisher().sink(all.receiver()));
    subscriptions.insert(harness.session->publisher(Type::placeChanged).sink(placeChangedRaw.receiver()));
    subscriptions.insert(harness.session->publisher(Type::stemPositionUpdate).sink(stemPositions.receiver()));
    subscriptions.insert(harness.session->publisher(Type::startDebugSession).sink(debugSessions.receiver()));
    subscriptions.insert(harness.session->publisher(Type::preferencesChanged).sink(preferencesRaw.receiver()));
    subscriptions.insert(harness.session->publisher<OlvaneCloud::Types::Places>(Type::placeChanged)
                             .sink(places.receiver()));
    subscriptions.insert(harness.session->publisher<OlvaneCloud::Types::PreferenceBag>(Type::preferencesChanged)
                             .sink(preferences.receiver()));

    harness.session->resume();
    ASSERT_TRUE(harness.waitForSubscriptions(1)) << harness.broker.log().toStdString();
    EXPECT_EQ(harness.session->connectionState(), State::connected);
    // The broker's own log must show client id session-1 connecting as user-1 and subscribing to
    // the notification topic.
    EXPECT_TRUE(harness.broker.log().contains(QStringLiteral("as session-1 (p5, c0, k60, u'user-1')")));
    EXPECT_TRUE(harness.broker.log().contains(QStringLiteral("session-1 1 user/user-1/notification")));

    const QByteArray placeTree = placesDocument();
    ASSERT_FALSE(placeTree.isEmpty());
    // Sent as they come: spacing, key order and unknown keys are the subscribers' to see.
    const QByteArray messages[] = {
        QByteArray("{ \"details\" : ") + placeTree + QByteArray(",\n  \"type\": \"PLACE_CHANGED\", \"extra\": 1 }"),
        R"({"type":"STEM_POSITION_UPDATE","details":{"positions":[1,2]}})",
        R"({"type":"START_DEBUG_SESSION","details":null})",
        R"({"type":"PREFERENCES_CHANGED","details":{"volume.step":{"value":2},"theme":"dark"}})",
        // Details that fit no record: dropped for the typed subscriber only.
        R"({"type":"PLACE_CHANGED","details":{"places":"not a list"}})",
        R"({"type":"PREFERENCES_CHANGED","details":[1]})",
        R"({"type":"PLACE_CHANGED","details":{"places":[],"unassigned_nodras":[]}})",
    };
    // All seven messages go out before any check, so the wait below must cover deliveries still in
    // flight.
    for (const QByteArray& message : messages)
        ASSERT_TRUE(harness.broker.publish(topic, message));
    // Each subscriber gets a message in its turn on the network thread: wait for what
    // every one of them is asked about.
    ASSERT_TRUE(waitUntil([&] {
        // There are three PLACE_CHANGED messages, one each of the next two types, and two
        // PREFERENCES_CHANGED. The typed places subscriber drops only the one whose places is a
        // string, and the preferences subscriber drops the array, which gives 2 and 1.
        return all.size() == 7 && placeChangedRaw.size() == 3 && stemPositions.size() == 1
            && debugSessions.size() == 1 && preferencesRaw.size() == 2 && places.size() == 2
            && preferences.size() == 1;
    }));

    EXPECT_EQ(placeChangedRaw.all(), (QList<QByteArray>{messages[0], messages[4], messages[6]}));
    EXPECT_EQ(stemPositions.all(), QList<QByteArray>{messages[1]});
    EXPECT_EQ(debugSessions.all(), QList<QByteArray>{messages[2]});
    EXPECT_EQ(preferencesRaw.all(), (QList<QByteArray>{messages[3], messages[5]}));
    ASSERT_EQ(places.size(), 2);
    // The first typed value must equal a direct decode of the fixture, so spacing and keys around
    // details do not change the record.
    EXPECT_EQ(places.all()[0], JSON::decode<OlvaneCloud::Types::Places>(placeTree));
    // The last message, with an empty places list and an extra field, still decodes.
    EXPECT_TRUE(places.all()[1].places.isEmpty());
    ASSERT_EQ(preferences.size(), 1);
    EXPECT_EQ(preferences.all()[0].values.size(), 2);
    // The catch-all subscriber must see the messages in publish order, so index 1 is the stem
    // position update.
    EXPECT_EQ(all.all()[1].first, Type::stemPositionUpdate);
    EXPECT_EQ(all.all()[1].second, messages[1]);
}

TEST(MQTTSessionBroker, RefusedConnectionIsRetriedAfterThreeSeconds)
{
    BrokerHarness harness(ManualSleep::Mode::manual);
    ASSERT_TRUE(harness.started);
    // The broker is stopped before resume, so the first attempt is refused.
    harness.broker.stop();
    harness.session->resume();
    // In manual mode the backoff sleep stays pending, which freezes the session mid-wait so its
    // state and log can be checked.
    ASSERT_TRUE(waitUntil([&] { return harness.sleep.pendingCount() == 1; }, 15s));
    EXPECT_EQ(harness.sleep.requested(), QList<std::chrono::milliseconds>{3000ms});
    EXPECT_EQ(harness.session->connectionState(), State::disconnected);
    EXPECT_TRUE(harness.log.messages().contains(QStringLiteral("Error connecting: MQTTChannelError.connectionRefused")));
    EXPECT_TRUE(harness.log.messages().contains(QStringLiteral("Waiting before reconnecting")));
    // Only one token has been asked for, because the session is still waiting before its next
    // attempt.
    EXPECT_EQ(harness.tokens->requests(), 1);

    ASSERT_TRUE(harness.broker.start());
    // Releasing the held sleep lets the next attempt go ahead; it fetches a fresh token, which
    // makes 2 requests.
    harness.sleep.releaseAll();
    ASSERT_TRUE(harness.waitForSubscriptions(1)) << harness.log.messages().join(u'\n').toStdString() << harness.broker.log().toStdString();
    EXPECT_EQ(harness.tokens->requests(), 2);
}

TEST(MQTTSessionBroker, RestartedBrokerIsReconnectedAtOnceAndDeliversAgain)
{
    BrokerHarness harness;
    ASSERT_TRUE(harness.started);
    Received<QByteArray> received;
    Core::Subscription subscription = harness.session->publisher(Type::placeChanged).sink(received.receiver());
    harness.session->resume();
    ASSERT_TRUE(harness.waitForSubscriptions(1));

    harness.broker.stop();
    // Any state other than connected is accepted, because the session may already be trying again.
    ASSERT_TRUE(waitUntil([&] { return harness.session->connectionState() != State::connected; }));
    ASSERT_TRUE(harness.broker.start());
    ASSERT_TRUE(harness.waitForSubscriptions(2));
    // The close is followed by a new attempt without a wait.
    const QStringList messages = harness.log.messages();
    // The line right after the first close must be the next token request; a wait between them
    // would put other lines there.
    const auto closed = std::find_if(messages.begin(), messages.end(), [](const QString& message) {
        return message.startsWith(QStringLiteral("MQTT client closed: failure("));
    });
    ASSERT_NE(closed, messages.end());
    EXPECT_EQ(*(closed + 1), QStringLiteral("Getting token"));

    // The subscriber attached before the drop must still receive a message sent after the restart.
    ASSERT_TRUE(harness.broker.publish(topic, R"({"type":"PLACE_CHANGED","details":{"places":[]}})"));
    EXPECT_TRUE(waitUntil([&] { return received.size() == 1; }));
}

TEST(MQTTSessionBroker, NoReconnectAfterDisconnect)
{
    BrokerHarness harness;
    ASSERT_TRUE(harness.started);
    harness.session->resume();
    ASSERT_TRUE(harness.waitForSubscriptions(1));
    // Unlike a dropped connection, disconnect must end the session's attempts for good.
    harness.session->disconnect();
    ASSERT_TRUE(waitUntil([&] { return harness.session->connectionState() == State::disconnected; }));
    ASSERT_TRUE(waitUntil([&] {
        return harness.broker.log().contains(QStringLiteral("Client session-1 disconnected."));
    })) << harness.broker.log().toStdString();
    ASSERT_TRUE(waitUntil([&] { return harness.count(QStringLiteral("MQTT client closed: success")) == 1; }));
    // Pending events are run once more after the clean close, so any reconnect would have had its
    // chance before the counts below.
    TestSupport::processEvents();
    // One token request, one Getting token line and one broker connect together show that no
    // second attempt was made.
    EXPECT_EQ(harness.tokens->requests(), 1);
    EXPECT_EQ(harness.count(QStringLiteral("Getting token")), 1);
    EXPECT_EQ(harness.broker.log().count(QStringLiteral("New client connected")), 1);
}

// With the same client identifier the broker keeps the subscription while the
// session is away; what it queued arrives right after the reconnect, before the
// session could have subscribed again, and is delivered.
TEST(MQTTSessionBroker, MessagesQueuedWhileAwayAreDeliveredAfterTheReconnect)
{
    BrokerHarness harness;
    ASSERT_TRUE(harness.started);
    Received<QByteArray> received;
    Core::Subscription subscription = harness.session->publisher(Type::preferencesChanged).sink(received.receiver());
    harness.session->resume();
    ASSERT_TRUE(harness.waitForSubscriptions(1));
    harness.session->suspend();
    ASSERT_TRUE(waitUntil([&] { return harness.session->connectionState() == State::disconnected; }));

    const QByteArray message = R"({"type":"PREFERENCES_CHANGED","details":{}})";
    // Published while the session is away, so it can only arrive through the subscription the
    // broker kept.
    ASSERT_TRUE(harness.broker.publish(topic, message));
    harness.session->resume();
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }, 15s)) << harness.log.messages().join(u'\n').toStdString() << harness.broker.log().toStdString();
    EXPECT_EQ(received.all().first(), message);
}

// Mended: a refused token used to be asked for again and again, every 3 s.
TEST(MQTTSessionBroker, RefusedTokenIsReportedBeforeTheNextAttempt)
{
    // The first token, expired, does not match the broker's password and is refused; the second,
    // token-1, is accepted.
    BrokerHarness harness(ManualSleep::Mode::manual, {QStringLiteral("expired"), QStringLiteral("token-1")});
    ASSERT_TRUE(harness.started);
    harness.session->resume();
    // The held retry sleep lets the refusal's log line be checked before any second attempt.
    ASSERT_TRUE(waitUntil([&] { return harness.sleep.pendingCount() == 1; }, 15s));
    EXPECT_TRUE(harness.log.messages().contains(
        QStringLiteral("Error connecting: MQTTConnectError(reasonCode: 135, \"Not authorized\")")))
        << harness.log.messages().join(u'\n').toStdString();
    harness.sleep.releaseAll();
    ASSERT_TRUE(harness.waitForSubscriptions(1));
    // The rejection must be reported between the two token issues, in exactly this order.
    EXPECT_EQ(harness.tokens->events, (QStringList{QStringLiteral("issueToken"), QStringLiteral("tokenWasRejected"),
                                                   QStringLiteral("issueToken")}));
}

// Mended: one failed token request used to end notifications for the rest of the run.
TEST(MQTTSessionBroker, FailedTokenRequestIsRetried)
{
    BrokerHarness harness;
    ASSERT_TRUE(harness.started);
    // After fail(), the test expects one failed request and, after one 3000 ms wait, a successful
    // one: two requests in all.
    harness.tokens->fail();
    harness.session->resume();
    ASSERT_TRUE(harness.waitForSubscriptions(1));
    EXPECT_EQ(harness.tokens->requests(), 2);
    EXPECT_EQ(harness.sleep.requested(), QList<std::chrono::milliseconds>{3000ms});
}

// The broker may refuse the subscription itself (reason code 135, not authorized):
// that is an error, and the session starts over with a new connection.
TEST(MQTTSessionBroker, SubscriptionRefusedByTheBrokerIsAnErrorAndTheConnectionIsRemade)
{
    // Dynamic security lets user-1 subscribe only under allowed/#, so the connect succeeds but the
    // notification topic is refused.
    BrokerHarness harness(ManualSleep::Mode::manual, {QStringLiteral("token-1")},
                          MosquittoBroker::DynamicSecurity{{{user, {QStringLiteral("allowed/#")}}}});
    ASSERT_TRUE(harness.started) << harness.broker.log().toStdString();
    harness.session->resume();
    // Counts lines that contain the subscribe error text, unlike count(), which needs an exact
    // match.
    const auto refusals = [&] {
        return harness.log.messages().filter(QStringLiteral("Error subscribing: ")).size();
    };
    // Waits for both the refusal and the held backoff sleep, so the connection is known to be
    // dropped before the state is checked.
    ASSERT_TRUE(waitUntil([&] { return refusals() == 1 && harness.sleep.pendingCount() == 1; }, 15s))
        << harness.log.messages().join(u'\n').toStdString();
    EXPECT_TRUE(harness.log.messages().filter(QStringLiteral("Error subscribing: ")).first().contains(u"135"));
    EXPECT_EQ(harness.session->connectionState(), State::disconnected);

    harness.sleep.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return refusals() == 2; }, 15s)) << harness.log.messages().join(u'\n').toStdString();
    // The second connection is refused the same way: two Connected lines and never a Subscribed
    // one.
    EXPECT_EQ(harness.count(QStringLiteral("Connected")), 2);
    EXPECT_EQ(harness.count(QStringLiteral("Subscribed")), 0);
    // Stops the cycle of refused connections before the harness is destroyed.
    harness.session->disconnect();
}
