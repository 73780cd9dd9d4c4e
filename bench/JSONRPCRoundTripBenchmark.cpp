// A JSON-RPC call over a loopback TLS WebSocket against its anchor: a bare QWebSocket,
// trusting the same test anchor, that sends the very request bytes the client sends to
// an echo server and awaits the answer with QCoro, as a user would write it. Our side
// is the stack a speaker session uses: the logging decorator at debug (the level an
// install without settings gives it) over the 2.0 client over the WebSocket transport,
// its lines going through the real file log writer. Both servers live on one server
// thread and answer without parsing (the echo returns the bytes, the JSON-RPC server
// slices the id out of the request and answers 44 more bytes). Each iteration runs both
// round trips, in alternating order, so that both see the same machine load and neither
// always goes first; the counters report each one's median and the ratio.
//
// The client's in-process cost comes from the same alternation over a transport that
// answers in process: the bare side sends the same bytes over that transport and awaits
// its answer (the same event-loop turns), the other side makes the call through the
// whole stack; the difference is the client's own work per call.

#include "JSON-RPC/Handlers/Logging.h"
#include "JSON-RPC/Handlers/Version2.h"
#include "WebSocket/AnchoredTrust.h"
#include "WebSocket/WebSocket.h"
#include "logging/LoggingManager.h"

#include "Core/CallbackBridge.h"
#include "Core/MainThread.h"
#include "LocalWebSocketServer.h"
#include "TestCertificates.h"
#include "TestSupport.h"
#include "helpers/Alternation.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <qcoro/qcorosignal.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const JSON::Value params = { { "source_id", "7C1B4F0E" }, { "volume", 0.5 } };

// {"id":"<36 characters>","jsonrpc":"2.0","method":...}: the client writes keys in order.
QByteArray answerTo(const QByteArray& request)
{
    static const QByteArray prefix = R"({"id":")";
    if (!request.startsWith(prefix) || request.size() < prefix.size() + 36)
        return R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
    return prefix + request.mid(prefix.size(), 36) + R"(","jsonrpc":"2.0","result":"ok"})";
}

// Gives every message its answer on the next turn of the main thread, in process.
class InstantTransport final : public DataMessageHandler {
public:
    void send(QByteArray message, Core::Completion<void> completion) override
    {
        Core::MainThread::post([this, answer = answerTo(message), completion = std::move(completion)] {
            completion(Core::Result<void>::success());
            if (m_receive)
                m_receive(Core::Result<QByteArray>::success(answer));
        });
    }
    ReceiveCallback receiveCallback() const override { return m_receive; }
    void setReceiveCallback(ReceiveCallback callback) override { m_receive = std::move(callback); }
    ClosedCallback closedCallback() const override { return {}; }
    void setClosedCallback(ClosedCallback) override {}

private:
    ReceiveCallback m_receive;
};

