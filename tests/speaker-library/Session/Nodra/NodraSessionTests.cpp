#include "Session/Nodra/NodraSession.h"
#include "Session/Nodra/TimeoutRPCHandler.h"

#include "Errors/URLError.h"
#include "JSON-RPC/Error.h"
#include "JSON-RPC/Handlers/Logging.h"
#include "JSON-RPC/Handlers/Version2.h"
#include "Session/Nodra/CallbackDataMessageHandler.h"
#include "WebSocket/WebSocket.h"

#include "SessionHarness.h"

#include <string_view>

using namespace SessionTest;
using namespace TestSupport;
using namespace std::string_view_literals;

namespace {

// Every value the session publishes about its connection, in order.
struct ConnectionEvents {
    QStringList events;
    Core::Subscription connected;
    Core::Subscription handler;

    explicit ConnectionEvents(const NodraSession& session)
    {
        connected = session.isConnectedPublisher().sink(
            [this](bool value) { events << (value ? u"connected"_s : u"not connected"_s); });
        handler = session.rpcHandlerPublisher().sink([this](const std::shared_ptr<JSONRPCHandler>& value) {
            events << (value ? u"handler"_s : u"no handler"_s);
        });
    }
};

QString outcomeText(const Core::Result<QString>& outcome)
{
    if (outcome.isSuccess())
        return outcome.value();
    try {
        std::rethrow_exception(outcome.error());
    } catch (const TimeoutRPCHandler::Error&) {
        return u"timeout"_s;
    } catch (const URLError& error) {
        return u"URLError %1"_s.arg(error.code());
    } catch (const std::exception& error) {
        return Core::describe(error);
    }
}

// The socket under a session's handler chain.
std::shared_ptr<WebSocket> socketOf(const JSONRPCHandler& chain)
{
    const auto* logging = dynamic_cast<const JSONRPC::Handlers::Logging*>(&chain);
    const auto* client = logging ? dynamic_cast<const JSONRPC::Handlers::Version2*>(logging->backingHandler().get())
                                 : nullptr;
    const auto* transport = client ? dynamic_cast<const CallbackDataMessageHandler*>(client->dataMessageHandler().get())
                                   : nullptr;
    return transport ? std::dynamic_pointer_cast<WebSocket>(transport->baseHandler()) : nullptr;
}

} // namespace

TEST(NodraSession, ConnectionURLs)
{
    const std::pair<const char*, const char*> accepted[] = {
        { "192.168.1.20", "wss://192.168.1.20:8765" },
        { "10.0.0.1", "wss://10.0.0.1:8765" },
        { "fe80::1", "wss://[fe80::1]:8765" },
        { "2001:db8::17", "wss://[2001:db8::17]:8765" },
        { "::ffff:192.0.2.1", "wss://[::ffff:192.0.2.1]:8765" },
        // Any standard form of an IPv6 address; the URL carries its shortest lower-case form.
        { "FE80::1", "wss://[fe80::1]:8765" },
        { "2001:0DB8:0000:0000:0000:0000:0000:0017", "wss://[2001:db8::17]:8765" },
        { "0:0:0:0:0:0:0:1", "wss://[::1]:8765" },
        { "::0001", "wss://[::1]:8765" },
        { "1:2:3:4:5:6:7::", "wss://[1:2:3:4:5:6:7:0]:8765" },
        { "::ffff:c000:201", "wss://[::ffff:192.0.2.1]:8765" },
        { "64:ff9b::192.0.2.33", "wss://[64:ff9b::c000:221]:8765" },
        { "1:2:3:4:5:6:192.0.2.1", "wss://[1:2:3:4:5:6:c000:201]:8765" },
    };
    for (const auto& [address, expected] : accepted) {
        const std::optional<QUrl> url = NodraSession::connectionURL(QString::fromLatin1(address));
        ASSERT_TRUE(url) << address;
        EXPECT_EQ(url->toString(), QString::fromLatin1(expected));
        EXPECT_TRUE(url->path().isEmpty());
    }
    const std::string_view refused[] = {
        ""sv, "speaker.local"sv, "127.1"sv, "0x7f.0.0.1"sv, "01.2.3.4"sv, "256.1.1.1"sv, " 192.168.1.20"sv,
        "192.168.1.20 "sv, "192.168.1.20:80"sv, "192.168.1.20/24"sv, "[::1]"sv, "fe80::1%en0"sv,
        "wss://192.168.1.20"sv, "192.168.1.20/x?y#z"sv, "1.2.3.4@evil.example"sv,
        // Zone ids, also percent-encoded.
        "fe80::1%25lo"sv, "fe80::1%"sv, "fe80::1%25%32"sv, "fe80::1%25"sv, "fe80::1%lo"sv, "::1%251"sv,
        "fe80::1%eth0"sv,
        // Text after the address, after a NUL or not.
        "::1\0evil"sv, "::1\0"sv, "fe80::1\0.evil.example"sv, "192.168.1.20\0evil"sv, "192.168.1.20\0"sv,
        "::1 "sv, " ::1"sv, "::1\n"sv, "::1/128"sv, "::1:"sv, "::1."sv, "::1evil"sv, "1:2:3:4:5:6:7:8::"sv,
        "1:2:3:4:5:6:7:8:9"sv,
        // Malformed groups and IPv4 tails.
        "::0x1"sv, "12345::1"sv, "1::2::3"sv, "1:::2"sv, ":1::2"sv, "1:2:3:4:5:6:7"sv, "::127.1"sv,
        "::01.2.3.4"sv, "::256.0.0.1"sv, "1.2.3.4::"sv, "::1.2.3.4:5"sv, "1:2:3:4:5:6:7:1.2.3.4"sv,
    };
    for (const std::string_view address : refused) {
        const QString text = QString::fromLatin1(address.data(), qsizetype(address.size()));
        const std::string shown = QString(text).replace(QChar(0), u"\\0"_s).toStdString();
        EXPECT_FALSE(NodraSession::connectionURL(text)) << '"' << shown << '"';
    }
}

