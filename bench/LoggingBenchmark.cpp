// The logging road, beside its anchor: spdlog's asynchronous logger (its default thread
// pool, 8192 slots, one worker, blocking when full) over a rotating file sink, written
// the way a user of spdlog writes it, with the same line text on both sides (spdlog's
// zone offset carries a colon: "+00:00"), the file the only destination, 1 MiB files
// and 5 archives. Our side rotates into gzip archives; spdlog's stock rotating sink only
// renames, so a second anchor is the small gzip-rotating sink a user would add to it
// (zlib's gzopen at level 1, the level our writer uses). Our side is the handler that
// bootstrap installs with its real file writer.
//
// Every measurement runs in a fresh process of its own (this program started again as
// a child), our side and the anchors by turns, the order rotating from one iteration to
// the next, so no side inherits the other's heap, page cache of its code or warmed
// threads. A child sets up its logger, writes one line and waits until it is on disk,
// then:
//   burst N   writes N lines as fast as it can: the caller's time per line, the time
//             until every line is in the file or its archives, the growth of the peak
//             resident memory over the memory before the burst, and the minor page
//             faults during the burst;
//   isolated  writes 100 lines 5 ms apart, timing each call: the median caller's cost.
// The burst of one line is the first line after the writer has gone idle.
// Counters per case: each side's median over the iterations, and ratios anchor/ours for
// times (above 1: ours is faster) and ours/anchor for the caller's cost.

#include "logging/FileOutputHandler.h"
#include "logging/LoggingManager.h"

#include "helpers/ShownReport.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 maximumFileSize = 1'048'576;
constexpr qint64 maximumArchiveCount = 5;
constexpr int isolatedLines = 100;
constexpr auto isolatedSpacing = std::chrono::milliseconds(5);

const char* const label = "com.olvane.NodraTower.RoomSession";
const char* const messageText = "Primary speaker 5A10-0042 answered source_set_volume with volume 0.35";

// Our side: the handler that bootstrap would install, over one file destination.
struct NodraLogging {
    explicit NodraLogging(const QString& folder)
        : writer(Logging::FileOutputHandler::create(QUrl::fromLocalFile(folder + QStringLiteral("/app.log")),
                                                    maximumFileSize, maximumArchiveCount))
        , message(QString::fromLatin1(messageText))
    {
        logger.emplace(QString::fromLatin1(label),
                       std::shared_ptr<Logging::LogHandler>(LoggingManager::makeHandlerFactory(
                           {Logging::LineConsumers::file(writer)})(QString::fromLatin1(label))));
        logger->setLogLevel(Logging::Level::info);
    }

    void log() { NLOG_INFO(*logger, message); }

    // Every line is in the file afterwards and the writer's thread has ended, as on
    // spdlog's side.
    void finish()
    {
        logger.reset();
        writer.reset();
    }

    std::shared_ptr<Logging::FileOutputHandler> writer;
    std::optional<Logging::Logger> logger;
    QString message;
};

// What a user of spdlog writes to get gzip archives: a rotating sink whose rotation
// compresses the full file into "<name>.1.gz" after shifting the older archives up.
class GzipRotatingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    GzipRotatingSink(std::string path, std::size_t maximumSize, std::size_t maximumFiles)
        : m_path(std::move(path)), m_maximumSize(maximumSize), m_maximumFiles(maximumFiles)
    {
        m_file.open(m_path);
        m_size = m_file.size();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        m_file.write(formatted);
        m_size += formatted.size();
        if (m_size >= m_maximumSize) {
            rotate();
            m_size = 0;
        }
    }

    void flush_() override { m_file.flush(); }

private:
    std::string archive(std::size_t k) const { return m_path + "." + std::to_string(k) + ".gz"; }

    void rotate()
    {
        m_file.close();
        std::ifstream in(m_path, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string temporary = archive(1) + ".tmp";
        if (gzFile out = gzopen(temporary.c_str(), "wb1")) {
            gzwrite(out, content.data(), unsigned(content.size()));
            gzclose(out);
            std::remove(archive(m_maximumFiles).c_str());
            for (std::size_t k = m_maximumFiles - 1; k >= 1; --k)
                std::rename(archive(k).c_str(), archive(k + 1).c_str());
            std::rename(temporary.c_str(), archive(1).c_str());
        }
        m_file.open(m_path, true);
    }

    std::string m_path;
    std::size_t m_maximumSize;
    std::size_t m_maximumFiles;
    std::size_t m_size = 0;
    spdlog::details::file_helper m_file;
};

