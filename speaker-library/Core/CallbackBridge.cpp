/*
 * Sends a coroutine's resumption to the event loop of a given thread.
 */
#include "Core/CallbackBridge.h"

#include "Core/MainThread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>

namespace Core::detail {

void resumeLater(QThread* thread, std::coroutine_handle<> handle)
{
    auto resume = [handle] { handle.resume(); };
    QCoreApplication* application = QCoreApplication::instance();
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread);
    // The dispatcher belongs to that thread, so a call queued on it resumes the coroutine there;
    // the main thread, a thread without a dispatcher, or no application falls back to
    // MainThread::post.
    if (dispatcher && application && thread != application->thread())
        QMetaObject::invokeMethod(dispatcher, resume, Qt::QueuedConnection);
    else
        MainThread::post(resume);
}

} // namespace Core::detail
