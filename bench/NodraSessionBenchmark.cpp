// A speaker session against the bare roads it is built on, in one run, each pair
// alternating in one loop, the order changing from round to round, so both sides see
// the same machine load and the same server (TLS 1.3 on loopback, TCP_NODELAY); each
// reports medians:
// - a JSON-RPC call through a connected speaker session (its 30-second bounded wait,
//   logging at debug, the JSON-RPC 2.0 client, the hook decorator, the WebSocket)
//   against the same call through the bare JSON-RPC client over WebSocket (logging at
//   debug over the 2.0 client over the WebSocket with anchored trust, the road of the
//   round-trip benchmark); both send the same request bytes to the same server;
// - the session's connect (TLS handshake, the paused handshake's trust decision with
//   the six anchors read from disk and evaluated on the thread pool, the serial
//   number check) against a bare QWebSocket TLS open of the same server, verified by
//   Qt against the same anchor; the two take turns going first, after untimed warm-up
//   connects, and report medians and 90th percentiles. Every wait runs the event
//   loop, which sleeps until something arrives.
// Besides, the bounded wait's own work per call, without a network.
// The server stands for a speaker elsewhere: it runs on a thread of its own and
// answers without parsing, slicing the id out of the request.

#include "Core/CurrentValueSubject.h"
#include "JSON-RPC/Handlers/Logging.h"
#include "JSON-RPC/Handlers/Version2.h"
#include "Session/Nodra/NodraSession.h"
#include "Session/Nodra/TimeoutRPCHandler.h"
#include "WebSocket/AnchoredTrust.h"
#include "WebSocket/WebSocket.h"
#include "logging/LogHandler.h"
#include "logging/Logger.h"

#include "LocalWebSocketServer.h"
#include "TestSpeakerAnchors.h"
#include "TestSupport.h"
#include "helpers/DroppingHandler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QThread>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

const QString serial = u"NDR0001"_s;
const JSON::Value params = { { "source_id", "7C1B4F0E" }, { "volume", 0.5 } };

// {"id":"<36 characters>","jsonrpc":"2.0",...}: the writer orders keys.
QByteArray answerTo(const QByteArray& request)
{
    static const QByteArray prefix = R"({"id":")";
    if (!request.startsWith(prefix) || request.size() < prefix.size() + 36)
        return R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
    return prefix + request.mid(prefix.size(), 36) + R"(","jsonrpc":"2.0","result":"ok"})";
}

class ServerThread {
public:
    explicit ServerThread(const TestSupport::TestIdentity& identity)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(&m_context, [this, identity] {
            server = new TestSupport::LocalWebSocketServer(identity);
            server->setMessageHandler([](QWebSocket& peer, const TestSupport::LocalWebSocketServer::Message& message) {
                peer.sendBinaryMessage(answerTo(message.data));
            });
            port = server->port();
        }, Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(&m_context, [this] { delete server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    TestSupport::LocalWebSocketServer* server = nullptr;
    quint16 port = 0;

private:
    QThread m_thread;
    QObject m_context;
};

// Runs the event loop until done() turns true; done is re-checked after every event.
void spinUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

struct Fixture {
    TestSupport::TestSpeakerAnchors anchors;
    ServerThread servers { anchors.issueSpeakerIdentity(serial, u"NodraDev2"_s) };
    QUrl serverURL = QUrl(u"wss://127.0.0.1:%1"_s.arg(servers.port));
    Core::CurrentValueSubject<std::optional<Storage::Nodra>> record { std::nullopt };
    NodraSession::Configuration configuration;
    std::shared_ptr<NodraSession> session;
    std::shared_ptr<WebSocket> bareSocket;
    std::shared_ptr<JSONRPCHandler> bareHandler;

    Fixture()
    {
        record.send(Storage::Nodra(std::nullopt, Storage::Nodra::SerialNumber(serial), std::nullopt, std::nullopt,
                                   QDateTime(), u"192.0.2.10"_s, std::nullopt, Storage::Nodra::Role::primary, true,
                                   std::nullopt, std::nullopt, false, std::nullopt, {}, 0, false, false));
        configuration.anchorBundle = anchors.bundle();
        const quint16 port = servers.port;
        configuration.buildRequest = Core::Customizable<NodraSession::Configuration::BuildRequest>::map(
            [port](NodraSession::Configuration::BuildRequest original) -> NodraSession::Configuration::BuildRequest {
                return [original, port](NodraSession::SerialNumber serialNumber, QUrl url) {
                    QNetworkRequest request = original(std::move(serialNumber), url);
                    url.setHost(u"127.0.0.1"_s);
                    url.setPort(port);
                    request.setUrl(url);
                    return request;
                };
            });
        session = connectSession();

        bareSocket = std::make_shared<WebSocket>(QNetworkRequest(serverURL),
                                                 AnchoredTrust::challengeHandler({ anchors.anchor(u"NodraDev2"_s).certificate() }));
        bareHandler = std::make_shared<JSONRPC::Handlers::Logging>(
            std::make_shared<JSONRPC::Handlers::Version2>(bareSocket), Logging::Level::debug);
        spinUntil([this] { return bareSocket->isConnected(); });
    }

    std::shared_ptr<NodraSession> connectSession() const
    {
        auto connecting = NodraSession::create(record.publisher(), NodraSession::SerialNumber(serial), configuration);
        spinUntil([&] { return connecting->rpcHandler() != nullptr; });
        return connecting;
    }
};

Fixture* fixture = nullptr;

QCoro::Task<QString> call(std::shared_ptr<JSONRPCHandler> handler)
{
    co_return co_await handler->call(u"source_set_volume"_s, params, JSONRPC::resultType<QString>);
}

double percentile(std::vector<double> samples, double fraction)
{
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(fraction * double(samples.size())))];
}

double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

// Alternating, the order changing from round to round.
template <typename First, typename Second>
void timeInTurns(benchmark::State& state, First first, Second second, std::vector<double>& firstTimes,
                 std::vector<double>& secondTimes)
{
    int round = 0;
    for (auto _ : state) {
        const bool firstGoesFirst = round++ % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool timingFirst = (turn == 0) == firstGoesFirst;
            const auto start = Clock::now();
            const QString result = timingFirst ? first() : second();
            const double elapsed = microseconds(Clock::now() - start);
            if (result != u"ok"_s)
                state.SkipWithError("unexpected answer");
            (timingFirst ? firstTimes : secondTimes).push_back(elapsed);
        }
    }
}

