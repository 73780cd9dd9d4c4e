#include "Core/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace Core::MainThread {

bool post(std::function<void()> work)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return false;
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    return true;
}

bool isCurrent()
{
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace Core::MainThread
