// One GET on a loopback HTTP server through the account chain (the logging decorator at
// info, retry with 15 attempts, the URL session) against its anchor: a bare
// QNetworkAccessManager GET of the same URL with the same header lines, awaited with
// QCoro and its body read, as a user of Qt writes it. Our side's lines go through the
// real file log writer (every level written), as in the application. Each iteration
// runs both, the order alternating, so that both see the same load and neither always
// goes first; the counters give each side's median, the difference and the ratio. Plain
// HTTP on loopback keeps the network's share small, so the decorators' cost shows.
// Beside it: the anchor against itself (what the alternation reads when there is no
// difference), the URL session alone against the anchor, and the chain over a handler
// that answers at once (the decorators' own work, without the network).

#include "HTTP/RequestHandlers/Logging.h"
#include "HTTP/RequestHandlers/RetryHandler.h"
#include "HTTP/RequestHandlers/URLSession.h"
#include "logging/LoggingManager.h"

#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "helpers/Alternation.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <qcoro/qcoronetworkreply.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const QByteArray authorization = "Bearer token";
const QByteArray accept = "application/json";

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
    // One manager for both sides: the same connection to the server, so that neither
    // side's figure depends on which connection it got.
    std::shared_ptr<QNetworkAccessManager> manager = std::make_shared<QNetworkAccessManager>();
    std::shared_ptr<HTTPRequestHandler> session = std::make_shared<HTTP::RequestHandlers::URLSession>(manager);
    std::shared_ptr<HTTPRequestHandler> chain = std::make_shared<HTTP::RequestHandlers::Logging>(
        std::make_shared<HTTP::RequestHandlers::RetryHandler>(session, 15), Logging::Level::info);
    std::shared_ptr<HTTPRequestHandler> instantChain = std::make_shared<HTTP::RequestHandlers::Logging>(
        std::make_shared<HTTP::RequestHandlers::RetryHandler>(std::make_shared<InstantHandler>(), 15),
        Logging::Level::info);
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
        request.headerFields.setValue(QStringLiteral("Authorization"), QString::fromLatin1(authorization));
        request.headerFields.setValue(QStringLiteral("Accept"), QString::fromLatin1(accept));
    }
};

Fixture* fixture = nullptr;

QCoro::Task<QByteArray> bareGet(QNetworkAccessManager& manager, QUrl url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization);
    request.setRawHeader("Accept", accept);
    QNetworkReply* reply = manager.get(request);
    co_await reply;
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    co_return body;
}

void chainGet(benchmark::State& state, const std::shared_ptr<HTTPRequestHandler>& handler)
{
    const HTTPReply reply = TestSupport::runTask(handler->handleRequest(fixture->request));
    if (reply.response.statusCode != 200)
        state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(reply.body.size());
}

void BM_AlternatedBareGetAndChain(benchmark::State& state)
{
    alternate(
        state,
        [&] {
            const QByteArray body = TestSupport::runTask(bareGet(*fixture->manager, fixture->request.url));
            if (body.size() != 913)
                state.SkipWithError("unexpected answer");
        },
        [&] { chainGet(state, fixture->chain); });
}
BENCHMARK(BM_AlternatedBareGetAndChain)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The anchor against itself: what the alternation reads as a difference when there is
// none (the noise floor of this machine at this load).
void BM_AlternatedBareGetAndBareGet(benchmark::State& state)
{
    const auto get = [&] {
        if (TestSupport::runTask(bareGet(*fixture->manager, fixture->request.url)).size() != 913)
            state.SkipWithError("unexpected answer");
    };
    alternate(state, get, get);
}
BENCHMARK(BM_AlternatedBareGetAndBareGet)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The URL session alone against the same bare GET: the part of the difference that is
// the session's (transfer time-out, redirect control, size bound), not the decorators'.
void BM_AlternatedBareGetAndURLSession(benchmark::State& state)
{
    alternate(
        state,
        [&] {
            if (TestSupport::runTask(bareGet(*fixture->manager, fixture->request.url)).size() != 913)
                state.SkipWithError("unexpected answer");
        },
        [&] { chainGet(state, fixture->session); });
}
BENCHMARK(BM_AlternatedBareGetAndURLSession)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_ChainOverInstantHandler(benchmark::State& state)
{
    for (auto _ : state)
        chainGet(state, fixture->instantChain);
}
BENCHMARK(BM_ChainOverInstantHandler)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir logFolder;
    LoggingManager::shared().setLogLevelCallback([](const QString&) { return Logging::Level::debug; });
    LoggingManager::bootstrap({LoggingManager::Destination::file(
        QUrl::fromLocalFile(logFolder.filePath(QStringLiteral("bench.log"))))});
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture instance;
    fixture = &instance;
    // Warm up: connections open, first-use loggers made.
    TestSupport::runTask(instance.chain->handleRequest(instance.request));
    TestSupport::runTask(bareGet(*instance.manager, instance.request.url));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture = nullptr;
    return 0;
}
