/*
 * Queues work on the main thread by invoking it on the application object, which lives there, and
 * tells whether the caller already runs on that thread.
 */
#include "Core/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace Core::MainThread {

void post(std::function<void()> work)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

void post(QObject* context, std::function<void()> work)
{
    // The QPointer is checked when the work runs, so work for an object deleted meanwhile is
    // dropped.
    post([alive = QPointer<QObject>(context), work = std::move(work)] {
        if (alive)
            work();
    });
}

bool isCurrent()
{
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace Core::MainThread
