// The libmosquitto client against a real broker: TLS trust, refusals, deadlines,
// the persistent session and the network thread's lifetime.

#include "Errors/AttributedError.h"
#include "Errors/MQTTChannelError.h"
#include "Session/MQTT/MQTTConnectError.h"
#include "Session/MQTT/MosquittoClient.h"

#include "LogCapture.h"
#include "MosquittoBroker.h"
#include "QtPrinters.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using TestSupport::MosquittoBroker;
using TestSupport::waitUntil;

namespace {

// The account every configuration from configurationFor sends; a broker built with another
// password for this user refuses it.
const QString user = QStringLiteral("user-1");
const QString password = TestSupport::markedSecret(QStringLiteral("token-1"));

// What the network thread reports, read from the test's thread.
struct Outcomes {
    std::mutex mutex;
    // Empty until the callback runs, then the reported exception, which is null on success, so a
    // wait can tell "not yet" from "succeeded".
    std::optional<std::exception_ptr> connected;
    std::optional<std::exception_ptr> subscribed;
    std::optional<std::exception_ptr> closed;
    // Counts close reports, so a test can show a close is reported exactly once, even after
    // shutdown or a late listener.
    int closes = 0;
    QList<QByteArray> messages;

    MQTTClient::Completion onConnect()
    {
        // Each callback captures this Outcomes by pointer, so the Outcomes must outlive any
        // callback the client may still run.
        return [this](std::exception_ptr error) {
            std::lock_guard lock(mutex);
            connected = error;
        };
    }
    MQTTClient::Completion onSubscribe()
    {
        return [this](std::exception_ptr error) {
            std::lock_guard lock(mutex);
            subscribed = error;
        };
    }
    MQTTClient::CloseListener onClose()
    {
        return [this](std::exception_ptr error) {
            std::lock_guard lock(mutex);
            closed = error;
            ++closes;
        };
    }
    MQTTClient::PublishListener onMessage()
    {
        return [this](const MQTTClient::Message& message) {
            std::lock_guard lock(mutex);
            messages.append(message.payload);
        };
    }
    // Runs f under the mutex and returns its result by value, so tests copy state out rather than
    // read fields the network thread may be writing.
    template <typename F>
    auto read(F&& f)
    {
        std::lock_guard lock(mutex);
        return f();
    }
};

// Points the client at the broker's host, port and certificate authority file with the shared
// account; the persistent-session test passes one identifier to both of its clients.
MQTTClient::Configuration configurationFor(const MosquittoBroker& broker, QString clientIdentifier = QStringLiteral("client-1"))
{
    MQTTClient::Configuration configuration;
    configuration.host = broker.host();
    configuration.port = broker.port();
    configuration.clientIdentifier = std::move(clientIdentifier);
    configuration.username = user;
    configuration.password = password;
    configuration.caFile = broker.caFile();
    return configuration;
}

// Connects and waits for the outcome; null when the connection is up.
std::exception_ptr connectAndWait(MQTTClient& client, Outcomes& outcomes)
{
    client.connect(outcomes.onConnect());
    // EXPECT rather than ASSERT, because a fatal assertion can only return from a void function;
    // if nothing is reported within 15 s the expectation fails and value_or below yields null.
    EXPECT_TRUE(waitUntil([&] { return outcomes.read([&] { return outcomes.connected.has_value(); }); }, 15s));
    return outcomes.read([&] { return outcomes.connected.value_or(nullptr); });
}

// Rethrows to test the dynamic type; the match is copied into a thread_local per E, so the
// returned pointer stays valid after the catch block, until the next errorAs<E> on the same thread
// replaces it. Any other type gives null.
template <typename E>
const E* errorAs(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E& typed) {
        static thread_local std::optional<E> kept;
        kept.emplace(typed);
        return &*kept;
    } catch (...) {
        return nullptr;
    }
}

} // namespace