TEST(NodraSession, ConnectsOnTheFirstDeliveryOfItsRecordAndCarriesCalls)
{
    Harness h;
    FakeSpeaker speaker(sharedAnchors(), serial);
    h.network.route(u"192.0.2.10"_s, speaker);
    h.deliver(u"192.0.2.10"_s);
    const auto session = h.makeSession();
    ConnectionEvents observed(*session);

    // Nothing happens inside create().
    EXPECT_FALSE(session->nodraAddress());
    EXPECT_TRUE(h.logLines().isEmpty());

    ASSERT_TRUE(waitUntil([&] { return session->rpcHandler() != nullptr; }));
    EXPECT_EQ(session->nodraAddress(), u"192.0.2.10"_s);
    // The address rule disconnects first; connected before the handler is there.
    EXPECT_EQ(observed.events, (QStringList { u"not connected"_s, u"no handler"_s, u"no handler"_s,
                                              u"not connected"_s, u"not connected"_s, u"connected"_s,
                                              u"handler"_s }));
    EXPECT_EQ(h.logLines().mid(0, 2),
              (QStringList { u"Nodra IP Address: 192.0.2.10"_s, u"Connecting to wss://192.0.2.10:8765"_s }));
    EXPECT_TRUE(h.logLines().contains(u"Trust looks good"_s));
    EXPECT_EQ(h.logLines().last(), u"WebSocket opened"_s);

    const JSON::Value params = { { "source_id", "usb" }, { "volume", 0.25 } };
    EXPECT_EQ(runTask(session->call(u"source_set_volume"_s, params, JSONRPC::resultType<QString>)), u"OK"_s);
    ASSERT_EQ(speaker.calls().size(), 1);
    EXPECT_EQ(speaker.calls()[0].method, u"source_set_volume"_s);
    EXPECT_EQ(speaker.calls()[0].params, params);

    // A speaker's error answer reaches the caller.
    speaker.setAnswer(u"source_mute"_s, FakeSpeaker::Answer::error(-32099, u"Source unavailable"_s));
    try {
        runTask(session->call(u"source_mute"_s, JSON::Value { { "source_id", "usb" } }, JSONRPC::resultType<QString>));
        FAIL() << "succeeded";
    } catch (const JSONRPC::Error& error) {
        EXPECT_EQ(error, JSONRPC::Error(JSONRPC::Error::Code::serverError, u"Source unavailable"_s));
    }
    EXPECT_TRUE(retryDelays(h.sleeps).isEmpty());
}

