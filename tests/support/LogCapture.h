#pragma once

// Captures the lines that code logs, so tests can check what was written. Call
// LogCapture::install() before the code under test makes its loggers (loggers made
// earlier keep the default handler); capturing handlers start at level trace.

#include "logging/LogLevel.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace TestSupport {

struct LogEntry {
    QString label;
    Logging::Level level;
    QString message;
    QString function;
};

class LogCapture {
public:
    // Makes every logger made from now on report to the capture. Once per process;
    // true when the capture handlers are (or already were) the ones installed.
    static bool install();
    // Sets the level of every logger with that label made so far.
    static void setLevel(const QString& label, Logging::Level level);

    // Records the lines of loggers whose label starts with the prefix while alive.
    explicit LogCapture(QString labelPrefix = {});
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Runs for each line recorded from now on, on the thread that logs it, while the
    // code that logs waits: lets a test act at that point of the code's work.
    void onEntry(std::function<void(const LogEntry&)> observer);

    QList<LogEntry> entries() const;
    QStringList messages() const;
    void clear();

    struct Sink;

private:
    std::shared_ptr<Sink> m_sink;
};

} // namespace TestSupport
