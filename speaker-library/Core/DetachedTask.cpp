#include "Core/DetachedTask.h"

#include <QtGlobal>

namespace Core {

namespace {

// A QCoro coroutine keeps its frame until it ends even when its Task handle is
// dropped, so this driver outlives the call that started it.
QCoro::Task<void> drive(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onFailure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        if (!onFailure) {
            qWarning("A detached task failed and nobody handled it");
            co_return;
        }
        try {
            onFailure(std::current_exception());
        } catch (...) {
            qWarning("The failure handler of a detached task threw");
        }
    }
}

} // namespace

void runDetached(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onFailure)
{
    drive(std::move(task), std::move(onFailure));
}

} // namespace Core