TEST(MosquittoClient, ConnectsOverTLSAndDeliversSubscribedMessages)
{
    MosquittoBroker broker({{user, password}});
    ASSERT_TRUE(broker.start());
    Outcomes outcomes;
    auto client = MosquittoClient::make(configurationFor(broker));
    // A null exception_ptr from connectAndWait means the connection is up.
    ASSERT_EQ(connectAndWait(*client, outcomes), nullptr);
    // MQTT 5, clean start off, keep-alive 60, the account's user name.
    EXPECT_TRUE(broker.log().contains(QStringLiteral("as client-1 (p5, c0, k60, u'user-1')"))) << broker.log().toStdString();

    // Listeners go on before the subscription, so the first delivered message already has a
    // listener.
    client->addPublishListener(QStringLiteral("listener"), outcomes.onMessage());
    client->addCloseListener(QStringLiteral("close"), outcomes.onClose());
    // Quality of service 1, at-least-once delivery; the completion carries the subscription's
    // outcome.
    client->subscribe(QStringLiteral("user/user-1/notification"), 1, outcomes.onSubscribe());
    ASSERT_TRUE(waitUntil([&] { return outcomes.read([&] { return outcomes.subscribed.has_value(); }); }));
    EXPECT_EQ(outcomes.read([&] { return *outcomes.subscribed; }), nullptr);

    // The length 14 is given explicitly because the leading NUL would end a C string at zero
    // bytes; the raw bytes show payloads pass through unchanged.
    const QByteArray payload("\x00\x01 raw \xff bytes", 14);
    ASSERT_TRUE(broker.publish(QStringLiteral("user/user-1/notification"), payload));
    ASSERT_TRUE(waitUntil([&] { return outcomes.read([&] { return outcomes.messages.size() == 1; }); }));
    EXPECT_EQ(outcomes.read([&] { return outcomes.messages.first(); }), payload);

    // A broker that goes away closes the connection, once, with an error.
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return outcomes.read([&] { return outcomes.closes == 1; }); }));
    EXPECT_NE(outcomes.read([&] { return *outcomes.closed; }), nullptr);
    // Shutting down after the close must not report a second one: closes stays at 1.
    client->shutdown();
    EXPECT_EQ(outcomes.read([&] { return outcomes.closes; }), 1);
    // A listener added after the close hears of it at once.
    Outcomes late;
    client->addCloseListener(QStringLiteral("late"), late.onClose());
    // Read without waiting, so the late listener was called before addCloseListener returned.
    EXPECT_EQ(late.read([&] { return late.closes; }), 1);
}

TEST(MosquittoClient, WrongPasswordIsAnAuthenticationRefusal)
{
    // The broker's account has a different password from the one configurationFor sends, so the
    // broker refuses the connect.
    MosquittoBroker broker({{user, QStringLiteral("another token")}});
    ASSERT_TRUE(broker.start());
    Outcomes outcomes;
    auto client = MosquittoClient::make(configurationFor(broker));
    const std::exception_ptr error = connectAndWait(*client, outcomes);
    const MQTTConnectError* refusal = errorAs<MQTTConnectError>(error);
    ASSERT_NE(refusal, nullptr);
    // The broker's reason code is carried as sent, and a refusal is not transient, unlike the
    // connect time-out below.
    EXPECT_EQ(refusal->reasonCode(), 135);
    EXPECT_TRUE(refusal->isAuthenticationFailure());
    EXPECT_FALSE(isTransient(error));
    client->shutdown();
}

TEST(MosquittoClient, RefusedPortIsAConnectionRefusal)
{
    MosquittoBroker broker({{user, password}});
    ASSERT_TRUE(broker.start());
    // Started and stopped at once to get a port on which nothing listens any more.
    broker.stop();
    Outcomes outcomes;
    auto client = MosquittoClient::make(configurationFor(broker));
    const MQTTChannelError* error = errorAs<MQTTChannelError>(connectAndWait(*client, outcomes));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->errorCase(), MQTTChannelError::Case::connectionRefused);
}

