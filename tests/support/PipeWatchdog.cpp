#include "PipeWatchdog.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace TestSupport {

PipeWatchdog::PipeWatchdog(const QString& pipe, std::chrono::milliseconds bound)
    : m_pipe(QFile::encodeName(pipe)), m_thread([this, bound] { watch(bound); })
{
}

PipeWatchdog::~PipeWatchdog()
{
    {
        const std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_ended.notify_all();
    m_thread.join();
}

void PipeWatchdog::watch(std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_mutex);
    if (m_ended.wait_for(lock, bound, [this] { return m_done; }))
        return;
    // Opening for reading and writing never blocks; a reader stuck in open() goes on,
    // and reads the end of the pipe once it is closed again.
    while (!m_ended.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; })) {
        const int descriptor = ::open(m_pipe.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (descriptor >= 0) {
            m_released = true;
            ::close(descriptor);
        }
    }
}

} // namespace TestSupport
