#pragma once

// Keeps the test peers' secrets out of the log. Every token, code, password and
// bonding token that FakeCloud, MosquittoBroker and the keychain fixtures hand out
// carries secretMarker. A test during which one of those fixtures lives (or that runs
// against the real secret service) fails when a log line holds the marker: a line of
// any level seen by the harness's log handlers, or a line of a log file written in a
// TempDir, in the test's cache folder or in a file given to watchFile().

#include <QString>

namespace testing {
class TestEventListener;
}

namespace TestSupport {

inline constexpr char secretMarker[] = "SECRETMARK7";

// The text followed by the marker: a secret of a test's own making.
QString markedSecret(const QString& text);

class SecretsGuard {
public:
    // Arms the guard for every test during which it lives; the fixtures hold one.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // Reads this log file (and its archives "<path>.<k>.gz") when the test ends.
    static void watchFile(const QString& path);
    // Reads the log files below the folder now (a TempDir does before it goes).
    static void scanFolder(const QString& path);
    // Every line the harness's log handlers see passes here, from any thread.
    static void observe(const QString& label, const QString& message);

    // Whether the running test is guarded.
    static bool isArmed();
    // Fails the running test once for every marked line seen since it began, then
    // starts afresh. Runs by itself at the end of every guarded test.
    static void check();

    // The listener that runs check(); the test main installs it.
    static testing::TestEventListener* makeListener();
};

} // namespace TestSupport
