// The logging road: a call filtered out by its level, the cost of a written call on the
// caller's thread, and sustained file throughput with rotation; each beside spdlog's
// asynchronous logger with a rotating file sink writing the same line text. Console
// output is off: the file is the only destination on both sides.

#include "logging/FileOutputHandler.h"
#include "logging/LoggingManager.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr qint64 maximumFileSize = 1'048'576;
constexpr qint64 maximumArchiveCount = 5;
constexpr int burst = 1000;            // lines per timed burst of the written-call benchmarks
constexpr int throughputLines = 200'000;

const char* const label = "com.olvane.NodraTower.RoomSession";
const char* const messageText = "Primary speaker 5A10-0042 answered source_set_volume with volume 0.35";

// Our side: the handler that bootstrap would install, over one file destination.
struct NodraLogging {
    explicit NodraLogging(const QString& folder)
        : writer(Logging::FileOutputHandler::create(QUrl::fromLocalFile(folder + QStringLiteral("/app.log")),
                                                    maximumFileSize, maximumArchiveCount))
        , logger(QString::fromLatin1(label),
                 std::shared_ptr<Logging::LogHandler>(LoggingManager::makeHandlerFactory(
                     {Logging::LineConsumers::file(writer)})(QString::fromLatin1(label))))
    {
        logger.setLogLevel(Logging::Level::info);
    }

    std::shared_ptr<Logging::FileOutputHandler> writer;
    Logging::Logger logger;
};

// spdlog's side, with the same line text (its zone offset carries a colon: "+00:00").
struct SpdlogLogging {
    explicit SpdlogLogging(const QString& folder,
                           spdlog::async_overflow_policy policy = spdlog::async_overflow_policy::block)
        : pool(std::make_shared<spdlog::details::thread_pool>(8192, 1))
    {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (folder + QStringLiteral("/spd.log")).toStdString(), maximumFileSize, maximumArchiveCount);
        logger = std::make_shared<spdlog::async_logger>(label, std::move(sink), pool, policy);
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e%z [%n][%l] %s:%!:%#: %v");
        logger->set_level(spdlog::level::info);
    }

    // Every queued line is on disk afterwards: the pool finishes its queue before it ends.
    void finish()
    {
        logger.reset();
        pool.reset();
    }

    void waitUntilIdle()
    {
        while (pool->queue_size() > 0)
            std::this_thread::yield();
    }

    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::async_logger> logger;
};

#define SPDLOG_AT(logger, level, text) \
    (logger)->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, (level), (text))

void BM_Nodra_FilteredCall(benchmark::State& state)
{
    QTemporaryDir folder;
    NodraLogging logging(folder.path());
    for (auto _ : state)
        NLOG_DEBUG(logging.logger, QStringLiteral("Primary speaker 5A10-0042 answered source_set_volume"));
}
BENCHMARK(BM_Nodra_FilteredCall);

void BM_Spdlog_FilteredCall(benchmark::State& state)
{
    QTemporaryDir folder;
    SpdlogLogging logging(folder.path());
    for (auto _ : state)
        SPDLOG_AT(logging.logger, spdlog::level::debug, messageText);
    logging.finish();
}
BENCHMARK(BM_Spdlog_FilteredCall);

// Bursts of lines, timed on the caller's thread; between bursts (untimed) the writer
// catches up, so neither side is measured against a full queue.
template <typename Log, typename Drain>
void timeBursts(benchmark::State& state, Log log, Drain drain)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int index = 0; index < burst; ++index)
            log();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        drain();
    }
    state.counters["per_line"] = benchmark::Counter(
        burst, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Nodra_WrittenCall(benchmark::State& state)
{
    QTemporaryDir folder;
    NodraLogging logging(folder.path());
    const QString message = QString::fromLatin1(messageText);
    timeBursts(
        state, [&] { NLOG_INFO(logging.logger, message); },
        [&] { logging.writer->waitForPendingWrites(); });
}
BENCHMARK(BM_Nodra_WrittenCall)->UseManualTime();

void BM_Spdlog_WrittenCall(benchmark::State& state)
{
    QTemporaryDir folder;
    SpdlogLogging logging(folder.path());
    timeBursts(
        state, [&] { SPDLOG_AT(logging.logger, spdlog::level::info, messageText); },
        [&] { logging.waitUntilIdle(); });
    logging.finish();
}
BENCHMARK(BM_Spdlog_WrittenCall)->UseManualTime();

// From the first call until every line is in the file or its archives, rotating about
// every 1 MiB.
template <typename Run>
void timeThroughput(benchmark::State& state, Run run)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto folder = std::make_unique<QTemporaryDir>();
        state.ResumeTiming();
        run(folder->path());
        state.PauseTiming();
        folder.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * throughputLines);
}

void BM_Nodra_Throughput(benchmark::State& state)
{
    const QString message = QString::fromLatin1(messageText);
    timeThroughput(state, [&](const QString& folder) {
        NodraLogging logging(folder);
        for (int index = 0; index < throughputLines; ++index)
            NLOG_INFO(logging.logger, message);
        logging.writer->waitForPendingWrites();
    });
}
BENCHMARK(BM_Nodra_Throughput)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Spdlog_Throughput(benchmark::State& state)
{
    timeThroughput(state, [](const QString& folder) {
        SpdlogLogging logging(folder);
        for (int index = 0; index < throughputLines; ++index)
            SPDLOG_AT(logging.logger, spdlog::level::info, messageText);
        logging.finish();
    });
}
BENCHMARK(BM_Spdlog_Throughput)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
