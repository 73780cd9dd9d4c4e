/*
 * Runs queued tasks one at a time, in order, on a dedicated worker thread. async appends to a
 * deque under the mutex and wakes the worker. run waits on the condition variable, pops the front
 * task and runs it outside the lock, logging anything it throws. The destructor sets the stopping
 * flag and joins, and the worker leaves only once the deque is empty, so tasks queued before
 * destruction still run.
 */
#include "Core/SerialQueue.h"

#include "Core/Error.h"

#include <QtGlobal>

#include <pthread.h>

namespace Core {

SerialQueue::SerialQueue(QString label)
    : m_label(std::move(label))
{
    // m_worker is declared last in the class, so the label, mutex, condition variable and deque
    // are built before run() can touch them.
    m_worker = std::thread([this] { run(); });
    // Thread names are limited to 15 bytes; the end of a reverse-domain label says most.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(m_worker.native_handle(), name.constData());
}

SerialQueue::~SerialQueue()
{
    // The worker would be joining itself here.
    if (isCurrent())
        qFatal("SerialQueue %s destroyed from its own thread", qPrintable(m_label));
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_worker.get_id();
}

void SerialQueue::checkNotCurrent() const
{
    if (isCurrent())
        qFatal("SerialQueue::sync called on its own queue %s: it would wait for itself forever",
               qPrintable(m_label));
}

void SerialQueue::async(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // Reached empty only when stopping, since the wait ends on stopping or a queued task.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        try {
            task();
        } catch (const std::exception& error) {
            qWarning("Task on queue %s failed: %s", qPrintable(m_label), qPrintable(describe(error)));
        } catch (...) {
            qWarning("Task on queue %s failed", qPrintable(m_label));
        }
    }
}

} // namespace Core
