/*
 * Drives the WebSocket class against local TLS servers and silent TCP listeners. Client logs each
 * callback and connection-state change in order, so tests can compare whole event sequences. The
 * tests cover sends queued before opening, text and binary frames delivered alike, and the order
 * of disconnected, receive failure and closed for each kind of end. They also cover the message
 * size bound and the transfer timeout during connecting and trust decisions. Further tests check
 * what each challenge-handler answer does, independence from the process-wide TLS default, answers
 * from other threads or after close or destruction, and sends from worker threads.
 */
#include "WebSocket/AnchoredTrust.h"
#include "WebSocket/WebSocket.h"

#include "Errors/URLError.h"
#include "JSON-RPC/Handlers/Version2.h"
#include "LocalWebSocketServer.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "TrustedOtherwise.h"

#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QThread>
#include <QWebSocket>

#include <atomic>

using namespace Qt::StringLiterals;
using namespace TestSupport;

namespace {

struct Authorities {
    // Servers issued by anchor are the ones the default Client accepts; servers issued by other
    // must be refused.
    TestCertificateAuthority anchor { u"Device Anchor"_s };
    TestCertificateAuthority other { u"Other Root"_s };
};

Authorities& authorities()
{
    static Authorities instance;
    return instance;
}

// Rethrows the exception to find a URLError and returns its code; any other exception type gives
// 0.
int urlErrorCode(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const URLError& urlError) {
        return urlError.code();
    } catch (...) {
        return 0;
    }
}

// A socket with every event it reports written to one ordered log.
struct Client {
    std::shared_ptr<WebSocket> socket;
    QStringList events;
    QList<QByteArray> received;
    std::exception_ptr closedError;
    // Kept as a member so the connection-state sink lives as long as the Client.
    Core::Subscription connectedSubscription;

    explicit Client(const QUrl& url,
                    WebSocket::ChallengeHandler handler =
                        AnchoredTrust::challengeHandler({ authorities().anchor.certificate() }),
                    qint64 maximumMessageSize = Constants::maximumWebSocketMessageSize)
        : socket(std::make_shared<WebSocket>(QNetworkRequest(url), std::move(handler), maximumMessageSize))
    {
        // The publisher replays the current state, so every log begins with disconnected before
        // any connection is made.
        connectedSubscription = socket->isConnectedPublisher().sink(
            [this](bool connected) { events << (connected ? u"connected"_s : u"disconnected"_s); });
        socket->setOpenedCallback([this] { events << u"opened"_s; });
        socket->setReceiveCallback([this](Core::Result<QByteArray> outcome) {
            if (outcome.isSuccess()) {
                received << outcome.value();
                events << u"message"_s;
            } else {
                events << u"receive failure %1"_s.arg(urlErrorCode(outcome.error()));
            }
        });
        socket->setClosedCallback([this](std::exception_ptr error) {
            closedError = error;
            // A clean close logs plain "closed"; a close with an error logs "closed " followed by
            // its URLError code.
            events << (error ? u"closed %1"_s.arg(urlErrorCode(error)) : u"closed"_s);
        });
    }

    // Exact "closed" matches a clean end, and the trailing space in the filter matches only error
    // ends, so either one stops the wait.
    bool waitForEnd() { return waitUntil([this] { return events.contains(u"closed"_s) || !events.filter(u"closed "_s).isEmpty(); }); }
    bool waitForOpen() { return waitUntil([this] { return socket->isConnected(); }); }
};

} // namespace

TEST(WebSocket, SendsBinaryAndHandsOnBinaryAndTextAlike)
{
    LocalWebSocketServer server(authorities().anchor.issueServerIdentity());
    // The server answers each message twice: as a text frame and as a binary frame.
    server.setMessageHandler([](QWebSocket& peer, const LocalWebSocketServer::Message& message) {
        peer.sendTextMessage(QString::fromUtf8(message.data));
        peer.sendBinaryMessage(message.data);
    });
    Client client(server.url());
    int completions = 0;
    // Sent before the connection opens: held until it does.
    client.socket->send(R"({"jsonrpc": "2.0"})", [&](Core::Result<void> outcome) {
        EXPECT_TRUE(outcome.isSuccess());
        ++completions;
    });
    // The completion has not run by the time send returns.
    EXPECT_EQ(completions, 0);

    ASSERT_TRUE(waitUntil([&] { return client.received.size() == 2; }));
    EXPECT_EQ(client.received[0], QByteArray(R"({"jsonrpc": "2.0"})"));
    // The text echo and the binary echo arrive as the same bytes.
    EXPECT_EQ(client.received[1], client.received[0]);
    EXPECT_EQ(completions, 1);
    ASSERT_EQ(server.receivedMessages().size(), 1);
    // The client sent a binary frame even though the payload is JSON text.
    EXPECT_FALSE(server.receivedMessages().first().isText);
    // The replayed disconnected comes first, then connected, the opened callback, and one message
    // per echoed frame.
    EXPECT_EQ(client.events, (QStringList { u"disconnected"_s, u"connected"_s, u"opened"_s,
                                            u"message"_s, u"message"_s }));
}