struct SpdlogLogging {
    SpdlogLogging(const QString& folder, bool gzip)
        : pool(std::make_shared<spdlog::details::thread_pool>(8192, 1))
    {
        const std::string path = (folder + QStringLiteral("/spd.log")).toStdString();
        spdlog::sink_ptr sink;
        if (gzip)
            sink = std::make_shared<GzipRotatingSink>(path, maximumFileSize, maximumArchiveCount);
        else
            sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, maximumFileSize, maximumArchiveCount);
        logger = std::make_shared<spdlog::async_logger>(label, std::move(sink), pool,
                                                        spdlog::async_overflow_policy::block);
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e%z [%n][%l] %s:%!:%#: %v");
        logger->set_level(spdlog::level::info);
    }

    void log() { logger->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info, messageText); }

    // Every queued line is in the file afterwards: the pool finishes its queue before its
    // thread ends, and the sink closes its file.
    void finish()
    {
        logger.reset();
        pool.reset();
    }

    // The warm-up line is written and the worker is back waiting for work.
    void settle()
    {
        logger->flush();
        while (pool->queue_size() > 0)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<spdlog::async_logger> logger;
};

long residentKiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Restarts the kernel's count of the peak resident memory (VmHWM) from the present size.
void resetPeakResident()
{
    if (FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

long minorFaults()
{
    rusage now{};
    getrusage(RUSAGE_SELF, &now);
    return now.ru_minflt;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The child's side of one measurement; prints "result <caller ns per line> <total ms>
// <memory growth KiB> <minor faults>".
template <typename Logging>
void measure(Logging& logging, const std::string& mode, int lines, void (*settle)(Logging&))
{
    logging.log();
    settle(logging);
    if (mode == "isolated") {
        std::vector<double> costs;
        for (int index = 0; index < isolatedLines; ++index) {
            std::this_thread::sleep_for(isolatedSpacing);
            const auto start = Clock::now();
            logging.log();
            costs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
        logging.finish();
        std::printf("result %f 0 0 0\n", median(costs));
        return;
    }
    resetPeakResident();
    const long before = residentKiB();
    const long faultsBefore = minorFaults();
    const auto start = Clock::now();
    for (int index = 0; index < lines; ++index)
        logging.log();
    const auto called = Clock::now();
    logging.finish();
    const auto done = Clock::now();
    const long peak = peakResidentKilobytes();
    const long faults = minorFaults() - faultsBefore;
    std::printf("result %f %f %ld %ld\n", std::chrono::duration<double, std::nano>(called - start).count() / lines,
                std::chrono::duration<double, std::milli>(done - start).count(),
                std::max(0L, peak - before), faults);
}

int runChild(const std::string& side, const std::string& mode, int lines, const QString& folder)
{
    if (side == "nodra") {
        NodraLogging logging(folder);
        measure<NodraLogging>(logging, mode, lines, [](NodraLogging& our) { our.writer->waitForPendingWrites(); });
    } else {
        SpdlogLogging logging(folder, side == "spdlog-gzip");
        measure<SpdlogLogging>(logging, mode, lines, [](SpdlogLogging& anchor) { anchor.settle(); });
    }
    std::fflush(stdout);
    return 0;
}

struct Result {
    double callerNs = 0;
    double totalMs = 0;
    double growthKiB = 0;
    double minorFaults = 0;
};

std::optional<Result> spawnChild(const std::string& side, const std::string& mode, int lines)
{
    QTemporaryDir folder;
    const std::string linesText = std::to_string(lines);
    const std::string folderText = folder.path().toStdString();
    std::vector<char*> argv{const_cast<char*>("bench_LoggingBenchmark"), const_cast<char*>("child"),
                            const_cast<char*>(side.c_str()), const_cast<char*>(mode.c_str()),
                            const_cast<char*>(linesText.c_str()), const_cast<char*>(folderText.c_str()), nullptr};
    int ends[2];
    if (pipe(ends) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[512];
        ssize_t count;
        while ((count = read(ends[0], buffer, sizeof buffer)) > 0)
            output.append(buffer, std::size_t(count));
    }
    close(ends[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    Result result;
    const std::size_t at = output.rfind("result ");
    if (at == std::string::npos
        || std::sscanf(output.c_str() + at, "result %lf %lf %lf %lf", &result.callerNs, &result.totalMs,
                       &result.growthKiB, &result.minorFaults) != 4)
        return std::nullopt;
    return result;
}

const std::vector<std::string> sides{"nodra", "spdlog", "spdlog-gzip"};

void runCase(benchmark::State& state, const std::string& mode)
{
    const int lines = int(state.range(0));
    std::vector<std::vector<Result>> results(sides.size());
    std::size_t turn = 0;
    for (auto _ : state) {
        double ours = 0;
        for (std::size_t step = 0; step < sides.size(); ++step) {
            const std::size_t side = (turn + step) % sides.size();
            const auto result = spawnChild(sides[side], mode, lines);
            if (!result) {
                state.SkipWithError("a child failed");
                return;
            }
            results[side].push_back(*result);
            if (side == 0)
                ours = mode == "isolated" ? result->callerNs / 1e9 : result->totalMs / 1e3;
        }
        ++turn;
        state.SetIterationTime(ours);
    }
    const auto medianOf = [&](std::size_t side, double Result::*field) {
        std::vector<double> values;
        for (const Result& result : results[side])
            values.push_back(result.*field);
        return median(values);
    };
    const char* const names[] = {"ours", "spd", "spdgz"};
    for (std::size_t side = 0; side < sides.size(); ++side) {
        const std::string name = names[side];
        state.counters[name + "_call_ns"] = medianOf(side, &Result::callerNs);
        if (mode == "burst") {
            state.counters[name + "_ms"] = medianOf(side, &Result::totalMs);
            state.counters[name + "_growth_KiB"] = medianOf(side, &Result::growthKiB);
            state.counters[name + "_minflt"] = medianOf(side, &Result::minorFaults);
        }
    }
    state.counters["call_ratio"] = medianOf(0, &Result::callerNs) / medianOf(1, &Result::callerNs);
    if (mode == "burst") {
        state.counters["speed_vs_spd"] = medianOf(1, &Result::totalMs) / medianOf(0, &Result::totalMs);
        state.counters["speed_vs_spdgz"] = medianOf(2, &Result::totalMs) / medianOf(0, &Result::totalMs);
    }
}

void BM_Burst(benchmark::State& state) { runCase(state, "burst"); }
BENCHMARK(BM_Burst)->Arg(1)->Iterations(9)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Burst)->Arg(100)->Iterations(9)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Burst)->Arg(10'000)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Burst)->Arg(100'000)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Burst)->Arg(200'000)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Isolated(benchmark::State& state) { runCase(state, "isolated"); }
BENCHMARK(BM_Isolated)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kNanosecond);

// In process: a call filtered out by its level, on both sides.
void BM_Nodra_FilteredCall(benchmark::State& state)
{
    QTemporaryDir folder;
    NodraLogging logging(folder.path());
    for (auto _ : state)
        NLOG_DEBUG(*logging.logger, QStringLiteral("Primary speaker 5A10-0042 answered source_set_volume"));
}
BENCHMARK(BM_Nodra_FilteredCall);

void BM_Spdlog_FilteredCall(benchmark::State& state)
{
    QTemporaryDir folder;
    SpdlogLogging logging(folder.path(), false);
    for (auto _ : state)
        logging.logger->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::debug, messageText);
    logging.finish();
}
BENCHMARK(BM_Spdlog_FilteredCall);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::strcmp(argv[1], "child") == 0)
        return runChild(argv[2], argv[3], std::atoi(argv[4]), QString::fromLocal8Bit(argv[5]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
