// Process start to the first window shown, each run in a fresh process on the offscreen
// platform, timed by this process from spawning the child to the child's report:
//   bare       helpers/BareWindow.cpp, a Qt Widgets program that shows one empty
//              1024x768 window, linked against Qt Widgets alone (the anchor, as
//              anyone would write it);
//   first      helpers/ApplicationStartup.cpp, the application's own start-up (linked
//              as the application is), on a first launch up to the modal sign-in;
//   restore    the same, restoring one stored account whose "places.json" holds the
//              large generated tree (500 rooms), up to its account window shown with
//              the rooms in its switcher.
// The first launch and the bare program run by turns, the order alternating, after
// two untimed runs of each; the counters are medians of the runs.
// The restore is held against the bare program plus decoding the same tree in this
// process (parse and decode into the cloud records, as the file backing does). Every
// child reports its peak resident memory. Goals: first <= 1.5 x bare; restore <= 1.5
// x (bare + decode). The restore needs the secret service for the account's device
// key: run through scripts/with-secret-service.

#include "JSON/Coding.h"
#include "OlvaneCloud/Types/Places.h"

#include "PlaceTreeGenerator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const QString helpers = QStringLiteral(NODRA_BENCH_HELPERS_DIR);

// --- The parent ---

struct Child {
    double milliseconds = 0;
    long peakKilobytes = 0;
};

std::vector<std::string> childEnvironment(const QString& home)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("HOME=", 0) == 0 || text.rfind("QT_QPA_PLATFORM=", 0) == 0 || text.rfind("XDG_CONFIG_HOME=", 0) == 0
            || text.rfind("XDG_CACHE_HOME=", 0) == 0 || text.rfind("XDG_DATA_HOME=", 0) == 0)
            continue;
        environment.push_back(text);
    }
    environment.push_back("HOME=" + home.toStdString());
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    return environment;
}