TEST(WebSocket, CloseEndsWithCode1000AndOneReceiveFailure)
{
    LocalWebSocketServer server(authorities().anchor.issueServerIdentity());
    Client client(server.url());
    ASSERT_TRUE(client.waitForOpen());

    client.socket->close();
    EXPECT_TRUE(client.socket->isConnected()) << "the end is reported on a later turn";
    ASSERT_TRUE(client.waitForEnd());
    EXPECT_FALSE(client.closedError);
    // A local close still reports disconnected, then a single receive failure with cancelled, then
    // closed with no error.
    EXPECT_EQ(client.events, (QStringList { u"disconnected"_s, u"connected"_s, u"opened"_s,
                                            u"disconnected"_s, u"receive failure %1"_s.arg(URLError::cancelled),
                                            u"closed"_s }));
    ASSERT_TRUE(waitUntil([&] { return server.closeCodes().size() == 1; }));
    // The server receives the normal close code.
    EXPECT_EQ(server.closeCodes().first(), QWebSocketProtocol::CloseCodeNormal);

    // Nothing more after the end; a late send fails through its completion.
    std::optional<Core::Result<void>> late;
    client.socket->send("late", [&](Core::Result<void> outcome) { late = outcome; });
    EXPECT_FALSE(late);
    // The late completion arrives on a later turn and carries a failure.
    ASSERT_TRUE(waitUntil([&] { return late.has_value(); }));
    EXPECT_FALSE(late->isSuccess());
    processEvents();
    // Still six events: the late send added nothing to the log.
    EXPECT_EQ(client.events.size(), 6);
}

