/*
 * Checks the customizable steps of a Nodra connection: request building, the trust challenge,
 * open, close, send and receive. A map hook gets the built-in step and returns the step to use, so
 * it can act and then call the original; a value hook replaces the step outright. The session
 * tests route an address to a fake speaker, deliver the address record, make the session, wait for
 * its RPC handler and then make a call, recording which hooks ran and in what order. The last test
 * drives CallbackDataMessageHandler directly over a fake transport to count how often each hook is
 * resolved.
 */
#include "Session/Nodra/CallbackDataMessageHandler.h"
#include "Session/Nodra/NodraSession.h"

#include "FakeMessageHandler.h"
#include "SessionHarness.h"

using namespace SessionTest;
using namespace TestSupport;

namespace {

using Configuration = NodraSession::Configuration;
using SerialNumber = NodraSession::SerialNumber;
template <typename F>
using Hook = Core::Customizable<F>;

} // namespace

// Each map hook acts and then runs the built-in step; the connection works as with
// the defaults, and every hook sees the serial number.
TEST(NodraSessionHooks, MapHooksWrapEachStep)
{
    Harness h;
    FakeSpeaker speaker(sharedAnchors(), serial);
    h.network.route(u"192.0.2.10"_s, speaker);
    QStringList events;
    Configuration configuration = h.configuration();
    // routed holds the harness's buildRequest before it is overwritten; resolving it with the
    // built-in step as its input keeps the harness's step running inside this wrapper.
    configuration.buildRequest = Hook<Configuration::BuildRequest>::map([&, routed = configuration.buildRequest](Configuration::BuildRequest original) {
        // The built-in request: the URL and a time-out of 60 seconds.
        const QNetworkRequest builtIn = original(SerialNumber(serial), QUrl(u"wss://192.0.2.10:8765"_s));
        // 60'000 ms, the 60 seconds of the built-in time-out.
        EXPECT_EQ(builtIn.transferTimeout(), 60'000);
        EXPECT_EQ(builtIn.url(), QUrl(u"wss://192.0.2.10:8765"_s));
        // The built-in request adds no headers of its own.
        EXPECT_TRUE(builtIn.rawHeaderList().isEmpty());
        const Configuration::BuildRequest inner = routed.resolve([original] { return original; });
        // Captures events by reference; events is declared before the session and so outlives
        // every call to this hook.
        return Configuration::BuildRequest([&, inner](SerialNumber serialNumber, QUrl url) {
            events << u"buildRequest %1 %2"_s.arg(serialNumber.rawValue(), url.toString());
            return inner(serialNumber, url);
        });
    });
    configuration.handleAuthChallenge = Hook<Configuration::HandleAuthChallenge>::map([&](Configuration::HandleAuthChallenge original) {
        return Configuration::HandleAuthChallenge(
            [&, original](SerialNumber serialNumber, AuthenticationChallenge challenge) -> QCoro::Task<Configuration::ChallengeAnswer> {
                events << u"handleAuthChallenge %1 %2"_s.arg(serialNumber.rawValue(), challenge.host);
                co_return co_await original(serialNumber, challenge);
            });
    });
    configuration.openedCallback = Hook<Configuration::OpenedCallback>::map([&](Configuration::OpenedCallback original) {
        return Configuration::OpenedCallback([&, original](SerialNumber serialNumber) {
            events << u"opened %1"_s.arg(serialNumber.rawValue());
            original(serialNumber);
        });
    });
    configuration.closedCallback = Hook<Configuration::ClosedCallback>::map([&](Configuration::ClosedCallback original) {
        return Configuration::ClosedCallback([&, original](SerialNumber serialNumber, std::exception_ptr error) {
            events << u"closed %1 %2"_s.arg(serialNumber.rawValue(), error ? u"error"_s : u"no error"_s);
            original(serialNumber, error);
        });
    });
    configuration.send = Hook<Configuration::Send>::map([&](Configuration::Send original) {
        return Configuration::Send([&, original](SerialNumber serialNumber, QByteArray message, Core::Completion<void> done) {
            // Parses each outgoing message to record only its method name, so the expected list
            // does not depend on request ids.
            events << u"send %1 %2"_s.arg(serialNumber.rawValue(), QString::fromStdString(JSON::parse(message)["method"].get<std::string>()));
            original(serialNumber, message, std::move(done));
        });
    });
    configuration.receiveCallback = Hook<Configuration::ReceiveCallback>::map([&](Configuration::ReceiveCallback original) {
        return Configuration::ReceiveCallback([&, original](SerialNumber serialNumber, Core::Result<QByteArray> result) {
            events << u"receive %1 %2"_s.arg(serialNumber.rawValue(), result.isSuccess() ? u"message"_s : u"failure"_s);
            original(serialNumber, std::move(result));
        });
    });
    // The record is delivered before the session exists, so the session connects on its first
    // delivery.
    h.deliver(u"192.0.2.10"_s);
    const auto session = h.makeSession(configuration);
    ASSERT_TRUE(waitUntil([&] { return session->rpcHandler() != nullptr; }));
    EXPECT_EQ(runTask(session->call(u"source_play"_s, JSON::Value { { "source_id", "usb" } }, JSONRPC::resultType<QString>)),
              u"OK"_s);
    session->setNodraAddress(std::nullopt);
    processEvents();

    // The request, the trust challenge and the open, then one send for source_play and one receive
    // for its answer.
    EXPECT_EQ(events, (QStringList { u"buildRequest NDR0001 wss://192.0.2.10:8765"_s,
                                     u"handleAuthChallenge NDR0001 127.0.0.1"_s, u"opened NDR0001"_s,
                                     u"send NDR0001 source_play"_s, u"receive NDR0001 message"_s }));
    // The socket let go by disconnect() reports nothing more.
    EXPECT_EQ(speaker.closeCodes(), QList { QWebSocketProtocol::CloseCodeNormal });
}

TEST(NodraSessionHooks, ValueHooksReplaceEachStep)
{
    Harness h;
    // A speaker no anchor knows, naming another serial number: only a replaced
    // challenge hook lets it in.
    const TestCertificateAuthority stranger(u"Stranger"_s);
    // A certificate from an unknown authority naming NDR9999, a serial number other than the
    // harness's.
    FakeSpeaker speaker(stranger.issueServerIdentity(u"NDR9999"_s));
    QStringList events;
    Configuration configuration = h.configuration();
    // Wherever the record points.
    configuration.buildRequest = Hook<Configuration::BuildRequest>::value([&](SerialNumber, QUrl) {
        events << u"buildRequest"_s;
        return speaker.connectionRequest(QNetworkRequest(QUrl(u"wss://192.0.2.99:8765"_s)));
    });
    configuration.handleAuthChallenge = Hook<Configuration::HandleAuthChallenge>::value(
        [&](SerialNumber, AuthenticationChallenge challenge) -> QCoro::Task<Configuration::ChallengeAnswer> {
            events << u"handleAuthChallenge"_s;
            // Answers with the server's own trust as the credential, accepting whatever
            // certificate it presented.
            co_return Configuration::ChallengeAnswer(AuthenticationChallenge::Disposition::useCredential,
                                                     AuthenticationChallenge::Credential { challenge.serverTrust });
        });
    configuration.openedCallback = Hook<Configuration::OpenedCallback>::value([&](SerialNumber) { events << u"opened"_s; });
    configuration.closedCallback =
        Hook<Configuration::ClosedCallback>::value([&](SerialNumber, std::exception_ptr) { events << u"closed"_s; });
    // Answers locally instead of sending.
    configuration.send = Hook<Configuration::Send>::value([&](SerialNumber, QByteArray, Core::Completion<void> done) {
        events << u"send"_s;
        // Fails the send at once, so nothing reaches the speaker and the call below rethrows this
        // exception.
        done(Core::Result<void>::failure(std::make_exception_ptr(std::runtime_error("not sent"))));
    });
    h.deliver(u"192.0.2.10"_s);
    const auto session = h.makeSession(configuration);
    ASSERT_TRUE(waitUntil([&] { return session->rpcHandler() != nullptr; }));
    try {
        runTask(session->call(u"source_play"_s, JSON::Value::object(), JSONRPC::resultType<QString>));
        // Reached only if the call returned a value.
        FAIL() << "succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "not sent");
    }
    EXPECT_TRUE(speaker.calls().isEmpty());
    // Closing from the speaker's side is what runs the closed hook.
    speaker.closeAll();
    ASSERT_TRUE(waitUntil([&] { return events.contains(u"closed"_s); }));
    EXPECT_EQ(events, (QStringList { u"buildRequest"_s, u"handleAuthChallenge"_s, u"opened"_s, u"send"_s, u"closed"_s }));
    // The built-in trust steps never ran.
    EXPECT_TRUE(h.logLines().filter(u"challenge"_s, Qt::CaseInsensitive).isEmpty());
}

TEST(NodraSessionHooks, AFailingChallengeHookRefusesTheConnection)
{
    Harness h;
    FakeSpeaker speaker(sharedAnchors(), serial);
    h.network.route(u"192.0.2.10"_s, speaker);
    Configuration configuration = h.configuration();
    configuration.handleAuthChallenge = Hook<Configuration::HandleAuthChallenge>::value(
        [](SerialNumber, AuthenticationChallenge) -> QCoro::Task<Configuration::ChallengeAnswer> {
            // Throws before any suspension; the unreachable co_return is there because a lambda
            // becomes a coroutine only through co_return, co_await or co_yield.
            throw std::runtime_error("refused by policy");
            co_return Configuration::ChallengeAnswer(AuthenticationChallenge::Disposition::useCredential, std::nullopt);
        });
    h.deliver(u"192.0.2.10"_s);
    const auto session = h.makeSession(configuration);
    // A refused challenge counts as a failed attempt: a retry is scheduled, and the speaker never
    // counts a connection.
    ASSERT_TRUE(waitUntil([&] { return !retryDelays(h.sleeps).isEmpty(); }));
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(speaker.connectionCount(), 0);
    EXPECT_TRUE(h.logLines().contains(u"Error handling auth: refused by policy"_s));
}

// Messages that come before the JSON-RPC client's first request reach the receive
// hook; the built-in one drops them, a custom one sees them.
TEST(NodraSessionHooks, MessagesBeforeTheFirstRequestReachOnlyACustomReceiveHook)
{
    Harness h;
    FakeSpeaker speaker(sharedAnchors(), serial);
    h.network.route(u"192.0.2.10"_s, speaker);
    QList<QByteArray> seen;
    Configuration configuration = h.configuration();
    configuration.receiveCallback = Hook<Configuration::ReceiveCallback>::map([&](Configuration::ReceiveCallback original) {
        return Configuration::ReceiveCallback([&, original](SerialNumber serialNumber, Core::Result<QByteArray> result) {
            EXPECT_EQ(serialNumber.rawValue(), serial);
            if (result.isSuccess())
                seen << result.value();
            original(serialNumber, std::move(result));
        });
    });
    h.deliver(u"192.0.2.10"_s);
    const auto session = h.makeSession(configuration);
    ASSERT_TRUE(waitUntil([&] { return session->rpcHandler() != nullptr; }));
    // A notification with no id, sent before any call, while the JSON-RPC client has no receiver
    // yet.
    const QByteArray early = R"({"jsonrpc":"2.0","method":"source_changed","params":{}})";
    speaker.sendToAll(early);
    ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }));
    EXPECT_EQ(seen, QList<QByteArray> { early });
    // The client, without a receiver then, lost nothing it waited for.
    EXPECT_EQ(runTask(session->call(u"source_play"_s, JSON::Value { { "source_id", "usb" } }, JSONRPC::resultType<QString>)),
              u"OK"_s);
    // Two: the early notification and the answer to source_play.
    EXPECT_EQ(seen.size(), 2);
}

