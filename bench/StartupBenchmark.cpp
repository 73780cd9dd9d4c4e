// Process start to the first window shown, each run in a fresh process on the offscreen
// platform, timed by this process from spawning the child to the child's report:
//   bare       helpers/BareWindow.cpp, a Qt Widgets program that shows one empty
//              1024x768 window, linked against Qt Widgets alone (the anchor, as
//              anyone would write it);
//   first      helpers/ApplicationStartup.cpp, the application's own start-up (linked
//              as the application is), on a first launch up to the modal sign-in;
//   restore    the same, restoring one stored account whose "places.json" holds the
//              generated tree, up to its account window shown with the rooms in its
//              switcher; the tree's size is the parameter, in percent of the default
//              tree (500 rooms, 20 unassigned speakers): 25, 100 and 400.
// The first launch and the bare program run by turns, the order alternating, after
// two untimed runs of each; the counters are medians of the runs.
// The restore is held against the bare program plus reading and decoding the same
// "places.json" in this process (parse and decode into the cloud records, as the
// file backing does), the bare program and the restore run by turns, the order
// alternating, after one untimed run of each; medians are reported. Every child
// reports its peak resident memory; the anchor's peak is the bare program's plus
// how far a fresh process's peak rises over the same read and decode (the start-up
// helper's decode mode): not this process's, which keeps the parser of its earlier
// decodes, whose memory a program that decodes the tree once pays. Per size: the medians, the ratios of time and of peak memory to the
// anchor, and the restore's time above the bare program per room, which should stay
// flat from size to size. Goals: first <= 1.5 x bare; restore <= 1.5 x (bare +
// decode) and peak <= 2 x the anchor's at 100 %; per-room time at 400 % within 1.3 x
// of that at 100 %. The restore needs the secret service for the account's device
// key: run through scripts/with-secret-service.

#include "JSON/Coding.h"
#include "OlvaneCloud/Types/Places.h"

#include "PlaceTreeGenerator.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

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
bool prepareRestore(const QString& treeFile, const QString& home, const std::string& session)
{
    const pid_t pid = spawnHelper(QStringLiteral("bench_helper_ApplicationStartup"),
                                  {"prepare", treeFile.toStdString(), session}, home, nullptr);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

// --- The restore of a stored account, by tree size ---

// Helpers of the restore alone.
namespace restoring {

// The generated tree at the given percentage of the default one (ten rooms a place).
TestSupport::PlaceTreeOptions treeOptions(int percent)
{
    TestSupport::PlaceTreeOptions options;
    options.places = std::max(1, options.places * percent / 100);
    options.unassignedSpeakers = options.unassignedSpeakers * percent / 100;
    return options;
}

// "places.json": the tree under "places".
struct StoredTree {
    OlvaneCloud::Types::Places places;
    static StoredTree fromJSON(const JSON::Reader& reader)
    {
        return StoredTree{reader.object().required<OlvaneCloud::Types::Places>("places")};
    }
};

// Reads and decodes the file as the file backing does; the time taken. It is taken
// warm, which favours the anchor: the faults of a fresh heap and parser are left out.
double readAndDecode(const QString& path)
{
    const auto start = Clock::now();
    std::optional<OlvaneCloud::Types::Places> places;
    {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            places = JSON::decode<StoredTree>(file.readAll()).places;
    }
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    benchmark::DoNotOptimize(places);
    return elapsed;
}

// How far a fresh process's peak rises over reading and decoding the file, in KiB;
// nothing when the helper fails.
std::optional<long> freshDecodeKilobytes(const QString& path)
{
    const std::string command = "'" + QDir(helpers).filePath(QStringLiteral("bench_helper_ApplicationStartup")).toStdString()
        + "' decode '" + path.toStdString() + "'";
    std::FILE* output = popen(command.c_str(), "r");
    if (!output)
        return std::nullopt;
    long kilobytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, output)) {
        if (std::sscanf(line, "decoded %ld", &kilobytes) == 1)
            break;
    }
    const int status = pclose(output);
    if (status != 0 || kilobytes < 0)
        return std::nullopt;
    return kilobytes;
}

} // namespace restoring

