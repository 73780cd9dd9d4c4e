// Process start to the first window shown, each run in a fresh process on the offscreen
// platform, timed by the parent from spawning the process to the child's report:
//   bare       a bare Qt Widgets program that shows one empty 1024x768 window
//              (the anchor, as anyone would write it);
//   first      the application on a first launch, up to the modal sign-in window;
//   restore    the application restoring one stored account whose "places.json" holds
//              the large generated tree (500 rooms), up to its account window shown with
//              the rooms in its switcher.
// The restore is held against the bare program plus decoding the same "places.json"
// in this process (parse and decode into the cloud records). Every child reports its
// peak resident memory. Goals: first <= 1.5 x bare; restore <= 1.5 x (bare + decode).
// The application children run the application's own start-up (AppDelegate, launch)
// with the cloud, broker and speakers pointed at a closed local port, so nothing waits
// on a network; the restore needs the secret service: run the benchmark through
// scripts/with-secret-service.

#include "AccountWindowController.h"
#include "AppDelegate.h"
#include "Core/Constants.h"
#include "JSON/Coding.h"
#include "OlvaneCloud/AuthTokens/ProvisionalAuthTokenIssuer.h"
#include "OlvaneCloud/Types/Places.h"
#include "RootViewController.h"
#include "Session/User/AccountDirectory.h"
#include "Session/User/AccountInfo.h"
#include "Session/User/UserSessionPaths.h"
#include "Shared/Accounts/AccountIdentifierList.h"
#include "SignInWindow/SignInViewController.h"
#include "SpacesTitleView.h"

#include "FakeCloud.h"
#include "PlaceTreeGenerator.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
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

const char* selfPath = nullptr;

// --- The children ---

[[noreturn]] void reportShown()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("shown %ld\n", usage.ru_maxrss);
    std::fflush(stdout);
    _exit(0);
}

// Reports once the condition holds after a window of the kind has been painted.
class ShownWatcher : public QObject {
public:
    ShownWatcher(const char* className, std::function<bool()> ready)
        : m_className(className), m_ready(std::move(ready))
    {
        qApp->installEventFilter(this);
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { check(); });
        timer->start(1);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->inherits(m_className)) {
            m_painted = true;
            check();
        }
        return false;
    }