void BM_PairedBareClientAndSessionCall(benchmark::State& state)
{
    std::vector<double> bare, session;
    timeInTurns(
        state, [] { return TestSupport::runTask(call(fixture->bareHandler)); },
        [] { return TestSupport::runTask(call(fixture->session)); }, bare, session);
    state.counters["bare_median_us"] = percentile(bare, 0.5);
    state.counters["session_median_us"] = percentile(session, 0.5);
    state.counters["session_p90_us"] = percentile(session, 0.9);
    state.counters["ratio_median"] = percentile(session, 0.5) / percentile(bare, 0.5);
}

// Opens until connected; the closing afterwards is not measured.
Clock::duration bareOpen(const QUrl& url, const QSslConfiguration& configuration)
{
    QWebSocket socket;
    socket.setSslConfiguration(configuration);
    bool connected = false;
    QObject::connect(&socket, &QWebSocket::connected, [&] { connected = true; });
    const auto start = Clock::now();
    socket.open(url);
    spinUntil([&] { return connected || socket.state() == QAbstractSocket::UnconnectedState; });
    const auto elapsed = Clock::now() - start;
    if (!connected)
        throw std::runtime_error("the bare socket did not connect");
    socket.close();
    spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    return elapsed;
}

Clock::duration sessionConnect()
{
    const auto start = Clock::now();
    std::shared_ptr<NodraSession> session = fixture->connectSession();
    const auto elapsed = Clock::now() - start;
    session->disconnect();
    session.reset();
    TestSupport::processEvents();
    return elapsed;
}

// The two take turns going first; medians and 90th percentiles of each.
void BM_PairedBareOpenAndSessionConnect(benchmark::State& state)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({ fixture->anchors.anchor(u"NodraDev2"_s).certificate() });
    std::vector<double> bare, session;
    int round = 0;
    for (auto _ : state) {
        if (round++ % 2 == 0) {
            bare.push_back(microseconds(bareOpen(fixture->serverURL, configuration)));
            session.push_back(microseconds(sessionConnect()));
        } else {
            session.push_back(microseconds(sessionConnect()));
            bare.push_back(microseconds(bareOpen(fixture->serverURL, configuration)));
        }
    }
    state.counters["bare_median_us"] = percentile(bare, 0.5);
    state.counters["bare_p90_us"] = percentile(bare, 0.9);
    state.counters["session_median_us"] = percentile(session, 0.5);
    state.counters["session_p90_us"] = percentile(session, 0.9);
    state.counters["ratio_median"] = percentile(session, 0.5) / percentile(bare, 0.5);
}

// The bounded wait's own work per call: the same handler called directly and through
// a TimeoutRPCHandler over a publisher that holds it, without a network.
class InstantHandler final : public JSONRPCHandler {
public:
    QCoro::Task<JSON::Value> callJSON(QString, JSON::Value, QString) override { co_return JSON::Value("ok"); }
};

void BM_PairedDirectAndBoundedWaitInProcess(benchmark::State& state)
{
    auto direct = std::make_shared<InstantHandler>();
    Core::CurrentValueSubject<std::shared_ptr<JSONRPCHandler>> handlers(direct);
    auto bounded = std::make_shared<TimeoutRPCHandler>(handlers.publisher(), 30.0);
    std::vector<double> directTimes, boundedTimes;
    timeInTurns(
        state, [&] { return TestSupport::runTask(call(direct)); },
        [&] { return TestSupport::runTask(call(bounded)); }, directTimes, boundedTimes);
    state.counters["direct_median_us"] = percentile(directTimes, 0.5);
    state.counters["bounded_median_us"] = percentile(boundedTimes, 0.5);
}

BENCHMARK(BM_PairedDirectAndBoundedWaitInProcess)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_PairedBareClientAndSessionCall)->Unit(benchmark::kMicrosecond)->Iterations(3000);
BENCHMARK(BM_PairedBareOpenAndSessionConnect)->Unit(benchmark::kMicrosecond)->Iterations(300);

} // namespace

int main(int argc, char** argv)
{
    Logging::LoggingSystem::bootstrap([](const QString&) { return std::make_unique<DroppingHandler>(); });
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture instance;
    fixture = &instance;
    // Warm up: first-use loggers, buffers, TLS contexts.
    TestSupport::runTask(call(instance.bareHandler));
    TestSupport::runTask(call(instance.session));
    QSslConfiguration anchored = QSslConfiguration::defaultConfiguration();
    anchored.setCaCertificates({ instance.anchors.anchor(u"NodraDev2"_s).certificate() });
    for (int i = 0; i < 10; ++i) {
        sessionConnect();
        bareOpen(instance.serverURL, anchored);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}