TEST(CallbackDataMessageHandler, ReceiveHookFollowsTheReceiverAndIsResolvedForEachOne)
{
    auto base = std::make_shared<FakeMessageHandler>();
    Configuration configuration;
    int sendResolutions = 0;
    int receiveResolutions = 0;
    configuration.send = Hook<Configuration::Send>::map([&](Configuration::Send original) {
        ++sendResolutions;
        return original;
    });
    configuration.receiveCallback = Hook<Configuration::ReceiveCallback>::map([&](Configuration::ReceiveCallback original) {
        ++receiveResolutions;
        return original;
    });
    // Built straight over a fake transport, without a session; construction resolves each hook
    // once.
    CallbackDataMessageHandler handler(base, SerialNumber(serial), configuration);
    EXPECT_EQ(sendResolutions, 1);
    EXPECT_EQ(receiveResolutions, 1);

    // No receiver yet: the built-in hook drops the message.
    base->deliver(QByteArray("early"));

    QList<QByteArray> first, second;
    handler.setReceiveCallback([&](Core::Result<QByteArray> result) { first << result.value(); });
    // Setting a receiver resolves the receive hook again, against that receiver: 1 at
    // construction, 2 here, 3 after the next one.
    EXPECT_EQ(receiveResolutions, 2);
    base->deliver(QByteArray("one"));
    handler.setReceiveCallback([&](Core::Result<QByteArray> result) { second << result.value(); });
    EXPECT_EQ(receiveResolutions, 3);
    base->deliver(QByteArray("two"));
    // Each message went only to the receiver set when it arrived, and "early" reached neither.
    EXPECT_EQ(first, QList<QByteArray> { "one" });
    EXPECT_EQ(second, QList<QByteArray> { "two" });

    // Sends pass unchanged; the send hook was resolved once.
    bool sent = false;
    handler.send("request", [&](Core::Result<void> outcome) { sent = outcome.isSuccess(); });
    ASSERT_TRUE(waitUntil([&] { return sent; }));
    EXPECT_EQ(base->sent, QList<QByteArray> { "request" });
    EXPECT_EQ(sendResolutions, 1);

    // The close callback is the transport's own.
    handler.setClosedCallback([](std::exception_ptr) {});
    // Setting the close callback lands on the transport itself.
    EXPECT_TRUE(static_cast<bool>(base->closedCallback()));
}
