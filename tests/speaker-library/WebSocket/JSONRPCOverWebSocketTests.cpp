/*
 * Runs the version 2 JSON-RPC handler over a WebSocket against a local TLS server whose
 * certificate the anchored trust accepts. The first test checks that requests go out as binary
 * frames, that answers arriving as text frames are accepted, and that answers are matched to their
 * calls even when the calls are awaited out of order. The second test drops the connection while
 * two calls are pending. It expects both calls to fail with a transient connection-lost error and
 * the handler to write a single log entry.
 */
#include "JSON-RPC/Handlers/Version2.h"
#include "WebSocket/AnchoredTrust.h"
#include "WebSocket/WebSocket.h"

#include "Errors/URLError.h"
#include "JSON/Coding.h"
#include "LocalWebSocketServer.h"
#include "LogCapture.h"
#include "TestCertificates.h"
#include "TestSupport.h"

#include <QWebSocket>

using namespace Qt::StringLiterals;
using namespace TestSupport;

namespace {

// Evaluated during static initialisation, before any test runs.
const bool logCaptureInstalled = LogCapture::install();

const TestCertificateAuthority& anchor()
{
    static const TestCertificateAuthority instance(u"Device Anchor"_s);
    return instance;
}

struct Connection {
    // server is initialised before the constructor body runs, so its url is ready when the socket
    // is made.
    LocalWebSocketServer server { anchor().issueServerIdentity() };
    std::shared_ptr<WebSocket> socket;
    std::shared_ptr<JSONRPC::Handlers::Version2> client;

    Connection()
    {
        socket = std::make_shared<WebSocket>(QNetworkRequest(server.url()),
                                             AnchoredTrust::challengeHandler({ anchor().certificate() }));
        // The handler holds the same socket, so both share its ownership.
        client = std::make_shared<JSONRPC::Handlers::Version2>(socket);
    }
};

} // namespace

TEST(JSONRPCOverWebSocket, CallsTravelAsBinaryAndAnswersMayComeAsText)
{
    Connection c;
    // The peer answers each request with its method name, as a text frame.
    c.server.setMessageHandler([](QWebSocket& peer, const LocalWebSocketServer::Message& message) {
        const JSON::Value request = JSON::parse(message.data);
        const JSON::Value answer = { { "jsonrpc", "2.0" }, { "id", request.at("id") }, { "result", request.at("method") } };
        peer.sendTextMessage(QString::fromUtf8(JSON::write(answer)));
    });
    ASSERT_TRUE(waitUntil([&] { return c.socket->isConnected(); }));
    auto first = c.client->call(u"source_mute"_s, JSON::Value::object(), JSONRPC::resultType<QString>);
    auto second = c.client->call(u"source_unmute"_s, JSON::Value::object(), JSONRPC::resultType<QString>);
    // Awaiting the second call first shows that answers are matched by their id, not by arrival
    // order.
    EXPECT_EQ(runTask(std::move(second)), u"source_unmute"_s);
    EXPECT_EQ(runTask(std::move(first)), u"source_mute"_s);
    for (const auto& message : c.server.receivedMessages())
        EXPECT_FALSE(message.isText);
}

TEST(JSONRPCOverWebSocket, PeerThatDropsMidCallFailsEveryPendingCall)
{
    Connection c;
    // With an empty message handler the server never answers, so both calls stay pending.
    c.server.setMessageHandler({});
    ASSERT_TRUE(waitUntil([&] { return c.socket->isConnected(); }));
    auto first = c.client->call(u"a"_s, JSON::Value::object(), JSONRPC::resultType<QString>);
    auto second = c.client->call(u"b"_s, JSON::Value::object(), JSONRPC::resultType<QString>);
    ASSERT_TRUE(waitUntil([&] { return c.server.receivedMessages().size() == 2; }));
    // Capture starts just before the drop, so only entries caused by the failure are counted.
    LogCapture log(u"com.olvane.JSONRPC.ConcreteHandler"_s);
    c.server.dropAll();
    for (auto* call : { &first, &second }) {
        try {
            runTask(std::move(*call));
            ADD_FAILURE() << "succeeded";
        } catch (const URLError& error) {
            EXPECT_EQ(error.code(), URLError::networkConnectionLost);
            EXPECT_TRUE(error.isTransient());
        }
    }
    // One entry for the whole connection failure, not one per pending call.
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(log.entries().first().message.startsWith(
        u"Got an error but can't associate it with a request; removing all callbacks: URLError"_s));
}