TEST(NodraSession, AddressChangeClosesWithCode1000AndConnectsAtOnce)
{
    Harness h;
    FakeSpeaker first(sharedAnchors(), serial);
    FakeSpeaker second(sharedAnchors(), serial);
    h.network.route(u"192.0.2.10"_s, first);
    h.network.route(u"2001:db8::10"_s, second);
    h.deliver(u"192.0.2.10"_s);
    const auto session = h.makeSession();
    ASSERT_TRUE(waitUntil([&] { return session->rpcHandler() != nullptr; }));

    h.log.clear();
    h.deliver(u"2001:db8::10"_s);
    ASSERT_TRUE(waitUntil([&] { return session->rpcHandler() != nullptr && first.closeCodes().size() == 1; }));
    EXPECT_EQ(first.closeCodes(), QList { QWebSocketProtocol::CloseCodeNormal });
    EXPECT_EQ(second.openConnectionCount(), 1);
    EXPECT_EQ(h.logLines().mid(0, 2), (QStringList { u"Nodra IP Address: 2001:db8::10"_s,
                                                     u"Connecting to wss://[2001:db8::10]:8765"_s }));
    // The advisor was not involved.
    EXPECT_TRUE(retryDelays(h.sleeps).isEmpty());

    // The same address again, even with the speaker now offline: nothing at all.
    h.log.clear();
    h.deliver(u"2001:db8::10"_s, false);
    processEvents();
    EXPECT_TRUE(h.logLines().isEmpty());
    EXPECT_EQ(second.connectionCount(), 1);
    EXPECT_TRUE(session->isConnected());

    // Records published within one turn: only the newest reaches the session, so an
    // address that came and went in that turn costs nothing either.
    h.deliver(u"192.0.2.99"_s);
    h.deliver(u"2001:db8::10"_s);
    processEvents();
    EXPECT_TRUE(h.logLines().isEmpty());
    EXPECT_EQ(second.connectionCount(), 1);
    EXPECT_TRUE(session->isConnected());

    // No address: closed and idle; nothing is retried.
    ConnectionEvents observed(*session);
    h.deliver(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return second.closeCodes().size() == 1; }));
    EXPECT_EQ(second.closeCodes(), QList { QWebSocketProtocol::CloseCodeNormal });
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(session->rpcHandler(), nullptr);
    EXPECT_EQ(h.logLines(), QStringList { u"Nodra IP Address: nil"_s });
    EXPECT_TRUE(retryDelays(h.sleeps).isEmpty());

    // disconnect() on an idle session publishes both values again.
    observed.events.clear();
    session->disconnect();
    EXPECT_EQ(observed.events, (QStringList { u"no handler"_s, u"not connected"_s }));
}

TEST(NodraSession, ReconnectsAfterADropAndAfterTheSpeakerRestarts)
{
    Harness h;
    FakeSpeaker speaker(sharedAnchors(), serial);
    h.network.route(u"192.0.2.10"_s, speaker);
    h.deliver(u"192.0.2.10"_s);
    const auto session = h.makeSession();
    ASSERT_TRUE(waitUntil([&] { return session->isConnected(); }));

    // An open connection that ends schedules two retries, from a fresh count.
    speaker.dropAll();
    ASSERT_TRUE(waitUntil([&] { return retryDelays(h.sleeps).size() == 2; }));
    EXPECT_FALSE(session->isConnected());
    EXPECT_EQ(session->rpcHandler(), nullptr);
    EXPECT_EQ(retryDelays(h.sleeps), (QList<std::chrono::milliseconds> { 1ms, 2ms }));
    h.sleeps.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return session->rpcHandler() != nullptr; }));
    // The second retry found the socket and did nothing.
    EXPECT_EQ(speaker.connectionCount(), 2);

    // The speaker goes away: two retries again; each failed attempt schedules one more.
    speaker.stop();
    ASSERT_TRUE(waitUntil([&] { return retryDelays(h.sleeps).size() == 4; }));
    EXPECT_FALSE(session->isConnected());
    h.sleeps.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return retryDelays(h.sleeps).size() == 5; }));
    EXPECT_EQ(retryDelays(h.sleeps).mid(2), (QList<std::chrono::milliseconds> { 1ms, 2ms, 4ms }));
    EXPECT_EQ(h.sleeps.pendingCount(), 1);

    speaker.restart();
    h.sleeps.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return session->rpcHandler() != nullptr; }));
    EXPECT_EQ(speaker.connectionCount(), 3);
    EXPECT_EQ(runTask(session->call(u"source_play"_s, JSON::Value { { "source_id", "usb" } },
                                    JSONRPC::resultType<QString>)),
              u"OK"_s);
}