TEST(WebSocket, PeerCloseAndPeerDropEndTheConnection)
{
    struct Case {
        const char* name;
        std::function<void(LocalWebSocketServer&)> end;
        QString closed;
        QString receiveFailure;
    };
    // A close frame from the peer ends without a close error but still fails the receive with
    // connection lost; a dropped connection gives that error to both.
    const Case cases[] = {
        { "close frame", [](LocalWebSocketServer& s) { s.closeAll(QWebSocketProtocol::CloseCodeGoingAway); },
          u"closed"_s, u"receive failure %1"_s.arg(URLError::networkConnectionLost) },
        { "dropped", [](LocalWebSocketServer& s) { s.dropAll(); },
          u"closed %1"_s.arg(URLError::networkConnectionLost),
          u"receive failure %1"_s.arg(URLError::networkConnectionLost) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocalWebSocketServer server(authorities().anchor.issueServerIdentity());
        Client client(server.url());
        ASSERT_TRUE(client.waitForOpen());
        ASSERT_TRUE(waitUntil([&] { return server.clients().size() == 1; }));
        c.end(server);
        ASSERT_TRUE(client.waitForEnd());
        // mid(3) skips disconnected, connected and opened.
        EXPECT_EQ(client.events.mid(3), (QStringList { u"disconnected"_s, c.receiveFailure, c.closed }));
    }
}

TEST(WebSocket, AMessageAboveTheBoundEndsTheConnection)
{
    LocalWebSocketServer server(authorities().anchor.issueServerIdentity());
    Client client(server.url(), AnchoredTrust::challengeHandler({ authorities().anchor.certificate() }), 1024);
    ASSERT_TRUE(client.waitForOpen());
    ASSERT_TRUE(waitUntil([&] { return server.clients().size() == 1; }));
    // Exactly 1024 bytes is still accepted, so the bound includes its own value.
    server.sendBinaryToAll(QByteArray(1024, 'a'));
    ASSERT_TRUE(waitUntil([&] { return client.received.size() == 1; }));

    // 1025 one-byte characters is one byte over the bound.
    server.sendTextToAll(QString(1025, u'b'));
    ASSERT_TRUE(client.waitForEnd());
    EXPECT_EQ(client.received.size(), 1);
    // mid(4) skips the three opening events and the first message; the oversized message never
    // reaches received.
    EXPECT_EQ(client.events.mid(4), (QStringList { u"disconnected"_s,
                                                   u"receive failure %1"_s.arg(URLError::dataLengthExceedsMaximum),
                                                   u"closed %1"_s.arg(URLError::dataLengthExceedsMaximum) }));
    ASSERT_TRUE(waitUntil([&] { return server.closeCodes().size() == 1; }));
    // The client closes the connection with the too-much-data code.
    EXPECT_EQ(server.closeCodes().first(), QWebSocketProtocol::CloseCodeTooMuchData);
}

TEST(WebSocket, ConnectionThatNeverOpensReportsItsFailure)
{
    QTcpServer placeholder;
    // Port 0 picks a free port; closing the listener right away leaves a port where nothing
    // listens.
    ASSERT_TRUE(placeholder.listen(QHostAddress::LocalHost, 0));
    QUrl url(u"wss://127.0.0.1"_s);
    url.setPort(placeholder.serverPort());
    placeholder.close();

    Client client(url);
    ASSERT_TRUE(client.waitForEnd());
    // The socket never connects: after two disconnected entries, both the receive and the close
    // report cannotConnectToHost.
    EXPECT_EQ(client.events, (QStringList { u"disconnected"_s, u"disconnected"_s,
                                            u"receive failure %1"_s.arg(URLError::cannotConnectToHost),
                                            u"closed %1"_s.arg(URLError::cannotConnectToHost) }));
}

TEST(WebSocket, HandshakeStillRunningAfterTheRequestTimeOutIsCutOff)
{
    // A peer that accepts the TCP connection and then says nothing.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QUrl silentURL(u"wss://127.0.0.1"_s);
    silentURL.setPort(silent.serverPort());
    LocalWebSocketServer server(authorities().anchor.issueServerIdentity());
    // This handler never calls its completion, so only the timeout can end the handshake.
    const auto neverAnswers = [](const AuthenticationChallenge&, AuthenticationChallenge::Completion) {};

    struct Case {
        const char* name;
        QUrl url;
        WebSocket::ChallengeHandler handler;
    };
    const Case cases[] = {
        { "silent peer", silentURL, AnchoredTrust::challengeHandler({ authorities().anchor.certificate() }) },
        { "trust decision that never comes", server.url(), neverAnswers },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkRequest request(c.url);
        // The 150ms transfer timeout covers the whole opening, including a trust decision still
        // pending.
        request.setTransferTimeout(150);
        auto socket = std::make_shared<WebSocket>(request, c.handler);
        std::optional<std::exception_ptr> closed;
        socket->setClosedCallback([&](std::exception_ptr error) { closed = error; });
        ASSERT_TRUE(waitUntil([&] { return closed.has_value(); }));
        // Both cases close with timedOut and never count as connected.
        EXPECT_EQ(urlErrorCode(*closed), URLError::timedOut);
        EXPECT_FALSE(socket->isConnected());
    }
    // A connection that opened in time is not cut off later.
    QNetworkRequest request(server.url());
    request.setTransferTimeout(300);
    auto timed = std::make_shared<WebSocket>(request, AnchoredTrust::challengeHandler({ authorities().anchor.certificate() }));
    ASSERT_TRUE(waitUntil([&] { return timed->isConnected(); }));
    bool ended = false;
    timed->setClosedCallback([&](std::exception_ptr) { ended = true; });
    // Waiting 600ms, twice the 300ms timeout, without a close shows the timeout stops applying
    // once the connection is open.
    EXPECT_FALSE(waitUntil([&] { return ended; }, 600ms));
}

TEST(WebSocket, TrustsOnlyWhatTheChallengeHandlerAccepts)
{
    Authorities& a = authorities();
    // With machineTrust in place, servers from the other authority count as trusted by the
    // machine, as the case names below describe.
    const TrustedOtherwise machineTrust(a.other.certificate());
    LocalWebSocketServer anchored(a.anchor.issueServerIdentity());
    LocalWebSocketServer otherwise(a.other.issueServerIdentity());
    const auto defaultHandling = [](const AuthenticationChallenge&,
                                    AuthenticationChallenge::Completion completion) {
        completion(AuthenticationChallenge::Disposition::performDefaultHandling, std::nullopt);
    };

    // Answers useCredential with a fixed credential, whatever the chain.
    const auto answerWith = [](std::optional<AuthenticationChallenge::Credential> credential) {
        return [credential](const AuthenticationChallenge&, AuthenticationChallenge::Completion completion) {
            completion(AuthenticationChallenge::Disposition::useCredential, credential);
        };
    };

    struct Case {
        const char* name;
        QUrl url;
        WebSocket::ChallengeHandler handler;
        bool opens;
        int failure;
    };
    // The anchored handler refuses a machine-trusted server with cancelled. No handler or default
    // handling relies on machine trust alone, so the anchored server fails with
    // secureConnectionFailed or serverCertificateUntrusted. useCredential counts only with a
    // credential for the very chain presented; otherwise the result is cancelled.
    const Case cases[] = {
        { "anchored server, anchored trust", anchored.url(),
          AnchoredTrust::challengeHandler({ a.anchor.certificate() }), true, 0 },
        { "server trusted by the machine, anchored trust", otherwise.url(),
          AnchoredTrust::challengeHandler({ a.anchor.certificate() }), false, URLError::cancelled },
        { "server trusted by the machine, no handler", otherwise.url(), {}, true, 0 },
        { "anchored server, no handler", anchored.url(), {}, false, URLError::secureConnectionFailed },
        { "server trusted by the machine, default handling", otherwise.url(), defaultHandling, true, 0 },
        { "anchored server, default handling", anchored.url(), defaultHandling, false,
          URLError::serverCertificateUntrusted },
        { "use credential without a credential", anchored.url(), answerWith(std::nullopt), false,
          URLError::cancelled },
        { "use credential for another chain", anchored.url(),
          answerWith(AuthenticationChallenge::Credential { ServerTrust(a.anchor.issueServerIdentity().chain(), u"127.0.0.1"_s) }),
          false, URLError::cancelled },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(c.url, c.handler);
        if (c.opens) {
            EXPECT_TRUE(client.waitForOpen());
            client.socket->close();
            EXPECT_TRUE(client.waitForEnd());
        } else {
            ASSERT_TRUE(client.waitForEnd());
            EXPECT_FALSE(client.events.contains(u"opened"_s));
            EXPECT_EQ(urlErrorCode(client.closedError), c.failure);
        }
    }
}

// Pinning must not hang on the process-wide TLS default: code elsewhere that turns
// peer verification off there leaves the anchored connections as they were.
TEST(WebSocket, AnchoredTrustHoldsWhenTheDefaultVerifiesNothing)
{
    Authorities& a = authorities();
    // The scope guard restores this default even when an assertion returns early, so later tests
    // get the normal default back.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration lax = saved;
    lax.setPeerVerifyMode(QSslSocket::VerifyNone);
    QSslConfiguration::setDefaultConfiguration(lax);
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(saved); });

    LocalWebSocketServer foreign(a.other.issueServerIdentity());
    Client refused(foreign.url());
    ASSERT_TRUE(refused.waitForEnd());
    EXPECT_FALSE(refused.events.contains(u"opened"_s));
    // Even with VerifyNone as the default, the anchored handler still refuses the foreign server.
    EXPECT_EQ(urlErrorCode(refused.closedError), URLError::cancelled);

    LocalWebSocketServer anchored(a.anchor.issueServerIdentity());
    Client accepted(anchored.url());
    EXPECT_TRUE(accepted.waitForOpen());
}

