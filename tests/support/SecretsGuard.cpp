/*
 * Collects lines holding secretMarker during a test and turns each one into a failure of that test
 * when it ends. A process-wide State, guarded by one mutex, holds the count of live Scopes,
 * whether the running test is armed, the findings so far and the files to read at the end. Log
 * handlers feed observe() from any thread, while TempDir and check() feed scanFile() through
 * scanFolder(). The Listener resets the state when each test starts and calls check() when an
 * armed test ends.
 */
#include "SecretsGuard.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>
#include <zlib.h>

#include <mutex>

namespace TestSupport {

namespace {

// Shared by every thread; each read or write of its fields holds mutex.
struct State {
    std::mutex mutex;
    int liveScopes = 0;
    // Findings are collected whether or not this is set; it only decides, through isArmed(),
    // whether check() runs at the end of the test.
    bool armed = false;
    QStringList findings;
    QStringList watchedFiles;
};

State& state()
{
    // Allocated on first use and never freed, so no destructor runs for it at process exit.
    static State* instance = new State;
    return *instance;
}

// The suites that run against the real secret service are guarded throughout.
bool guardsWholeProcess()
{
    return qEnvironmentVariableIsSet("NODRA_SECRET_SERVICE");
}

// A log file or one of its archives ("app.log", "app.log.3.gz").
bool isLogFile(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral(R"(\.log(\.\d+\.gz)?$)"));
    return pattern.match(name).hasMatch();
}

QByteArray gunzip(const QByteArray& compressed)
{
    z_stream stream{};
    // 16 + MAX_WBITS makes zlib expect a gzip header and trailer; if setup fails the result is
    // empty.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return {};
    QByteArray out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char buffer[16 * 1024];
    int result = Z_OK;
    // The loop ends on Z_STREAM_END with no input left, or on any error, keeping whatever was
    // inflated up to that point.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        // Archives may hold several members one after the other.
        if (result == Z_STREAM_END && stream.avail_in > 0 && inflateReset(&stream) == Z_OK)
            result = Z_OK;
    }
    inflateEnd(&stream);
    return out;
}

void scanFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray content = file.readAll();
    if (path.endsWith(QLatin1String(".gz")))
        content = gunzip(content);
    // Checked before the lock is taken, so files without the marker never contend with observe().
    if (!content.contains(secretMarker))
        return;
    std::lock_guard lock(state().mutex);
    // One finding per marked line: a file with two marked lines gives two failures.
    for (const QByteArray& line : content.split('\n')) {
        if (line.contains(secretMarker))
            state().findings.append(path + QStringLiteral(": ") + QString::fromUtf8(line));
    }
}

class Listener final : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override
    {
        std::lock_guard lock(state().mutex);
        state().findings.clear();
        state().watchedFiles.clear();
        // Findings from before this test were just cleared. The test counts as guarded when a
        // Scope is already alive or the environment variable is set.
        state().armed = state().liveScopes > 0 || guardsWholeProcess();
    }

    // End events reach the listeners in reverse order, so this runs before the result
    // printer's: a failure added here is still reported with the test.
    void OnTestEnd(const testing::TestInfo&) override
    {
        if (SecretsGuard::isArmed())
            SecretsGuard::check();
    }
};

} // namespace

QString markedSecret(const QString& text)
{
    // For "pw" this gives "pw-" followed by the marker, which observe() and scanFile() look for.
    return text + u'-' + QLatin1String(secretMarker);
}

SecretsGuard::Scope::Scope()
{
    std::lock_guard lock(state().mutex);
    ++state().liveScopes;
    // Arms the running test at once. The destructor lowers only the count, so armed stays set
    // until the next test starts.
    state().armed = true;
}

SecretsGuard::Scope::~Scope()
{
    std::lock_guard lock(state().mutex);
    --state().liveScopes;
}

void SecretsGuard::watchFile(const QString& path)
{
    std::lock_guard lock(state().mutex);
    state().watchedFiles.append(path);
}

void SecretsGuard::scanFolder(const QString& path)
{
    QDirIterator files(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (isLogFile(file))
            scanFile(file);
    }
}

void SecretsGuard::observe(const QString& label, const QString& message)
{
    if (!message.contains(QLatin1String(secretMarker)))
        return;
    std::lock_guard lock(state().mutex);
    state().findings.append(u'[' + label + QStringLiteral("] ") + message);
}

bool SecretsGuard::isArmed()
{
    std::lock_guard lock(state().mutex);
    return state().armed;
}

void SecretsGuard::check()
{
    // The list is copied under the lock and scanned after it is released, because scanFile() takes
    // the same non-recursive mutex.
    QStringList watched;
    {
        std::lock_guard lock(state().mutex);
        watched = state().watchedFiles;
    }
    for (const QString& path : watched) {
        scanFile(path);
        // Archives are probed as <path>.1.gz, <path>.2.gz and so on, stopping at the first missing
        // number.
        for (int k = 1; QFile::exists(path + QStringLiteral(".%1.gz").arg(k)); ++k)
            scanFile(path + QStringLiteral(".%1.gz").arg(k));
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // An empty or absent cache path is skipped.
    if (!cache.isEmpty() && QFile::exists(cache))
        scanFolder(cache);

    QStringList findings;
    {
        std::lock_guard lock(state().mutex);
        // Swapping empties the shared list, so each finding fails the test once and a second
        // check() reports only newer lines.
        findings.swap(state().findings);
    }
    for (const QString& finding : findings)
        ADD_FAILURE() << "A log line holds a secret of the test peers: " << finding.toStdString();
}

testing::TestEventListener* SecretsGuard::makeListener()
{
    return new Listener;
}

} // namespace TestSupport
