#include "Core/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace Core::MainThread {

void post(std::function<void()> work)
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

bool isCurrent()
{
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace Core::MainThread