// Starts a helper program with the arguments in the home folder; -1 when it cannot.
pid_t spawnHelper(const QString& program, const std::vector<std::string>& arguments, const QString& home,
                  const posix_spawn_file_actions_t* actions)
{
    const std::string path = QDir(helpers).filePath(program).toStdString();
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto environment = childEnvironment(home);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, path.c_str(), actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// Runs the helper and times it from the spawn to its report; nothing on failure.
std::optional<Child> runChild(const QString& program, const std::vector<std::string>& arguments, const QString& home)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    const auto start = Clock::now();
    const pid_t pid = spawnHelper(program, arguments, home, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return std::nullopt;
    }
    // The application's console lines come first; the report is a line of its own.
    std::string output;
    std::size_t report = std::string::npos;
    pollfd watched{pipeEnds[0], POLLIN, 0};
    while (poll(&watched, 1, 60000) > 0) {
        char buffer[4096];
        const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        output.append(buffer, std::size_t(count));
        report = output.rfind("shown ");
        if (report != std::string::npos && (report == 0 || output[report - 1] == '\n')
            && output.find('\n', report) != std::string::npos)
            break;
        report = std::string::npos;
    }
    const auto end = Clock::now();
    close(pipeEnds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long peak = 0;
    if (report == std::string::npos || std::sscanf(output.c_str() + report, "shown %ld", &peak) != 1)
        return std::nullopt;
    return Child{std::chrono::duration<double, std::milli>(end - start).count(), peak};
}

// Stores the account for the restore with the application's own helper.
bool prepareRestore(const QString& treeFile, const QString& home)
{
    const pid_t pid = spawnHelper(QStringLiteral("bench_helper_ApplicationStartup"), {"prepare", treeFile.toStdString()},
                                  home, nullptr);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const QByteArray& largeTree()
{
    static const QByteArray text = TestSupport::PlaceTreeGenerator::generate();
    return text;
}

// The bare program and the application in one mode, run by turns; the application's
// time is the iteration's.
struct Runs {
    double bareTotal = 0;
    double appTotal = 0;
    long barePeak = 0;
    long appPeak = 0;

    // One untimed run of each first: the first run in a fresh home builds caches
    // (fonts) that every later start finds.
    static bool warmUp(const char* mode, const QString& bareHome, const QString& appHome)
    {
        return runChild(QStringLiteral("bench_helper_BareWindow"), {}, bareHome).has_value()
            && runChild(QStringLiteral("bench_helper_ApplicationStartup"), {mode}, appHome).has_value();
    }

    bool runPair(benchmark::State& state, const char* mode, const QString& bareHome, const QString& appHome)
    {
        const auto bare = runChild(QStringLiteral("bench_helper_BareWindow"), {}, bareHome);
        const auto app = runChild(QStringLiteral("bench_helper_ApplicationStartup"), {mode}, appHome);
        if (!bare || !app) {
            state.SkipWithError("a child did not show its window");
            return false;
        }
        bareTotal += bare->milliseconds;
        appTotal += app->milliseconds;
        barePeak = std::max(barePeak, bare->peakKilobytes);
        appPeak = std::max(appPeak, app->peakKilobytes);
        state.SetIterationTime(app->milliseconds / 1000);
        return true;
    }

    void report(benchmark::State& state, const char* appName) const
    {
        const double runs = double(state.iterations());
        state.counters["bare_ms"] = bareTotal / runs;
        state.counters[appName] = appTotal / runs;
        state.counters["bare_peak_MiB"] = double(barePeak) / 1024;
        state.counters["peak_MiB"] = double(appPeak) / 1024;
    }
};

double medianOf(std::vector<double> values)
{
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The bare program and the first launch by turns, the order alternating, after
// untimed runs of both; medians, since a shared machine preempts now and then.
void FirstLaunch(benchmark::State& state)
{
    QTemporaryDir bareHome;
    QTemporaryDir appHome;
    const auto bare = [&] { return runChild(QStringLiteral("bench_helper_BareWindow"), {}, bareHome.path()); };
    const auto first = [&] {
        return runChild(QStringLiteral("bench_helper_ApplicationStartup"), {"first"}, appHome.path());
    };
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        if (!bare() || !first()) {
            state.SkipWithError("a child did not show its window");
            return;
        }
    }
    std::vector<double> bareTimes;
    std::vector<double> firstTimes;
    long barePeak = 0;
    long firstPeak = 0;
    bool bareFirst = true;
    for (auto _ : state) {
        std::optional<Child> bareRun;
        std::optional<Child> firstRun;
        if (bareFirst) {
            bareRun = bare();
            firstRun = first();
        } else {
            firstRun = first();
            bareRun = bare();
        }
        bareFirst = !bareFirst;
        if (!bareRun || !firstRun) {
            state.SkipWithError("a child did not show its window");
            return;
        }
        bareTimes.push_back(bareRun->milliseconds);
        firstTimes.push_back(firstRun->milliseconds);
        barePeak = std::max(barePeak, bareRun->peakKilobytes);
        firstPeak = std::max(firstPeak, firstRun->peakKilobytes);
        state.SetIterationTime(firstRun->milliseconds / 1000);
    }
    const double bareMedian = medianOf(bareTimes);
    const double firstMedian = medianOf(firstTimes);
    state.counters["bare_ms"] = bareMedian;
    state.counters["first_ms"] = firstMedian;
    state.counters["ratio"] = firstMedian / bareMedian;
    state.counters["bare_peak_MiB"] = double(barePeak) / 1024;
    state.counters["peak_MiB"] = double(firstPeak) / 1024;
}

void RestoreLargeTree(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("NODRA_SECRET_SERVICE")) {
        state.SkipWithError("run through scripts/with-secret-service");
        return;
    }
    QTemporaryDir bareHome;
    QTemporaryDir appHome;
    QTemporaryDir scratch;
    const QString treeFile = scratch.filePath(QStringLiteral("places.json"));
    {
        QFile file(treeFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(largeTree()) != largeTree().size()) {
            state.SkipWithError("cannot write the tree");
            return;
        }
    }
    if (!prepareRestore(treeFile, appHome.path())) {
        state.SkipWithError("the stored account could not be prepared");
        return;
    }
    Runs runs;
    Runs::warmUp("restore", bareHome.path(), appHome.path());
    double decodeTotal = 0;
    for (auto _ : state) {
        if (!runs.runPair(state, "restore", bareHome.path(), appHome.path()))
            return;
        const auto decodeStart = Clock::now();
        const auto places = JSON::decode<OlvaneCloud::Types::Places>(largeTree());
        benchmark::DoNotOptimize(places);
        decodeTotal += std::chrono::duration<double, std::milli>(Clock::now() - decodeStart).count();
    }
    runs.report(state, "restore_ms");
    state.counters["decode_ms"] = decodeTotal / double(state.iterations());
    state.counters["ratio"] = runs.appTotal / (runs.bareTotal + decodeTotal);
}

BENCHMARK(FirstLaunch)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RestoreLargeTree)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
