/*
 * Coalesces requests with one flag, which is set when a zero-delay timer is queued on this
 * object's thread and cleared when that timer fires.
 */
#include "Nodras/OncePerRunLoop.h"

#include <QThread>
#include <QTimer>

OncePerRunLoop::OncePerRunLoop(QThread* runLoop, std::function<void()> updateHandler)
    : m_updateHandler(std::move(updateHandler))
{
    // With a null thread the object stays on the creating thread.
    if (runLoop)
        moveToThread(runLoop);
}

void OncePerRunLoop::requestUpdate()
{
    if (m_didScheduleUpdate)
        return;
    m_didScheduleUpdate = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first: the handler may request the next update itself.
        m_didScheduleUpdate = false;
        if (m_updateHandler)
            m_updateHandler();
    });
}