TEST(NodraSession, CallsWaitThirtySecondsForAConnection)
{
    Harness h;
    FakeSpeaker speaker(sharedAnchors(), serial);
    h.network.route(u"192.0.2.10"_s, speaker);
    h.deliver(std::nullopt);
    const auto session = h.makeSession();

    // No address: no socket, no retry; a call waits and then times out.
    std::optional<Core::Result<QString>> outcome;
    startCall(*session, outcome);
    ASSERT_TRUE(waitUntil([&] { return h.sleeps.pendingCount() == 1; }));
    EXPECT_EQ(h.sleeps.requested(), QList<std::chrono::milliseconds> { 30'000ms });
    EXPECT_EQ(speaker.connectionCount(), 0);
    h.sleeps.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcomeText(*outcome), u"timeout"_s);

    // A call made before the connection opens goes out once it has.
    outcome.reset();
    startCall(*session, outcome);
    h.deliver(u"192.0.2.10"_s);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcomeText(*outcome), u"OK"_s);
}

TEST(NodraSession, AddressThatFormsNoURLDoesNothing)
{
    Harness h;
    h.deliver(u"speaker.local"_s);
    const auto session = h.makeSession();
    ASSERT_TRUE(waitUntil([&] { return session->nodraAddress().has_value(); }));
    processEvents();
    EXPECT_EQ(h.logLines(), QStringList { u"Nodra IP Address: speaker.local"_s });
    EXPECT_FALSE(session->isConnected());
    EXPECT_TRUE(h.sleeps.requested().isEmpty());
    session->connectIfNeeded();
    processEvents();
    EXPECT_TRUE(h.sleeps.requested().isEmpty());
}

// A close reported late by a socket the session already replaced, here kept alive by
// a call in flight, leaves the new connection alone.
TEST(NodraSession, LateCloseOfAReplacedSocketLeavesTheNewOneAlone)
{
    Harness h;
    FakeSpeaker first(sharedAnchors(), serial);
    FakeSpeaker second(sharedAnchors(), serial);
    h.network.route(u"192.0.2.10"_s, first);
    h.network.route(u"192.0.2.11"_s, second);
    first.setAnswer(u"source_play"_s, FakeSpeaker::Answer::withheld());
    QStringList closes;
    NodraSession::Configuration configuration = h.configuration();
    configuration.closedCallback = Core::Customizable<NodraSession::Configuration::ClosedCallback>::value(
        [&](NodraSession::SerialNumber serialNumber, std::exception_ptr) { closes << serialNumber.rawValue(); });
    h.deliver(u"192.0.2.10"_s);
    const auto session = h.makeSession(configuration);
    ASSERT_TRUE(waitUntil([&] { return session->isConnected(); }));

    std::optional<Core::Result<QString>> outcome;
    startCall(*session, outcome);
    ASSERT_TRUE(waitUntil([&] { return first.withheldCount() == 1; }));

    h.deliver(u"192.0.2.11"_s);
    ASSERT_TRUE(waitUntil([&] { return closes.size() == 1 && outcome.has_value(); }));
    EXPECT_EQ(closes, QStringList { serial });
    EXPECT_EQ(outcomeText(*outcome), u"URLError %1"_s.arg(URLError::cancelled));
    ASSERT_TRUE(waitUntil([&] { return session->rpcHandler() != nullptr; }));
    processEvents();
    EXPECT_TRUE(session->isConnected());
    EXPECT_EQ(second.openConnectionCount(), 1);
    EXPECT_TRUE(second.closeCodes().isEmpty());
    EXPECT_TRUE(retryDelays(h.sleeps).isEmpty());
    EXPECT_EQ(h.log.messages().filter(u"WebSocket closed"_s).size(), 1);
}