void RestoreLargeTree(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("NODRA_SECRET_SERVICE")) {
        state.SkipWithError("run through scripts/with-secret-service");
        return;
    }
    const auto options = restoring::treeOptions(int(state.range(0)));
    const int rooms = options.places * options.roomsPerPlace;
    QTemporaryDir bareHome;
    QTemporaryDir appHome;
    QTemporaryDir scratch;
    const QString treeFile = scratch.filePath(QStringLiteral("tree.json"));
    {
        const QByteArray tree = TestSupport::PlaceTreeGenerator::generate(options);
        QFile file(treeFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(tree) != tree.size()) {
            state.SkipWithError("cannot write the tree");
            return;
        }
    }
    // A session of its own per size and run: the secret service outlives the homes.
    const std::string session = "restore-" + std::to_string(state.range(0)) + "-"
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    if (!prepareRestore(treeFile, appHome.path(), session)) {
        state.SkipWithError("the stored account could not be prepared");
        return;
    }
    // The file the restore reads, as the application wrote it.
    QString placesFile;
    for (QDirIterator found(appHome.path(), {QStringLiteral("places.json")}, QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
         found.hasNext();)
        placesFile = found.next();
    if (placesFile.isEmpty()) {
        state.SkipWithError("the stored tree was not found");
        return;
    }

    // One untimed run of each first: the first run in a fresh home builds caches.
    if (!runChild(QStringLiteral("bench_helper_BareWindow"), {}, bareHome.path())
        || !runChild(QStringLiteral("bench_helper_ApplicationStartup"), {"restore"}, appHome.path())) {
        state.SkipWithError("a child did not show its window");
        return;
    }
    restoring::readAndDecode(placesFile);
    std::vector<double> bare, restore, decode;
    long barePeak = 0, restorePeak = 0, decodePeak = 0;
    bool bareFirst = true;
    for (auto _ : state) {
        std::optional<Child> bareRun, restoreRun;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == bareFirst)
                bareRun = runChild(QStringLiteral("bench_helper_BareWindow"), {}, bareHome.path());
            else
                restoreRun = runChild(QStringLiteral("bench_helper_ApplicationStartup"), {"restore"}, appHome.path());
        }
        bareFirst = !bareFirst;
        if (!bareRun || !restoreRun) {
            state.SkipWithError("a child did not show its window");
            return;
        }
        const double decodeMilliseconds = restoring::readAndDecode(placesFile);
        const std::optional<long> decodeKilobytes = restoring::freshDecodeKilobytes(placesFile);
        if (!decodeKilobytes) {
            state.SkipWithError("the fresh decode failed");
            return;
        }
        bare.push_back(bareRun->milliseconds);
        restore.push_back(restoreRun->milliseconds);
        decode.push_back(decodeMilliseconds);
        barePeak = std::max(barePeak, bareRun->peakKilobytes);
        restorePeak = std::max(restorePeak, restoreRun->peakKilobytes);
        decodePeak = std::max(decodePeak, *decodeKilobytes);
        state.SetIterationTime(restoreRun->milliseconds / 1000);
    }
    const double bareMedian = medianOf(bare);
    const double restoreMedian = medianOf(restore);
    const double decodeMedian = medianOf(decode);
    state.counters["rooms"] = rooms;
    state.counters["bare_ms"] = bareMedian;
    state.counters["decode_ms"] = decodeMedian;
    state.counters["restore_ms"] = restoreMedian;
    state.counters["ratio"] = restoreMedian / (bareMedian + decodeMedian);
    state.counters["per_room_us"] = (restoreMedian - bareMedian) * 1000 / rooms;
    state.counters["anchor_peak_MiB"] = double(barePeak + decodePeak) / 1024;
    state.counters["peak_MiB"] = double(restorePeak) / 1024;
    state.counters["peak_ratio"] = double(restorePeak) / double(barePeak + decodePeak);
}

BENCHMARK(FirstLaunch)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RestoreLargeTree)->Arg(25)->Arg(100)->Arg(400)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