// The password is an access token: never sent to a broker the client does not trust,
// and never sent in the clear.
TEST(MosquittoClient, UntrustedBrokerOrUnusableTrustStoreNeverGetsThePassword)
{
    MosquittoBroker broker({{user, password}});
    ASSERT_TRUE(broker.start());
    // A certificate authority that did not issue the broker's certificate, written to a file so it
    // can serve as the configured CA file.
    TestSupport::TempDir dir;
    QFile otherAuthority(dir.filePath(QStringLiteral("other.pem")));
    ASSERT_TRUE(otherAuthority.open(QIODevice::WriteOnly));
    otherAuthority.write(TestSupport::TestCertificateAuthority(QStringLiteral("Other")).certificate().toPem());
    otherAuthority.close();

    // The second path is never created, so no trust store can be loaded at all.
    const QString caFiles[] = {otherAuthority.fileName(), dir.filePath(QStringLiteral("missing.pem"))};
    for (const QString& caFile : caFiles) {
        SCOPED_TRACE(caFile.toStdString());
        MQTTClient::Configuration configuration = configurationFor(broker);
        configuration.caFile = caFile;
        Outcomes outcomes;
        auto client = MosquittoClient::make(configuration);
        const std::exception_ptr error = connectAndWait(*client, outcomes);
        // Both cases end as channel errors, not as a refusal from the broker.
        EXPECT_NE(errorAs<MQTTChannelError>(error), nullptr);
        client->shutdown();
    }
    // Checked once after both attempts: the broker logged no connected client for either.
    EXPECT_FALSE(broker.log().contains(QStringLiteral("New client connected"))) << broker.log().toStdString();
}

TEST(MosquittoClient, SilentPeerEndsInTheTransientConnectTimeOut)
{
    QTcpServer silent;
    // Port 0 lets the system pick a free port, read back below with serverPort.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> accepted;
    // Accepted sockets are kept but never read or written, so the TCP connection stays up and only
    // the client's own deadline can end the attempt.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { accepted.append(silent.nextPendingConnection()); });
    MQTTClient::Configuration configuration;
    configuration.host = QStringLiteral("localhost");
    configuration.port = silent.serverPort();
    configuration.clientIdentifier = QStringLiteral("client-1");
    // No CA file is set here; with 300 ms the attempt ends long before connectAndWait's 15 s wait.
    configuration.connectTimeout = 300ms;
    Outcomes outcomes;
    auto client = MosquittoClient::make(configuration);
    const std::exception_ptr error = connectAndWait(*client, outcomes);
    const MQTTChannelError* timeout = errorAs<MQTTChannelError>(error);
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->errorCase(), MQTTChannelError::Case::connectTimeout);
    // The error carries the configured deadline, and unlike the authentication refusal it is
    // transient.
    EXPECT_EQ(timeout->timeout(), 300ms);
    EXPECT_TRUE(isTransient(error));
    client->shutdown();
}

// Clean start off and a session expiry of 120 s: the broker keeps the subscription
// and queues at-least-once messages while the client is away; they arrive right
// after the next connect, and are kept until a listener is there.
TEST(MosquittoClient, BrokerKeepsTheSessionAndEarlyMessagesWaitForTheListener)
{
    MosquittoBroker broker({{user, password}});
    ASSERT_TRUE(broker.start());
    {
        Outcomes outcomes;
        // The same client identifier as the second client below, so the broker resumes this
        // session.
        auto client = MosquittoClient::make(configurationFor(broker, QStringLiteral("persistent")));
        ASSERT_EQ(connectAndWait(*client, outcomes), nullptr);
        client->subscribe(QStringLiteral("user/user-1/notification"), 1, outcomes.onSubscribe());
        ASSERT_TRUE(waitUntil([&] { return outcomes.read([&] { return outcomes.subscribed.has_value(); }); }));
        client->shutdown();
    }
    // Published while no client with this identifier is connected.
    ASSERT_TRUE(broker.publish(QStringLiteral("user/user-1/notification"), "while away 1"));
    ASSERT_TRUE(broker.publish(QStringLiteral("user/user-1/notification"), "while away 2"));

    Outcomes outcomes;
    auto client = MosquittoClient::make(configurationFor(broker, QStringLiteral("persistent")));
    ASSERT_EQ(connectAndWait(*client, outcomes), nullptr);
    // Waits until the broker has sent both messages, before any listener exists, so both reach the
    // client early and must be kept; the result is not asserted, the check below decides.
    waitUntil([&] { return broker.log().count(QStringLiteral("Sending PUBLISH to persistent")) >= 2; }, 2s);
    client->addPublishListener(QStringLiteral("listener"), outcomes.onMessage());
    ASSERT_TRUE(waitUntil([&] { return outcomes.read([&] { return outcomes.messages.size() == 2; }); }));
    // Kept messages are handed over in arrival order once the listener is added.
    EXPECT_EQ(outcomes.read([&] { return outcomes.messages; }),
              (QList<QByteArray>{"while away 1", "while away 2"}));
    client->shutdown();
}