TEST(WebSocket, ChallengeAnsweredLaterFromAnotherThread)
{
    LocalWebSocketServer server(authorities().anchor.issueServerIdentity());
    std::unique_ptr<QThread> answering;
    Client client(server.url(), [&](const AuthenticationChallenge& challenge,
                                    AuthenticationChallenge::Completion completion) {
        // The challenge and completion are copied into the thread because the handler returns
        // before the answer comes.
        answering.reset(QThread::create([challenge, completion] {
            const bool trusted = challenge.serverTrust.evaluate({ authorities().anchor.certificate() });
            // An ASSERT inside the thread only returns from this lambda.
            ASSERT_TRUE(trusted);
            completion(AuthenticationChallenge::Disposition::useCredential,
                       AuthenticationChallenge::Credential { challenge.serverTrust });
            // A second answer is ignored.
            completion(AuthenticationChallenge::Disposition::cancelAuthenticationChallenge, std::nullopt);
        }));
        answering->start();
    });
    // Opening shows that the first answer took effect and the cancel sent after it did not.
    EXPECT_TRUE(client.waitForOpen());
    // The worker is joined before answering is destroyed.
    answering->wait();
}

// The trust answer resumes the handshake on a later turn; a socket closed or let go
// of before that turn ends cleanly instead of resuming over freed TLS state.
TEST(WebSocket, ClosedOrDiscardedRightAfterItsTrustAnswer)
{
    for (const bool discard : { false, true }) {
        SCOPED_TRACE(discard ? "discarded" : "closed");
        LocalWebSocketServer server(authorities().anchor.issueServerIdentity());
        AuthenticationChallenge::Completion answer;
        ServerTrust presented;
        auto client = std::make_unique<Client>(server.url(), [&](const AuthenticationChallenge& challenge,
                                                                 AuthenticationChallenge::Completion completion) {
            presented = challenge.serverTrust;
            // The completion is kept so the test can answer later, outside the handler.
            answer = std::move(completion);
        });
        ASSERT_TRUE(waitUntil([&] { return bool(answer); }));

        // Answered on the main thread outside the handler: accepted there and then.
        answer(AuthenticationChallenge::Disposition::useCredential, AuthenticationChallenge::Credential { presented });
        if (discard) {
            // Destroying the Client drops the socket right after the answer; three turns give the
            // deferred resumption a chance to run.
            client.reset();
            for (int turn = 0; turn < 3; ++turn)
                processEvents();
        } else {
            client->socket->close();
            ASSERT_TRUE(client->waitForEnd());
            // Closing before the resuming turn means the opened callback never fires.
            EXPECT_FALSE(client->events.contains(u"opened"_s));
        }
        // Either way, the server ends up with no clients.
        EXPECT_TRUE(waitUntil([&] { return server.clients().isEmpty(); }));
    }
}

