#include "Core/Sleep.h"

#include "Core/CallbackBridge.h"
#include "Core/MainThread.h"
#include "Core/PublisherOperators.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace Core {

namespace {

QCoro::Task<void> sleepOnMainThread(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    // Named, not a temporary inside the co_await: see CallbackBridge.h.
    std::function<void(Completion<void>)> start = [duration, token](Completion<void> completion) {
        // Touched on the main thread only. A cancelled sleep stops its timer: waits
        // that usually end early (time-outs) would otherwise pile up live timers.
        auto timer = std::make_shared<QPointer<QTimer>>();
        // Whichever of timer and cancellation comes first completes; the bridge drops the other.
        const int handlerId = token.onCancel([completion, timer] {
            completion(Result<void>::failure(std::make_exception_ptr(CancelledError())));
            // The timer's own delivery never cancels (it removes this handler first),
            // so deleting here on the main thread cannot pull it out from under itself.
            detail::onMainThread([timer] { delete timer->data(); });
        });
        detail::onMainThread([duration, token, handlerId, completion, timer] {
            if (token.isCancelled())
                return;
            auto* singleShot = new QTimer(QCoreApplication::instance());
            singleShot->setSingleShot(true);
            singleShot->setTimerType(Qt::PreciseTimer);
            QObject::connect(singleShot, &QTimer::timeout, singleShot, [singleShot, token, handlerId, completion] {
                token.removeHandler(handlerId);
                singleShot->deleteLater();
                completion(Result<void>::success());
            });
            *timer = singleShot;
            singleShot->start(duration);
        });
    };
    co_await awaitCallback<void>(std::move(start));
}

} // namespace

Sleep realSleep()
{
    return &sleepOnMainThread;
}

} // namespace Core
