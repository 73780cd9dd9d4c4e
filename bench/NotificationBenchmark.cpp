// A speaker's repeated notification, as the JSON-RPC client takes it, against its anchor:
// the same bytes read by the same JSON reader, and the method looked up among those
// already reported in a set of whole names, its trace line left to the logging macro,
// as a user would write a client that reports each method once. Both run at debug,
// the level an install without settings gives, so neither writes a line for a repeat;
// both log through the same logging stack into a file. The argument is the method
// name's length in characters. Each iteration takes a batch of notifications on each
// side, in alternating order; the counters report each side's median per batch and the
// ratio.

#include "JSON-RPC/Handlers/Version2.h"
#include "JSON/Document.h"
#include "logging/LoggingManager.h"

#include "FakeMessageHandler.h"
#include "helpers/Alternation.h"

#include <QCoreApplication>
#include <QSet>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int batch = 1000;

const Logging::Logger& anchorLogger()
{
    static const Logging::Logger instance = LoggingManager::shared().logger(u"com.olvane.bench.NotificationAnchor"_s);
    return instance;
}

// What a client written plainly does with a notification.
class AnchorClient {
public:
    void receive(const QByteArray& bytes)
    {
        const JSON::Document message(bytes);
        const JSON::ObjectReader object = message.root().object();
        if (object.required<QString>("jsonrpc") != "2.0"_L1 || object.contains("id"))
            return;
        const auto method = object.optional<QString>("method");
        if (!method)
            return;
        if (!m_reported.contains(*method)) {
            m_reported.insert(*method);
            NLOG_ERROR(anchorLogger(), u"Ignoring notification \""_s + *method + u'"');
            return;
        }
        NLOG_TRACE(anchorLogger(), u"Ignoring notification \""_s + *method + u'"');
    }

private:
    QSet<QString> m_reported;
};

void BM_RepeatedNotification(benchmark::State& state)
{
    const QString method = QString(qsizetype(state.range(0)) - 1, u'n') + u'x';
    const QByteArray bytes = R"({"jsonrpc": "2.0", "method": ")" + method.toUtf8() + R"(", "params": [0.5]})";
    auto transport = std::make_shared<TestSupport::FakeMessageHandler>();
    JSONRPC::Handlers::Version2 client(transport);
    AnchorClient anchor;
    const auto outcome = Core::Result<QByteArray>::success(bytes);
    // The first of each reports the method; the benchmark is about the repeats.
    client.receiveResponse(outcome);
    anchor.receive(bytes);
    alternate(
        state,
        [&] {
            for (int i = 0; i < batch; ++i)
                anchor.receive(bytes);
        },
        [&] {
            for (int i = 0; i < batch; ++i)
                client.receiveResponse(outcome);
        });
    state.SetItemsProcessed(state.iterations() * batch * 2);
    state.SetLabel(std::to_string(batch) + " notifications per side and iteration");
}

BENCHMARK(BM_RepeatedNotification)->Arg(14)->Arg(200)->Arg(4000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir logFolder;
    LoggingManager::shared().setLogLevelCallback([](const QString&) { return Logging::Level::debug; });
    LoggingManager::bootstrap({ LoggingManager::Destination::file(
        QUrl::fromLocalFile(logFolder.filePath(u"bench.log"_s))) });
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
