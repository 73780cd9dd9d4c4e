// A JSON-RPC call over a loopback TLS WebSocket (logging decorator at debug, as a
// speaker session stacks it, over the 2.0 client over the WebSocket transport)
// against a bare QWebSocket sending the same request bytes to an echo server, in one
// run; then 1,000 calls pending at once, and the client's own work per call over a
// transport that answers in process. Both servers answer without parsing: the echo
// server returns the bytes, the JSON-RPC server slices the id out of the request.

#include "JSON-RPC/Handlers/Logging.h"
#include "JSON-RPC/Handlers/Version2.h"
#include "WebSocket/AnchoredTrust.h"
#include "WebSocket/WebSocket.h"
#include "logging/LogHandler.h"
#include "logging/Logger.h"

#include "Core/MainThread.h"
#include "LocalWebSocketServer.h"
#include "TestCertificates.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QSslConfiguration>
#include <QThread>
#include <QWebSocket>

#include <qcoro/qcorosignal.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

class DroppingHandler final : public Logging::LogHandler {
public:
    DroppingHandler() { setLogLevel(Logging::Level::info); }
    void log(Logging::Level, const QString& message, const Logging::Metadata&, const char*,
             const char*, const char*, int) override
    {
        benchmark::DoNotOptimize(message.size());
    }
};

const JSON::Value params = { { "source_id", "7C1B4F0E" }, { "volume", 0.5 } };

// {"id":"<36 characters>","jsonrpc":"2.0","method":...}: the writer orders keys.
QByteArray answerTo(const QByteArray& request)
{
    static const QByteArray prefix = R"({"id":")";
    if (!request.startsWith(prefix) || request.size() < prefix.size() + 36)
        return R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
    return prefix + request.mid(prefix.size(), 36) + R"(","jsonrpc":"2.0","result":"ok"})";
}

// Gives every request its answer at once, in process.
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

struct Fixture {
    TestSupport::TestCertificateAuthority anchor { u"Bench Anchor"_s };
    TestSupport::TestIdentity identity = anchor.issueServerIdentity();
    ServerThread servers { identity };
    QWebSocket raw;
    std::shared_ptr<WebSocket> socket;
    std::shared_ptr<JSONRPCHandler> handler;
    std::shared_ptr<JSONRPCHandler> instantHandler;
    QByteArray requestBytes;

    Fixture()
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({ anchor.certificate() });
        raw.setSslConfiguration(configuration);
        raw.open(servers.echo->url());

        socket = std::make_shared<WebSocket>(QNetworkRequest(servers.rpc->url()),
                                             AnchoredTrust::challengeHandler({ anchor.certificate() }));
        handler = std::make_shared<JSONRPC::Handlers::Logging>(
            std::make_shared<JSONRPC::Handlers::Version2>(socket), Logging::Level::debug);
        instantHandler = std::make_shared<JSONRPC::Handlers::Logging>(
            std::make_shared<JSONRPC::Handlers::Version2>(std::make_shared<InstantTransport>()),
            Logging::Level::debug);

        if (!TestSupport::waitUntil([this] {
                return socket->isConnected() && raw.state() == QAbstractSocket::ConnectedState;
            }))
            throw std::runtime_error("the loopback connections did not open");

        // The very bytes the client sends, for the bare socket to send as well.
        JSON::Value request = JSON::Value::object();
        request["jsonrpc"] = "2.0";
        request["id"] = "D5B5B7E2-3C1D-4F7A-9C0B-2E8F4A6B1C3D";
        request["method"] = "source_set_volume";
        request["params"] = params;
        requestBytes = JSON::write(request);
    }
};

Fixture* fixture = nullptr;

QCoro::Task<QByteArray> rawRoundTrip(QWebSocket& socket, const QByteArray& bytes)
{
    auto answer = qCoro(&socket, &QWebSocket::binaryMessageReceived);
    socket.sendBinaryMessage(bytes);
    co_return co_await std::move(answer);
}

QCoro::Task<QString> rpcCall(std::shared_ptr<JSONRPCHandler> handler)
{
    co_return co_await handler->call(u"source_set_volume"_s, params, JSONRPC::resultType<QString>);
}

void BM_RawWebSocketEcho(benchmark::State& state)
{
    for (auto _ : state) {
        const QByteArray answer = TestSupport::runTask(rawRoundTrip(fixture->raw, fixture->requestBytes));
        benchmark::DoNotOptimize(answer.size());
    }
}

void BM_JSONRPCCallOverWebSocket(benchmark::State& state)
{
    for (auto _ : state) {
        const QString result = TestSupport::runTask(rpcCall(fixture->handler));
        if (result != u"ok"_s)
            state.SkipWithError("unexpected answer");
    }
}

// Both round trips alternate in one loop, so that both see the same machine load;
// the counters give each one's mean and the layer's share.
void BM_PairedRawAndJSONRPC(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration raw {}, rpc {};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const QByteArray answer = TestSupport::runTask(rawRoundTrip(fixture->raw, fixture->requestBytes));
        const auto t1 = Clock::now();
        const QString result = TestSupport::runTask(rpcCall(fixture->handler));
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(answer.size());
        if (result != u"ok"_s)
            state.SkipWithError("unexpected answer");
        raw += t1 - t0;
        rpc += t2 - t1;
    }
    const double n = double(state.iterations());
    const double rawMicroseconds = std::chrono::duration<double, std::micro>(raw).count() / n;
    const double rpcMicroseconds = std::chrono::duration<double, std::micro>(rpc).count() / n;
    state.counters["raw_us"] = rawMicroseconds;
    state.counters["jsonrpc_us"] = rpcMicroseconds;
    state.counters["added_pct"] = 100.0 * (rpcMicroseconds - rawMicroseconds) / rawMicroseconds;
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

void BM_JSONRPCCallInProcess(benchmark::State& state)
{
    for (auto _ : state) {
        const QString result = TestSupport::runTask(rpcCall(fixture->instantHandler));
        if (result != u"ok"_s)
            state.SkipWithError("unexpected answer");
    }
}

BENCHMARK(BM_RawWebSocketEcho)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JSONRPCCallOverWebSocket)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairedRawAndJSONRPC)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JSONRPC1000PendingOverWebSocket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONRPCCallInProcess)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Logging::LoggingSystem::bootstrap([](const QString&) { return std::make_unique<DroppingHandler>(); });
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture instance;
    fixture = &instance;
    // Warm up: first-use loggers, buffers.
    TestSupport::runTask(rpcCall(instance.handler));
    TestSupport::runTask(rawRoundTrip(instance.raw, instance.requestBytes));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}
