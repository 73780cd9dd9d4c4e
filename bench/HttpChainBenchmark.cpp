// One GET on a loopback server through the bare URL-session handler and through the
// account chain (logging at info, retry with 15 attempts, URL session), in one run.
// Log lines go to a handler that drops them, so the figure is the decorators' own
// work (identifier, header text, description), not terminal output. The same two
// over a handler that answers at once give the decorators' cost without the noise
// of the network.

#include "HTTP/RequestHandlers/Logging.h"
#include "HTTP/RequestHandlers/RetryHandler.h"
#include "HTTP/RequestHandlers/URLSession.h"
#include "logging/LogHandler.h"
#include "logging/Logger.h"

#include "LocalHttpServer.h"
#include "TestSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

std::atomic<long> droppedLines{0};

class DroppingHandler final : public Logging::LogHandler {
public:
    DroppingHandler() { setLogLevel(Logging::Level::info); }
    void log(Logging::Level, const QString& message, const Logging::Metadata&, const char*, const char*,
             const char*, int) override
    {
        benchmark::DoNotOptimize(message.size());
        ++droppedLines;
    }
};

// Answers every request at once with a canned reply.
class InstantHandler final : public HTTPRequestHandler {
public:
    using HTTPRequestHandler::handleRequest;
    QCoro::Task<HTTPReply> handleRequest(HTTPRequest request, Core::CancellationToken) override
    {
        HTTPResponse response{request.url, 200, {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}};
        co_return HTTPReply{QByteArray(920, ' '), std::move(response)};
    }
};

struct Fixture {
    TestSupport::LocalHttpServer server;
    std::shared_ptr<HTTPRequestHandler> bare = std::make_shared<HTTP::RequestHandlers::URLSession>();
    std::shared_ptr<HTTPRequestHandler> chain = std::make_shared<HTTP::RequestHandlers::Logging>(
        std::make_shared<HTTP::RequestHandlers::RetryHandler>(bare, 15), Logging::Level::info);
    std::shared_ptr<HTTPRequestHandler> instant = std::make_shared<InstantHandler>();
    std::shared_ptr<HTTPRequestHandler> instantChain = std::make_shared<HTTP::RequestHandlers::Logging>(
        std::make_shared<HTTP::RequestHandlers::RetryHandler>(instant, 15), Logging::Level::info);
    HTTPRequest request;

    Fixture()
    {
        const QByteArray body = QByteArray(R"({"places":[)") + QByteArray(900, ' ') + "]}";
        server.setHandler([body](const TestSupport::LocalHttpServer::Request&) {
            auto answer = TestSupport::LocalHttpServer::Answer::withStatus(200, body);
            answer.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
            return answer;
        });
        request = HTTPRequest(server.url(QStringLiteral("/v1/places")));
        request.headerFields.setValue(QStringLiteral("Authorization"), QStringLiteral("Bearer token"));
        request.headerFields.setValue(QStringLiteral("Accept"), QStringLiteral("application/json"));
    }
};

Fixture* fixture = nullptr;

void get(benchmark::State& state, const std::shared_ptr<HTTPRequestHandler>& handler)
{
    for (auto _ : state) {
        HTTPReply reply = TestSupport::runTask(handler->handleRequest(fixture->request));
        if (reply.response.statusCode != 200)
            state.SkipWithError("unexpected answer");
        benchmark::DoNotOptimize(reply.body.size());
    }
}

void BM_BareURLSession(benchmark::State& state)
{
    get(state, fixture->bare);
}

void BM_LoggingRetryURLSession(benchmark::State& state)
{
    get(state, fixture->chain);
}

void BM_InstantHandler(benchmark::State& state)
{
    get(state, fixture->instant);
}

void BM_LoggingRetryInstantHandler(benchmark::State& state)
{
    get(state, fixture->instantChain);
}

BENCHMARK(BM_BareURLSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoggingRetryURLSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InstantHandler)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoggingRetryInstantHandler)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Logging::LoggingSystem::bootstrap([](const QString&) { return std::make_unique<DroppingHandler>(); });
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture instance;
    fixture = &instance;
    // Warm up: connection open, first-use loggers made.
    TestSupport::runTask(instance.chain->handleRequest(instance.request));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fprintf(stderr, "log lines written by the chain: %ld\n", droppedLines.load());
    fixture = nullptr;
    return 0;
}