namespace {

// A client of a fresh broker with bounds of the test's choosing, subscribed to the
// account's topic, with or without a publish listener yet.
struct BoundedClient {
    // Each step returns early on failure and leaves ready false, so tests assert ready before
    // using the client.
    BoundedClient(const std::function<void(MQTTClient::Configuration&)>& bound, bool listening)
    {
        if (!broker.start())
            return;
        MQTTClient::Configuration configuration = configurationFor(broker);
        // The test's bound is applied after configurationFor, so it overrides any default set
        // there.
        bound(configuration);
        client = MosquittoClient::make(configuration);
        if (connectAndWait(*client, outcomes) != nullptr)
            return;
        if (listening)
            client->addPublishListener(QStringLiteral("listener"), outcomes.onMessage());
        client->subscribe(QStringLiteral("user/user-1/notification"), 1, outcomes.onSubscribe());
        ready = waitUntil([&] { return outcomes.read([&] { return outcomes.subscribed.has_value(); }); });
    }
    // The destructor body runs before any member is destroyed, so the client is shut down while
    // outcomes still exists; members then go in reverse order, the broker last.
    ~BoundedClient()
    {
        if (client)
            client->shutdown();
    }
    QList<QByteArray> messages() { return outcomes.read([&] { return outcomes.messages; }); }

    // Declared first, so it exists when the constructor body starts it; the log capture records
    // the client's log category for the whole test.
    MosquittoBroker broker{{{user, password}}};
    TestSupport::LogCapture log{QStringLiteral("com.olvane.NodraTower.MQTTClient")};
    Outcomes outcomes;
    std::shared_ptr<MQTTClient> client;
    bool ready = false;
};

} // namespace

TEST(MosquittoClient, APayloadAboveTheBoundIsDroppedWithAnErrorLine)
{
    BoundedClient bounded([](MQTTClient::Configuration& configuration) { configuration.maximumPayloadSize = 1024; },
                          true);
    ASSERT_TRUE(bounded.ready);
    // 1024 bytes sits exactly on the bound and is delivered, 1025 is one byte over and is dropped,
    // and "after" shows the subscription survives the drop.
    for (const QByteArray& payload : {QByteArray(1024, 'a'), QByteArray(1025, 'b'), QByteArray("after")})
        ASSERT_TRUE(bounded.broker.publish(QStringLiteral("user/user-1/notification"), payload));
    ASSERT_TRUE(waitUntil([&] { return bounded.messages().size() == 2; }));
    EXPECT_EQ(bounded.messages(), (QList<QByteArray>{QByteArray(1024, 'a'), "after"}));
    // Exactly one line: payloads within the bound log nothing.
    EXPECT_EQ(bounded.log.messages(),
              QStringList{QStringLiteral("Dropped a message of 1025 bytes: longer than 1024 bytes")});
}

