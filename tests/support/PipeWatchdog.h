#pragma once

// For tests of code that must not block on a named pipe. Once the bound has passed
// with the object still alive, it opens and closes the pipe's other end again and
// again, so that code stuck opening the pipe goes on and its test fails instead of
// hanging; released() then tells that it had to.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace TestSupport {

class PipeWatchdog {
public:
    explicit PipeWatchdog(const QString& pipe, std::chrono::milliseconds bound = std::chrono::seconds(20));
    ~PipeWatchdog();
    PipeWatchdog(const PipeWatchdog&) = delete;
    PipeWatchdog& operator=(const PipeWatchdog&) = delete;

    bool released() const { return m_released; }

private:
    void watch(std::chrono::milliseconds bound);

    QByteArray m_pipe;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::atomic<bool> m_released = false;
    std::thread m_thread;
};

} // namespace TestSupport