// The servers stand for a speaker elsewhere: they run on a thread of their own.
class ServerThread {
public:
    explicit ServerThread(const TestSupport::TestIdentity& identity)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(&m_context, [this, identity] {
            echo = new TestSupport::LocalWebSocketServer(identity);
            rpc = new TestSupport::LocalWebSocketServer(identity);
            rpc->setMessageHandler([](QWebSocket& peer, const TestSupport::LocalWebSocketServer::Message& message) {
                peer.sendBinaryMessage(answerTo(message.data));
            });
        }, Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(&m_context, [this] {
            delete echo;
            delete rpc;
        }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    TestSupport::LocalWebSocketServer* echo = nullptr;
    TestSupport::LocalWebSocketServer* rpc = nullptr;

private:
    QThread m_thread;
    QObject m_context;
};

std::shared_ptr<JSONRPCHandler> stackOver(std::shared_ptr<DataMessageHandler> transport)
{
    return std::make_shared<JSONRPC::Handlers::Logging>(
        std::make_shared<JSONRPC::Handlers::Version2>(std::move(transport)), Logging::Level::debug);
}

struct Fixture {
    TestSupport::TestCertificateAuthority anchor { u"Bench Anchor"_s };
    TestSupport::TestIdentity identity = anchor.issueServerIdentity();
    ServerThread servers { identity };
    QWebSocket raw;
    std::shared_ptr<WebSocket> socket;
    std::shared_ptr<JSONRPCHandler> handler;
    std::shared_ptr<InstantTransport> instant = std::make_shared<InstantTransport>();
    std::shared_ptr<JSONRPCHandler> instantHandler = stackOver(std::make_shared<InstantTransport>());
    QByteArray requestBytes;

    Fixture()
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({ anchor.certificate() });
        raw.setSslConfiguration(configuration);
        raw.open(servers.echo->url());

        socket = std::make_shared<WebSocket>(QNetworkRequest(servers.rpc->url()),
                                             AnchoredTrust::challengeHandler({ anchor.certificate() }));
        handler = stackOver(socket);

        if (!TestSupport::waitUntil([this] {
                return socket->isConnected() && raw.state() == QAbstractSocket::ConnectedState;
            }))
            throw std::runtime_error("the loopback connections did not open");

        requestBytes = requestAsTheClientWritesIt();
    }

    // The very bytes the client sends (with another id), for the bare sides to send.
    static QByteArray requestAsTheClientWritesIt()
    {
        struct Recorder final : DataMessageHandler {
            QByteArray sent;
            void send(QByteArray message, Core::Completion<void> completion) override
            {
                sent = std::move(message);
                completion(Core::Result<void>::success());
            }
            ReceiveCallback receiveCallback() const override { return {}; }
            void setReceiveCallback(ReceiveCallback) override {}
            ClosedCallback closedCallback() const override { return {}; }
            void setClosedCallback(ClosedCallback) override {}
        };
        auto recorder = std::make_shared<Recorder>();
        auto client = std::make_shared<JSONRPC::Handlers::Version2>(recorder);
        auto call = client->call(u"source_set_volume"_s, params, JSONRPC::resultType<QString>);
        client.reset(); // cancels the call
        try {
            TestSupport::runTask(std::move(call));
        } catch (const std::exception&) {
        }
        if (recorder->sent.isEmpty())
            throw std::runtime_error("the client sent nothing");
        return recorder->sent;
    }
};

Fixture* fixture = nullptr;

QCoro::Task<QByteArray> rawRoundTrip(QWebSocket& socket, const QByteArray& bytes)
{
    auto answer = qCoro(&socket, &QWebSocket::binaryMessageReceived);
    socket.sendBinaryMessage(bytes);
    co_return co_await std::move(answer);
}

// The same bytes over the in-process transport, the answer awaited as the client does.
QCoro::Task<QByteArray> instantRoundTrip(InstantTransport& transport, const QByteArray& bytes)
{
    std::function<void(Core::Completion<QByteArray>)> start = [&transport, bytes](Core::Completion<QByteArray> done) {
        transport.setReceiveCallback(std::move(done));
        transport.send(bytes, [](Core::Result<void>) {});
    };
    co_return co_await Core::awaitCallback<QByteArray>(std::move(start));
}

QCoro::Task<QString> rpcCall(std::shared_ptr<JSONRPCHandler> handler)
{
    co_return co_await handler->call(u"source_set_volume"_s, params, JSONRPC::resultType<QString>);
}

void BM_AlternatedRawEchoAndJSONRPCCall(benchmark::State& state)
{
    alternate(
        state,
        [&] {
            const QByteArray answer = TestSupport::runTask(rawRoundTrip(fixture->raw, fixture->requestBytes));
            benchmark::DoNotOptimize(answer.size());
        },
        [&] {
            if (TestSupport::runTask(rpcCall(fixture->handler)) != u"ok"_s)
                state.SkipWithError("unexpected answer");
        });
}

void BM_AlternatedInProcessTransportAndJSONRPCCall(benchmark::State& state)
{
    alternate(
        state,
        [&] {
            const QByteArray answer =
                TestSupport::runTask(instantRoundTrip(*fixture->instant, fixture->requestBytes));
            benchmark::DoNotOptimize(answer.size());
        },
        [&] {
            if (TestSupport::runTask(rpcCall(fixture->instantHandler)) != u"ok"_s)
                state.SkipWithError("unexpected answer");
        });
}

QCoro::Task<void> pendingAtOnce(std::shared_ptr<JSONRPCHandler> handler, int count)
{
    std::vector<QCoro::Task<QString>> calls;
    calls.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        calls.push_back(rpcCall(handler));
    for (auto& call : calls)
        benchmark::DoNotOptimize((co_await std::move(call)).size());
}

void BM_JSONRPC1000PendingOverWebSocket(benchmark::State& state)
{
    for (auto _ : state)
        TestSupport::runTask(pendingAtOnce(fixture->handler, 1000), std::chrono::seconds(60));
    state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_AlternatedRawEchoAndJSONRPCCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlternatedInProcessTransportAndJSONRPCCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JSONRPC1000PendingOverWebSocket)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir logFolder;
    LoggingManager::shared().setLogLevelCallback([](const QString&) { return Logging::Level::debug; });
    LoggingManager::bootstrap({ LoggingManager::Destination::file(
        QUrl::fromLocalFile(logFolder.filePath(u"bench.log"_s))) });
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture instance;
    fixture = &instance;
    // Warm up: first-use loggers, buffers.
    TestSupport::runTask(rpcCall(instance.handler));
    TestSupport::runTask(rpcCall(instance.instantHandler));
    TestSupport::runTask(rawRoundTrip(instance.raw, instance.requestBytes));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}