private:
    void check()
    {
        if (m_painted && (!m_ready || m_ready()))
            reportShown();
    }

    const char* m_className;
    std::function<bool()> m_ready;
    bool m_painted = false;
};

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QLatin1String(Constants::applicationPrefix));
    QCoreApplication::setApplicationName(QStringLiteral("OlvaneStudio"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Olvane Studio"));
    QCoreApplication::setApplicationVersion(QStringLiteral(NODRA_APPLICATION_VERSION));
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

// Every edge points at a closed local port.
AppDependencies closedEdges()
{
    AppDependencies dependencies;
    dependencies.endpoints.cloudServers = [](OlvaneCloudRequester::Environment) {
        return OlvaneCloudRequester::Server{QStringLiteral("127.0.0.1"), 9};
    };
    dependencies.endpoints.mqttOptions.host = QStringLiteral("127.0.0.1");
    dependencies.endpoints.mqttOptions.port = 9;
    return dependencies;
}

int runBare(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(1024, 768);
    ShownWatcher watcher("QWidget", nullptr);
    window.show();
    return QApplication::exec();
}

int runApplication(int argc, char** argv, bool restore)
{
    QApplication application(argc, argv);
    setApplicationNames();
    AppDelegate delegate(closedEdges());
    std::unique_ptr<ShownWatcher> watcher;
    if (restore) {
        watcher = std::make_unique<ShownWatcher>("AccountWindow", [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<AccountWindow*>(widget);
                auto* root = window ? window->findChild<RootViewController*>() : nullptr;
                if (root && window->isVisible() && root->toolbarSpacesView()->spacesPopupButton()->count() > 0)
                    return true;
            }
            return false;
        });
    } else {
        watcher = std::make_unique<ShownWatcher>("AuthUI::SignInViewController", nullptr);
    }
    QTimer::singleShot(0, &delegate, &AppDelegate::launch);
    return QApplication::exec();
}

// Leaves one stored account with the large tree in its files.
int prepareRestore(int argc, char** argv, const char* treeFile)
{
    QCoreApplication application(argc, argv);
    setApplicationNames();
    ProvisionalAuthTokenIssuer().confirm(QStringLiteral("user-1"), QStringLiteral("session-1"));
    const auto directory = UserSessionPaths::standard().accountDirectory(QStringLiteral("session-1"));
    if (!directory)
        return 1;
    AccountDirectory::make(*directory);
    AccountInfo info;
    info.sessionIdentifier = UserSessionIdentifier(QStringLiteral("session-1"));
    info.olvaneID = OlvaneCloud::Types::OlvaneID{QStringLiteral("user-1")};
    info.write(*directory);
    const QDir folder(*directory);
    if (!QFile::copy(QString::fromLocal8Bit(treeFile), folder.filePath(QStringLiteral("places.json"))))
        return 1;
    QFile user(folder.filePath(QStringLiteral("userInfo.json")));
    if (!user.open(QIODevice::WriteOnly))
        return 1;
    user.write(QByteArray::fromStdString(TestSupport::FakeCloud::userInfoDocument().dump()));
    user.close();
    AccountIdentifierList::save({QStringLiteral("session-1")});
    return 0;
}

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

// Runs the child and times it from the spawn to its report; nothing on failure.
std::optional<Child> runChild(const std::vector<std::string>& arguments, const QString& home)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(selfPath)};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto environment = childEnvironment(home);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid = -1;
    const int failure = posix_spawn(&pid, selfPath, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (failure != 0) {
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

const QByteArray& largeTree()
{
    static const QByteArray text = TestSupport::PlaceTreeGenerator::generate();
    return text;
}

void FirstLaunch(benchmark::State& state)
{
    QTemporaryDir bareHome;
    QTemporaryDir appHome;
    double bareTotal = 0;
    double appTotal = 0;
    long appPeak = 0;
    for (auto _ : state) {
        const auto bare = runChild({"--child", "bare"}, bareHome.path());
        const auto app = runChild({"--child", "first"}, appHome.path());
        if (!bare || !app) {
            state.SkipWithError("a child did not show its window");
            return;
        }
        bareTotal += bare->milliseconds;
        appTotal += app->milliseconds;
        appPeak = std::max(appPeak, app->peakKilobytes);
        state.SetIterationTime(app->milliseconds / 1000);
    }
    const double runs = double(state.iterations());
    state.counters["bare_ms"] = bareTotal / runs;
    state.counters["first_ms"] = appTotal / runs;
    state.counters["ratio"] = appTotal / bareTotal;
    state.counters["peak_MiB"] = double(appPeak) / 1024;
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
    if (!runChild({"--child", "prepare", treeFile.toStdString()}, appHome.path()).has_value()) {
        // prepare reports nothing; its files tell whether it worked.
    }
    double bareTotal = 0;
    double appTotal = 0;
    double decodeTotal = 0;
    long appPeak = 0;
    long barePeak = 0;
    for (auto _ : state) {
        const auto bare = runChild({"--child", "bare"}, bareHome.path());
        const auto app = runChild({"--child", "restore"}, appHome.path());
        const auto decodeStart = Clock::now();
        const auto places = JSON::decode<OlvaneCloud::Types::Places>(largeTree());
        benchmark::DoNotOptimize(places);
        const double decode = std::chrono::duration<double, std::milli>(Clock::now() - decodeStart).count();
        if (!bare || !app) {
            state.SkipWithError("a child did not show its window");
            return;
        }
        bareTotal += bare->milliseconds;
        appTotal += app->milliseconds;
        decodeTotal += decode;
        appPeak = std::max(appPeak, app->peakKilobytes);
        barePeak = std::max(barePeak, bare->peakKilobytes);
        state.SetIterationTime(app->milliseconds / 1000);
    }
    const double runs = double(state.iterations());
    state.counters["bare_ms"] = bareTotal / runs;
    state.counters["decode_ms"] = decodeTotal / runs;
    state.counters["restore_ms"] = appTotal / runs;
    state.counters["ratio"] = appTotal / (bareTotal + decodeTotal);
    state.counters["peak_MiB"] = double(appPeak) / 1024;
    state.counters["bare_peak_MiB"] = double(barePeak) / 1024;
}

BENCHMARK(FirstLaunch)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RestoreLargeTree)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    selfPath = argv[0];
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        const std::string mode = argv[2];
        int childArgc = 1;
        if (mode == "bare")
            return runBare(childArgc, argv);
        if (mode == "first")
            return runApplication(childArgc, argv, false);
        if (mode == "restore")
            return runApplication(childArgc, argv, true);
        if (mode == "prepare" && argc >= 4)
            return prepareRestore(childArgc, argv, argv[3]);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
