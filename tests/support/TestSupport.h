#pragma once

// Shared test harness: the GoogleTest main runs with a QCoreApplication (offscreen
// for widgets), QStandardPaths in test mode and a fresh QSettings store per test.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace TestSupport {

using namespace std::chrono_literals;

class TimedOut : public std::runtime_error {
public:
    TimedOut() : std::runtime_error("task did not finish within its time limit") {}
};

namespace detail {
template <typename T>
struct TaskState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};
template <>
struct TaskState<void> {
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->value.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}
} // namespace detail

// Runs the event loop until the task finishes and returns its value (rethrowing its
// failure). Throws TimedOut after the limit; the task is then abandoned.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = 5s)
{
    auto state = std::make_shared<detail::TaskState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    auto driver = detail::drive<T>(std::move(task), state);
    if (!state->done) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(limit);
        loop.exec();
    }
    state->loop = nullptr;
    if (!state->done)
        throw TimedOut();
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}

// Runs the event loop until the condition holds; false after the limit.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s);

// Runs pending events (and those they post) without waiting for more.
void processEvents();

// Every test executable captures every logger (at level trace) for the secrets guard,
// except one whose tests install the logging front end's own handlers. Such an
// executable asks for it at namespace scope, before main runs:
//   const bool ownLogging = TestSupport::keepLoggingHandlers();
bool keepLoggingHandlers();
bool loggingHandlersKept();

// A temporary folder removed at the end of the test. The log files in it are read by
// the secrets guard before they go.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Path of a file in tests/fixtures.
QString fixturePath(const QString& relative);

// Ends a process started by a fixture: asks it to terminate, kills it when it has not
// ended within a few seconds.
void stopProcess(QProcess& process);

} // namespace TestSupport