TEST(WebSocket, MessagesWithoutAReceiverAreLost)
{
    LocalWebSocketServer server(authorities().anchor.issueServerIdentity());
    Client client(server.url());
    // Clearing the receive callback leaves the early message with nowhere to go.
    client.socket->setReceiveCallback({});
    QStringList later;
    // Installed when the end is published, after the message arrived and was dropped.
    bool wasConnected = false;
    Core::Subscription installer = client.socket->isConnectedPublisher().sink([&](bool connected) {
        // The new callback is installed only on a change from true to false; the replayed false
        // and connected=true just record the state.
        if (connected || !wasConnected) {
            wasConnected = connected;
            return;
        }
        client.socket->setReceiveCallback([&](Core::Result<QByteArray> outcome) {
            later << (outcome.isSuccess() ? QString::fromUtf8(outcome.value()) : u"failure"_s);
        });
    });
    ASSERT_TRUE(client.waitForOpen());
    ASSERT_TRUE(waitUntil([&] { return server.clients().size() == 1; }));
    server.sendBinaryToAll("early");
    server.closeAll();
    ASSERT_TRUE(client.waitForEnd());
    // Only the end's receive failure reaches the new callback, so early was dropped rather than
    // queued.
    EXPECT_EQ(later, QStringList { u"failure"_s });
}

TEST(WebSocket, SendsFromAnyThreadAndCompletesOnTheMainThread)
{
    LocalWebSocketServer server(authorities().anchor.issueServerIdentity());
    server.setMessageHandler({});
    Client client(server.url());
    ASSERT_TRUE(client.waitForOpen());
    std::atomic<bool> completed { false };
    bool onMain = false;
    std::unique_ptr<QThread> sender(QThread::create([&] {
        client.socket->send("from a worker", [&](Core::Result<void> outcome) {
            // Records whether the completion ran on the application's main thread, although send
            // was called on the worker.
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
            EXPECT_TRUE(outcome.isSuccess());
            completed = true;
        });
    }));
    sender->start();
    ASSERT_TRUE(waitUntil([&] { return completed.load() && server.receivedMessages().size() == 1; }));
    // The worker is joined before the test reads the flag it shares.
    sender->wait();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(server.receivedMessages().first().data, QByteArray("from a worker"));
}