TEST(MosquittoClient, MessagesKeptForALateListenerAreBoundedAndTheDropIsSaid)
{
    BoundedClient bounded([](MQTTClient::Configuration& configuration) { configuration.maximumKeptMessages = 2; },
                          false);
    ASSERT_TRUE(bounded.ready);
    // The last one is the first dropped: once that is said, nothing is on its way.
    for (const QByteArray& payload : {QByteArray("one"), QByteArray("two"), QByteArray("three")})
        ASSERT_TRUE(bounded.broker.publish(QStringLiteral("user/user-1/notification"), payload));
    // The first line marks the drop of "three": the two kept messages hold 3 + 3 = 6 bytes.
    ASSERT_TRUE(waitUntil([&] { return !bounded.log.messages().isEmpty(); }));
    EXPECT_EQ(bounded.log.messages(), QStringList{QStringLiteral(
                                          "No listener yet and 2 messages (6 bytes) kept: newer messages are dropped")});

    // The listener gets the two kept messages first, then "four" arrives live; "three" is gone for
    // good.
    bounded.client->addPublishListener(QStringLiteral("listener"), bounded.outcomes.onMessage());
    ASSERT_TRUE(bounded.broker.publish(QStringLiteral("user/user-1/notification"), "four"));
    ASSERT_TRUE(waitUntil([&] { return bounded.messages().size() >= 3; }));
    EXPECT_EQ(bounded.messages(), (QList<QByteArray>{"one", "two", "four"}));
    // Still one line: nothing more is logged once a listener is there.
    EXPECT_EQ(bounded.log.messages().size(), 1);
}

TEST(MosquittoClient, ShutdownFromItsOwnCallbackFinishesElsewhere)
{
    MosquittoBroker broker({{user, password}});
    ASSERT_TRUE(broker.start());
    auto client = MosquittoClient::make(configurationFor(broker));
    // Observes the client without keeping it alive, to see when the last owner lets go.
    std::weak_ptr<MosquittoClient> weak = client;
    std::atomic<bool> called{false};
    // Captures a raw pointer rather than the shared_ptr, so the callback does not keep the client
    // alive; it runs on the network thread, which cannot join itself.
    client->connect([&called, raw = client.get()](std::exception_ptr) {
        raw->shutdown();
        called = true;
    });
    ASSERT_TRUE(waitUntil([&] { return called.load(); }));
    // The test's last reference goes here, so expiry below shows the client is released once the
    // shutdown completes.
    client.reset();
    // The deferred shutdown joins the network thread and lets the client go.
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
    EXPECT_TRUE(waitUntil([&] { return broker.log().contains(QStringLiteral("Client client-1 disconnected")); }))
        << broker.log().toStdString();
}

TEST(MosquittoClient, ShutdownFromItsCallbackWhileAnotherThreadShutsItDown)
{
    MosquittoBroker broker({{user, password}});
    ASSERT_TRUE(broker.start());
    auto client = MosquittoClient::make(configurationFor(broker));
    std::atomic<bool> inCallback{false};
    std::atomic<bool> closing{false};
    // The callback blocks the network thread until the closer thread is inside its own shutdown.
    client->connect([&, raw = client.get()](std::exception_ptr) {
        inCallback = true;
        while (!closing.load())
            std::this_thread::yield();
        // Give the other thread time to reach its join of this thread.
        std::this_thread::sleep_for(100ms);
        raw->shutdown();
    });
    ASSERT_TRUE(waitUntil([&] { return inCallback.load(); }, 15s));

    std::promise<void> done;
    // A second shutdown from another thread, racing the callback's.
    std::thread closer([&] {
        closing = true;
        client->shutdown();
        done.set_value();
    });
    // A deadline on the future rather than join, since join has none.
    if (done.get_future().wait_for(15s) != std::future_status::ready) {
        // Both threads wait for each other for good: nothing can end this process.
        ADD_FAILURE() << "shutdown deadlocked with a shutdown from the client's own callback";
        // std::_Exit ends the process without running destructors or atexit handlers, so the stuck
        // threads cannot hold up the exit; fflush(nullptr) first writes out buffered output, which
        // _Exit does not.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    // Joined only once done is set, so this join cannot hang.
    closer.join();
}