// An open reported by a socket the session has let go of, here replaced from inside
// the opened hook, speaks for nothing: it offers no handler (the new socket is not
// open) and does not mark the connection as up, so the new socket's failure backs off
// as a failed attempt.
TEST(NodraSession, LateOpenOfAReplacedSocketOffersNothingAndLeavesTheBackOffAlone)
{
    Harness h;
    FakeSpeaker first(sharedAnchors(), serial);
    h.network.route(u"192.0.2.10"_s, first);
    // 192.0.2.11 leads nowhere: the replacing socket fails.
    int opens = 0;
    NodraSession::Configuration configuration = h.configuration();
    configuration.openedCallback = Core::Customizable<NodraSession::Configuration::OpenedCallback>::value(
        [&](NodraSession::SerialNumber) {
            if (++opens == 1)
                h.session->setNodraAddress(u"192.0.2.11"_s);
        });
    h.deliver(u"192.0.2.10"_s);
    const auto session = h.makeSession(configuration);
    QStringList handlers;
    const Core::Subscription following = session->rpcHandlerPublisher().sink(
        [&](const std::shared_ptr<JSONRPCHandler>& value) { handlers << (value ? u"handler"_s : u"no handler"_s); });

    ASSERT_TRUE(waitUntil([&] { return opens == 1 && !retryDelays(h.sleeps).isEmpty(); }));
    processEvents();
    EXPECT_EQ(first.connectionCount(), 1);
    EXPECT_FALSE(handlers.contains(u"handler"_s)) << handlers.join(u", "_s).toStdString();
    EXPECT_EQ(session->rpcHandler(), nullptr);
    EXPECT_FALSE(session->reconnectAdvisor().isConnected());
    // One failed attempt: one retry, the first step of the back-off.
    EXPECT_EQ(retryDelays(h.sleeps), QList<std::chrono::milliseconds> { 1ms });
    EXPECT_EQ(h.log.messages().filter(u"WebSocket closed"_s).size(), 1);
}

// The same for a replaced socket that is still alive (its chain held, as by a call in
// flight) when it reports an open late: the socket that replaced it, still connecting,
// gets no handler, and the back-off goes on from the failures before.
TEST(NodraSession, LateOpenOfALiveReplacedSocketOffersNothingAndLeavesTheBackOffAlone)
{
    Harness h;
    FakeSpeaker speaker(sharedAnchors(), serial);
    h.network.route(u"192.0.2.10"_s, speaker);
    h.deliver(u"192.0.2.10"_s);
    const auto session = h.makeSession();
    ASSERT_TRUE(waitUntil([&] { return session->rpcHandler() != nullptr; }));
    const std::shared_ptr<JSONRPCHandler> firstChain = session->rpcHandler();
    const std::shared_ptr<WebSocket> first = socketOf(*firstChain);
    ASSERT_TRUE(first);

    // The connection drops and the speaker is gone: two retries from a fresh count.
    h.network.unroute(u"192.0.2.10"_s);
    speaker.dropAll();
    ASSERT_TRUE(waitUntil([&] { return retryDelays(h.sleeps).size() == 2; }));
    ASSERT_FALSE(session->reconnectAdvisor().isConnected());

    QStringList handlers;
    const Core::Subscription following = session->rpcHandlerPublisher().sink(
        [&](const std::shared_ptr<JSONRPCHandler>& value) { handlers << (value ? u"handler"_s : u"no handler"_s); });
    session->connectIfNeeded();
    // A socket opens once, before anything but the session holds it, so the late report
    // is made here, through the callback the session gave the socket.
    first->openedCallback()();
    EXPECT_EQ(handlers, QStringList { u"no handler"_s });
    EXPECT_EQ(session->rpcHandler(), nullptr);
    EXPECT_FALSE(session->reconnectAdvisor().isConnected());

    // The new socket is refused: one more retry, the next step of the back-off.
    ASSERT_TRUE(waitUntil([&] { return retryDelays(h.sleeps).size() >= 3; }));
    processEvents();
    EXPECT_EQ(retryDelays(h.sleeps), (QList<std::chrono::milliseconds> { 1ms, 2ms, 4ms }));
    EXPECT_FALSE(handlers.contains(u"handler"_s)) << handlers.join(u", "_s).toStdString();
}
