#include "Core/Sleep.h"

#include "Core/CallbackBridge.h"
#include "Core/MainThread.h"

#include <QCoreApplication>
#include <QTimer>

namespace Core {

namespace {

QCoro::Task<void> sleepOnMainThread(std::chrono::milliseconds duration, CancellationToken token)
{
    token.throwIfCancelled();
    // Named, not a temporary inside the co_await: see CallbackBridge.h.
    std::function<void(Completion<void>)> start = [duration, token](Completion<void> completion) {
        // Whichever of timer and cancellation comes first completes; the bridge drops the other.
        const int handlerId = token.onCancel([completion] {
            completion(Result<void>::failure(std::make_exception_ptr(CancelledError())));
        });
        MainThread::post([duration, token, handlerId, completion] {
            QTimer::singleShot(duration, Qt::PreciseTimer, QCoreApplication::instance(),
                               [token, handlerId, completion] {
                                   token.removeHandler(handlerId);
                                   completion(Result<void>::success());
                               });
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
